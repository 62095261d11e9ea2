#include "binary_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace encship::testing {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "encship-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + name);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string ScratchDir::read(const std::string& name) const { return read_file(path_ / name); }

unsigned unprivileged_uid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }

std::unique_ptr<StartedRun> start_encship(const std::filesystem::path& dir,
                                          const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Closed before the child exists, so that its first write finds no reader.
  if (options.standard_error == StandardError::BrokenPipe) {
    ::close(err_pipe[0]);
    err_pipe[0] = -1;
  }

  std::vector<std::string> env_text = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  if (const char* home = std::getenv("HOME")) env_text.push_back(std::string("HOME=") + home);
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string binary = ENCSHIP_BINARY;
  char* argv[] = {binary.data(), nullptr};

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    if (options.standard_error == StandardError::Closed) {
      ::close(STDERR_FILENO);
    } else {
      ::dup2(err_pipe[1], STDERR_FILENO);
    }
    if (options.unprivileged && ::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (options.standard_error == StandardError::Closed) {
    ::close(err_pipe[0]);
    err_pipe[0] = -1;
  }
  return std::make_unique<StartedRun>(pid, out_pipe[0], err_pipe[0]);
}

StartedRun::~StartedRun() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
  if (!reaped_) {
    // A test that gave up on the run: it must not outlive the test.
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
}

bool StartedRun::ended() {
  if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

RunOutput StartedRun::finish() {
  RunOutput result;
  pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = (fds_[0] >= 0) + (fds_[1] >= 0);
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = fds_[i] = -1;
        --open_count;
      }
    }
  }
  while (!reaped_) {
    if (::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
    else if (errno != EINTR) break;
  }
  if (WIFEXITED(status_)) result.exit_status = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  return result;
}

RunOutput run_encship(const std::filesystem::path& dir, const RunOptions& options) {
  return start_encship(dir, options)->finish();
}

// Matches "[HH:MM:SS.mmm] (tid) LEVEL  " exactly; returns the level and
// the offset of the message, or nothing. (No std::regex: messages can be
// megabytes long.)
static bool split_head(const std::string& line, std::string& level, std::size_t& message_at) {
  auto digits = [&](std::size_t from, std::size_t count) {
    if (from + count > line.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
      if (line[i] < '0' || line[i] > '9') return false;
    return true;
  };
  if (line.empty() || line[0] != '[') return false;
  std::size_t i = 1;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i < 3 || line.compare(i, 1, ":") != 0 || !digits(i + 1, 2) ||
      line.compare(i + 3, 1, ":") != 0 || !digits(i + 4, 2) ||
      line.compare(i + 6, 1, ".") != 0 || !digits(i + 7, 3) ||
      line.compare(i + 10, 3, "] (") != 0)
    return false;
  std::size_t close = line.find(") ", i + 13);
  if (close == std::string::npos || close == i + 13) return false;
  for (std::size_t k = i + 13; k < close; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(line[k])) || std::isupper(static_cast<unsigned char>(line[k]))) return false;
  std::size_t at = close + 2;
  for (const char* name : {"ERROR ", "WARN  ", "INFO  ", "DEBUG ", "TRACE "}) {
    if (line.compare(at, 7, std::string(name) + " ") == 0) {
      level = name;
      while (level.back() == ' ') level.pop_back();
      message_at = at + 7;
      return true;
    }
  }
  return false;
}

std::vector<LogEntry> parse_log(const std::string& text) {
  std::vector<LogEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string level;
    std::size_t message_at = 0;
    if (split_head(line, level, message_at)) {
      entries.push_back({level, line.substr(message_at)});
    } else if (!entries.empty()) {
      entries.back().message += "\n" + line;
    } else {
      entries.push_back({"", line});
    }
  }
  return entries;
}

std::vector<std::string> log_summary(const std::string& text) {
  std::vector<std::string> summary;
  for (const auto& entry : parse_log(text)) summary.push_back(entry.level + " " + entry.message);
  return summary;
}

}  // namespace encship::testing
