/*
 * Starts the binary with CreateProcessW and sends its output to files in a scratch folder, which
 * finish reads after the process has ended. Files need no draining while the run goes on, so
 * waiting for the process is enough. Native owns the folder, the file handles and the process, and
 * its destructor ends a run that finish did not collect. Helpers for pipes, leases, permission
 * bits and tmpfs do nothing here and report that through their results, so that callers can tell.
 */
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include "binary_run.h"
#include "platform/wide.h"

namespace encship::testing {

namespace {

// A run that takes longer than this is ended, so that a hang fails the test
// instead of the whole suite.
constexpr DWORD kRunLimitMs = 120'000;

std::wstring wide(const std::string& text) {
  auto converted = platform::to_wide(text);
  if (!converted) throw std::runtime_error("not UTF-8: " + text);
  return *converted;
}

// A file the child writes its output to, readable by the test afterwards.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path) : path_(path) {
    // TRUE makes the handle inheritable, without which the child could not use it as a standard
    // handle.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The sharing flags let contents() open the same path while this handle is still open.
    handle_ = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path.string());
  }
  ~OutputFile() { ::CloseHandle(handle_); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  HANDLE handle() const { return handle_; }
  std::string contents() const { return read_file(path_); }

 private:
  std::filesystem::path path_;
  HANDLE handle_;
};

// A Windows environment block: the names the system needs, then the test's.
std::wstring environment_block(const RunOptions& options) {
  std::wstring block;
  // Names that are not set are left out. Each entry ends with its own null character, and one more
  // ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
  for (const char* name : {"SystemRoot", "SystemDrive", "TEMP", "TMP", "PATH"}) {
    if (const char* value = std::getenv(name))
      block += wide(std::string(name) + "=" + value) + L'\0';
  }
  for (const auto& [name, value] : options.env) block += wide(name + "=" + value) + L'\0';
  block += L'\0';
  return block;
}

// The wide calls with \\?\ paths: the C library's folder listing, under
// std::filesystem here, stops at MAX_PATH.
void remove_wide_tree(const std::wstring& folder) {
  // Works depth first, since RemoveDirectoryW removes only empty folders. Results are not checked,
  // so an entry that cannot be deleted leaves its parent folders in place while the rest still
  // goes.
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following these two entries would recurse into the same folder or its parent without end.
      if (name == L"." || name == L"..") continue;
      const std::wstring entry = folder + L"\\" + name;
      // The read-only attribute is cleared before deletion, because DeleteFileW refuses a file
      // that has it.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_wide_tree(entry);
      } else {
        ::SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(entry.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

void remove_tree(const std::filesystem::path& path) {
  // u8string gives UTF-8 whatever the code page is. If the conversion below yields nothing, the
  // folder stays.
  const std::u8string name = path.u8string();
  if (auto wide = platform::to_wide_path(std::string(name.begin(), name.end())))
    remove_wide_tree(*wide);
}

std::string unprivileged_unavailable() {
  return "running as another user needs a second account, which Windows here does not have";
}

// This value never belongs to a run, because start_encship throws when options.unprivileged is
// set.
unsigned unprivileged_uid() { return 0; }

bool make_fifo(const std::filesystem::path&) { return false; }

// fd_ keeps its initial -1, so is_open() is false and a test can see that there is no pipe.
FifoWriter::FifoWriter(const std::filesystem::path&, std::chrono::milliseconds) {}
void FifoWriter::write(std::string_view) {}
void FifoWriter::close() {}

// As with the pipe, fd_ stays at -1 and held() reports false.
FileLease::FileLease(const std::filesystem::path&, bool) {}
bool FileLease::wait_for_opener(std::chrono::milliseconds) { return false; }
void FileLease::release() {}

std::string posix_shell_unavailable() { return "popen() runs cmd.exe here, not a POSIX shell"; }

unsigned set_umask(unsigned) { return 0; }

std::string permission_bits_unavailable() {
  return "Windows files have no permission bits, only a read-only attribute";
}

std::string mount_small_tmpfs(const std::filesystem::path&, std::size_t) {
  return "no tmpfs to mount on Windows";
}

void unmount(const std::filesystem::path&) {}

std::optional<std::filesystem::path> shared_small_disk() {
  const char* linux_path = std::getenv("ENCSHIP_TEST_SMALL_DISK");
  // An empty variable counts as unset. A value of /mnt/small becomes Z:/mnt/small.
  if (linux_path == nullptr || *linux_path == '\0') return std::nullopt;
  // Wine's drive Z: is the Linux root.
  return std::filesystem::path("Z:" + std::string(linux_path));
}

std::optional<unsigned> unix_mode(const std::filesystem::path&) { return std::nullopt; }

// The order of the members matters. outputs comes first because the two files are created inside
// it, and it is destroyed last, after their handles are closed. The destructor's body runs before
// either, so the process is gone by the time its files are removed.
struct StartedRun::Native {
  ScratchDir outputs;
  OutputFile out{outputs / "stdout"};
  OutputFile err{outputs / "stderr"};
  HANDLE process = nullptr;
  bool capture_err = true;

  ~Native() {
    // The process is null if it was never started, and again once finish has taken the handle.
    if (process == nullptr) return;
    // A test that gave up on the run: it must not outlive the test.
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
  }
};

std::unique_ptr<StartedRun> start_encship(const std::filesystem::path& dir,
                                          const RunOptions& options) {
  if (options.unprivileged) throw std::runtime_error(unprivileged_unavailable());
  // Created before anything else can fail, so that an exception further down also removes the
  // scratch folder and closes the files.
  auto native = std::make_unique<StartedRun::Native>();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = native->out.handle();
  startup.hStdError = native->err.handle();
  HANDLE broken_read = nullptr, broken_write = nullptr;
  if (options.standard_error == StandardError::Closed) {
    // The err file exists in this case too, but the child gets no handle to it, and finish leaves
    // RunOutput::err empty.
    startup.hStdError = nullptr;
    native->capture_err = false;
  } else if (options.standard_error == StandardError::BrokenPipe) {
    // The reading end closed before the child exists, so that its first
    // write finds no reader.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&broken_read, &broken_write, &inherit, 0))
      throw std::runtime_error("CreatePipe failed");
    ::CloseHandle(broken_read);
    startup.hStdError = broken_write;
    native->capture_err = false;
  }
  std::wstring binary = wide(encship_binary());
  // The quotes keep a path with spaces together as one argument. The text needs a buffer of its
  // own because CreateProcessW may write to it.
  std::wstring command_line = L"\"" + binary + L"\"";
  std::wstring environment = environment_block(options);
  PROCESS_INFORMATION process{};
  // TRUE lets the child inherit the handles set above, and CREATE_UNICODE_ENVIRONMENT matches the
  // wide block. The new process group has the child's process id as its id, which ask_to_stop uses
  // as its target.
  BOOL started = ::CreateProcessW(binary.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                                  environment.data(), dir.wstring().c_str(), &startup, &process);
  // The child has its own copy by now. Closing this one before the check below covers a failed
  // start as well.
  if (broken_write != nullptr) ::CloseHandle(broken_write);
  if (!started) throw std::runtime_error("cannot start " + encship_binary());
  ::CloseHandle(process.hThread);
  // From here on Native ends the process if the test drops the run early.
  native->process = process.hProcess;
  return std::make_unique<StartedRun>(std::move(native));
}

StartedRun::StartedRun(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// Defined here rather than in the header, because destroying the unique_ptr needs the complete
// Native type.
StartedRun::~StartedRun() = default;

// A process handle becomes signalled when the process ends; a timeout of 0 only looks at its
// state.
bool StartedRun::ended() { return ::WaitForSingleObject(native_->process, 0) == WAIT_OBJECT_0; }

// The argument is ignored, since both kinds of request are sent as the same console event.
std::optional<std::string> StartedRun::ask_to_stop(StopRequest) {
  // The run's own process group (CREATE_NEW_PROCESS_GROUP) gets it alone.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, ::GetProcessId(native_->process))) {
    return std::nullopt;
  }
  return "Ctrl+Break";
}

RunOutput StartedRun::finish() {
  RunOutput result;
  // Takes the handle out of Native, so that the destructor neither ends the process nor closes the
  // handle again. ended and ask_to_stop need that handle, so call them before this, and call this
  // once.
  HANDLE process = std::exchange(native_->process, nullptr);
  // A run that exceeds the limit is ended and keeps the default exit_status of -1. Waiting again
  // after TerminateProcess matters because that call returns before the process is gone.
  if (::WaitForSingleObject(process, kRunLimitMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    result.exit_status = static_cast<int>(code);
  }
  ::CloseHandle(process);
  // Read only after the process has ended, so the files hold all that it wrote.
  result.out = native_->out.contents();
  if (native_->capture_err) result.err = native_->err.contents();
  return result;
}

}  // namespace encship::testing
