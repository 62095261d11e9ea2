// Black-box runs of the real encship binary in a scratch folder.
#pragma once

#include <filesystem>
#include <map>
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

// A path from UTF-8 text, as the program takes paths (a plain std::string
// would be read in the Windows code page).
std::filesystem::path utf8_path(std::string_view name);

// The whole file as bytes; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

struct RunOutput {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;        // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct RunOptions {
  // Added to a minimal environment (PATH and HOME only, so that the test's
  // own switches stay out).
  std::map<std::string, std::string> env;
  // Run as the user nobody when the tests run as root, so that file
  // permissions apply.
  bool unprivileged = false;
};

// Runs the binary with no arguments in `dir`.
RunOutput run_encship(const std::filesystem::path& dir, const RunOptions& options = {});

// The uid the binary runs as under RunOptions::unprivileged.
unsigned unprivileged_uid();

// Why the binary cannot run as another user here; empty where it can.
std::string unprivileged_unavailable();

// Makes a named pipe (FIFO) at the path; false where the system has none.
bool make_fifo(const std::filesystem::path& path);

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
