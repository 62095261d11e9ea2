/*
 * Starts the binary with fork and execve, its output going into pipes, and provides the Linux
 * helpers that tests use to hold a run at a known point or give it a small disk. start_encship
 * creates the pipes and the child, and finish drains the pipes and then collects the exit status.
 * A StartedRun shares its process id, descriptors and wait status through Native, whose reaped
 * flag keeps the child from being waited for twice. FifoWriter and FileLease use a descriptor of
 * -1 to mean that they hold nothing.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "binary_run.h"

namespace encship::testing {

namespace {

void close_descriptor(int& fd) {
  ::close(fd);
  fd = -1;
}

}  // namespace

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    // This runs before the iterator steps into the entry, so a folder that was closed to its owner
    // can be listed by the next step.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path, ignored);
}

std::string unprivileged_unavailable() { return ""; }

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

FifoWriter::FifoWriter(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  // Without a reader a non-blocking opening for writing fails (ENXIO).
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Only ENXIO is worth another try. The deadline is checked after the attempt, so even a limit
    // of zero tries once.
    if (fd_ >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(2000);
  }
  // Blocking mode is restored so that a later write waits for room in a full pipe instead of
  // failing with EAGAIN.
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

void FifoWriter::write(std::string_view bytes) {
  // A pipe may take only part of the bytes, so the rest is offered again. An error other than
  // EINTR ends the loop without a report.
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void FifoWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileLease::FileLease(const std::filesystem::path& path, bool against_readers) {
  // The system tells the holder that someone waits by SIGIO, which would
  // end the test; wait_for_opener asks instead.
  ::signal(SIGIO, SIG_IGN);
  // A write lease is broken by any opening of the file, a read lease only by one for writing or by
  // truncation. The system grants a read lease only on a descriptor opened read-only, hence
  // O_RDONLY below.
  type_ = against_readers ? F_WRLCK : F_RDLCK;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, type_) != 0) close_descriptor(fd_);
}

bool FileLease::wait_for_opener(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fd_ >= 0) {
    // While it is being broken, the lease shows as what it will become.
    if (::fcntl(fd_, F_GETLEASE) != type_) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(2000);
  }
  return false;
}

void FileLease::release() {
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  // Setting the descriptor to -1 makes a second call harmless, which the destructor relies on
  // after an explicit release.
  close_descriptor(fd_);
}

std::string posix_shell_unavailable() { return ""; }

unsigned set_umask(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

std::string permission_bits_unavailable() { return ""; }

std::string mount_small_tmpfs(const std::filesystem::path& dir, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) return "";
  return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
}

void unmount(const std::filesystem::path& dir) { ::umount(dir.c_str()); }

std::optional<std::filesystem::path> shared_small_disk() { return std::nullopt; }

std::optional<unsigned> unix_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits, and
  // drops the file type.
  return static_cast<unsigned>(info.st_mode & 07777);
}

// 65534 must match the id that start_encship switches to. Without root no switch happens, and the
// run keeps the tests' own user.
unsigned unprivileged_uid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }

// A descriptor of -1 is closed or was never offered. Once reaped is true, status holds the raw
// waitpid result and pid may belong to another process. The structured bindings below name these
// fields by position, so their order matters.
struct StartedRun::Native {
  int pid;
  int fds[2];
  bool reaped = false;
  int status = 0;

  Native(int pid, int out_fd, int err_fd) : pid(pid), fds{out_fd, err_fd} {}
};

std::unique_ptr<StartedRun> start_encship(const std::filesystem::path& dir,
                                          const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps a run started meanwhile from inheriting a writing end, which would hold
  // back the end of file that finish waits for. The copies made by dup2 do not carry the flag.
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
  // The pointers refer into the strings of env_text, so that vector must be complete before they
  // are taken and must not change until execve.
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string binary = encship_binary();
  char* argv[] = {binary.data(), nullptr};

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child leaves through _exit, which skips the exit handlers and buffered output copied from
  // the test process. The codes 125, 126 and 127 tell a failed change of user, change of folder
  // and start apart.
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    if (options.standard_error == StandardError::Closed) {
      ::close(STDERR_FILENO);
    } else {
      ::dup2(err_pipe[1], STDERR_FILENO);
    }
    if (options.unprivileged && ::geteuid() == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child has no use for this pipe, so finish is left with standard output alone to collect.
  if (options.standard_error == StandardError::Closed) {
    ::close(err_pipe[0]);
    err_pipe[0] = -1;
  }
  return std::make_unique<StartedRun>(
      std::make_unique<StartedRun::Native>(pid, out_pipe[0], err_pipe[0]));
}

StartedRun::StartedRun(std::unique_ptr<Native> native) : native_(std::move(native)) {}

StartedRun::~StartedRun() {
  auto& [pid_, fds_, reaped_, status_] = *native_;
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
  auto& [pid_, fds_, reaped_, status_] = *native_;
  // With WNOHANG, waitpid returns 0 while the child is running. When it returns the pid, the child
  // is gone from the process table, and status_ keeps the result for finish.
  if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

std::optional<std::string> StartedRun::ask_to_stop(StopRequest request) {
  const bool terminate = request == StopRequest::Terminate;
  if (::kill(native_->pid, terminate ? SIGTERM : SIGINT) != 0) return std::nullopt;
  return terminate ? "SIGTERM" : "SIGINT";
}

RunOutput StartedRun::finish() {
  auto& [pid_, fds_, reaped_, status_] = *native_;
  RunOutput result;
  // Both pipes are watched together, because reading one to its end first could leave the child
  // blocked on the other once that is full. poll ignores an entry whose descriptor is -1.
  pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = (fds_[0] >= 0) + (fds_[1] >= 0);
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not only POLLIN: a closed writing end may show as POLLHUP
      // alone, and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // Both copies are cleared, so that poll skips the entry and the destructor does not close
        // the descriptor again.
        fds[i].fd = fds_[i] = -1;
        --open_count;
      }
    }
  }
  // A process can close its outputs well before it ends, so the end needs its own wait. The loop
  // is skipped when ended() has already collected the status.
  while (!reaped_) {
    if (::waitpid(pid_, &status_, 0) == pid_)
      reaped_ = true;
    else if (errno != EINTR)
      break;
  }
  // An exit with code 3 gives exit_status 3 and signal 0; death by SIGTERM leaves exit_status at
  // -1 and sets signal to 15.
  if (WIFEXITED(status_)) result.exit_status = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  return result;
}

}  // namespace encship::testing
