// Black-box runs of the real encship binary in a scratch folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace encship::testing {

// A fresh, empty folder under the system's temporary folder, removed
// (with its contents) when the object goes out of scope.
class ScratchDir {
 public:
  ScratchDir();
  // The same, in `parent` instead.
  explicit ScratchDir(const std::filesystem::path& parent);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Removes the folder and everything in it, read-only entries and paths
// longer than the system's old limit included; failures are ignored.
void remove_tree(const std::filesystem::path& path);

// A path from UTF-8 text, as the program takes paths (a plain std::string
// would be read in the Windows code page).
std::filesystem::path utf8_path(std::string_view name);

// UTF-8 text as UTF-16 after its byte-order mark, little- or big-endian, as
// Notepad's "Unicode" and Windows PowerShell 5.1's `>` save it.
std::string utf16_with_bom(std::string_view text, bool big_endian);

// The whole file as bytes; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Creates or replaces the file with the bytes; throws when it cannot.
void write_file(const std::filesystem::path& path, const std::string& bytes);

struct RunOutput {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;        // the signal that ended it, if any
  std::string out;
  std::string err;
};

// Where the binary's standard error goes.
enum class StandardError {
  Captured,    // into RunOutput::err
  BrokenPipe,  // a pipe whose reading end is already closed
  Closed,      // no descriptor 2 at all
};

struct RunOptions {
  // Added to a minimal environment (PATH and HOME only, so that the test's
  // own switches stay out).
  std::map<std::string, std::string> env;
  // Run as the user nobody when the tests run as root, so that file
  // permissions apply.
  bool unprivileged = false;
  StandardError standard_error = StandardError::Captured;
};

// How a run is asked to stop from outside: SIGTERM or SIGINT; on Windows
// both are Ctrl+Break, the one console event that reaches a single process.
enum class StopRequest { Terminate, Interrupt };

// A run of the binary going on in the background.
class StartedRun {
 public:
  struct Native;  // the process and its output, as the system holds them
  explicit StartedRun(std::unique_ptr<Native> native);
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;
  ~StartedRun();

  // Whether the process has ended, without waiting for it.
  bool ended();
  // Asks the run to stop; the name that the run gives the request, or
  // nothing where it cannot be sent (under Wine, which has no console to
  // send it through).
  std::optional<std::string> ask_to_stop(StopRequest request);
  // Waits for the end and collects what the run wrote.
  RunOutput finish();

 private:
  std::unique_ptr<Native> native_;
};

// What the run wrote, once it ends within `limit`; nothing if it still runs
// then (it is ended when the StartedRun goes).
std::optional<RunOutput> finish_within(StartedRun& run, std::chrono::milliseconds limit);

// A run asked to stop (StopRequest::Terminate), and what came of it.
struct StoppedRun {
  std::optional<std::string> request;  // its name; nothing where it cannot be sent
  RunOutput output;
  std::chrono::steady_clock::duration after{};  // from the request to the end
};
StoppedRun stop_and_finish(StartedRun& run);

// The binary the runs start: the one just built, or the one that
// ENCSHIP_TEST_BINARY names (a copy unpacked from a release archive).
std::string encship_binary();

// Starts the binary with no arguments in `dir` and returns at once.
std::unique_ptr<StartedRun> start_encship(const std::filesystem::path& dir,
                                          const RunOptions& options = {});

// Runs the binary with no arguments in `dir`.
RunOutput run_encship(const std::filesystem::path& dir, const RunOptions& options = {});

// The uid the binary runs as under RunOptions::unprivileged.
unsigned unprivileged_uid();

// Why the binary cannot run as another user here; empty where it can.
std::string unprivileged_unavailable();

// Makes a named pipe (FIFO) at the path; false where the system has none.
bool make_fifo(const std::filesystem::path& path);

// The writing end of a named pipe, opened only once something has the pipe
// open for reading: a run that reads it is then surely at that point.
class FifoWriter {
 public:
  // Waits up to `limit` for a reader; not open if none came (or where the
  // system has no named pipes).
  FifoWriter(const std::filesystem::path& path, std::chrono::milliseconds limit);
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  ~FifoWriter() { close(); }

  bool is_open() const { return fd_ >= 0; }
  void write(std::string_view bytes);
  // The reader sees the end of the pipe.
  void close();

 private:
  int fd_ = -1;
};

// A lease on an existing file, such as a program that shares files over
// the network holds: while it lasts, a run that opens the file (for writing
// only, or at all with `against_readers`) waits, for the system's lease
// break time at most (45 s by default), as for another program that has
// to let go of the file first. Not held where the system has no leases.
class FileLease {
 public:
  FileLease(const std::filesystem::path& path, bool against_readers);
  FileLease(const FileLease&) = delete;
  FileLease& operator=(const FileLease&) = delete;
  ~FileLease() { release(); }

  bool held() const { return fd_ >= 0; }
  // Waits up to `limit` for something to wait on the lease: a run that
  // opens the file is then surely at that point.
  bool wait_for_opener(std::chrono::milliseconds limit);
  // The opener goes on.
  void release();

 private:
  int fd_ = -1;
  int type_ = 0;
};

// Why there is no POSIX shell to run commands through here; empty where
// popen() runs one.
std::string posix_shell_unavailable();

// Sets the process's mask of permission bits for new files and returns
// the previous one; nothing happens where files have no such bits.
unsigned set_umask(unsigned mask);

// Why files here carry no POSIX permission bits; empty where they do.
std::string permission_bits_unavailable();

// Mounts a tmpfs of `bytes` on the folder, for tests of a full disk;
// returns why it could not (it needs root), or nothing.
std::string mount_small_tmpfs(const std::filesystem::path& dir, std::size_t bytes);
void unmount(const std::filesystem::path& dir);

// Where no tmpfs can be mounted (under Wine), the small one that the test
// script mounted for tests of a full disk (ENCSHIP_TEST_SMALL_DISK, a
// Linux path); nothing where the tests mount their own, or without one.
std::optional<std::filesystem::path> shared_small_disk();

// The permission bits of a file on the Linux side (the server's files);
// nothing where the system cannot tell them.
std::optional<unsigned> unix_mode(const std::filesystem::path& path);

struct LogEntry {
  std::string level;    // "INFO", "ERROR", ...
  std::string message;  // continuation lines joined with "\n"
};

// Splits the log into entries; a line that does not start like a log line
// continues the message before it.
std::vector<LogEntry> parse_log(const std::string& text);

// "LEVEL message" per entry, for compact assertions.
std::vector<std::string> log_summary(const std::string& text);

}  // namespace encship::testing
