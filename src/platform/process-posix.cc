/*
 * Gives the program access to its process and thread through Linux calls: environment, standard
 * streams, clock and processor. The functions keep no state of their own, but the SIGPIPE setting
 * and the standard descriptors hold for the whole process.
 */
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/process.h"

namespace encship::platform {

std::optional<std::string> get_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void open_missing_standard_streams() {
  // In order: a fresh descriptor takes the lowest free number.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // With 0 and 2 closed, the first open takes 0, 1 is skipped and the next takes 2. Otherwise a
    // file opened later could get number 2 and receive the error output.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      (void)::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

void write_to_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    // Interrupted before anything was written: the same text is tried again. Other failures drop
    // the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::chrono::nanoseconds monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

int current_processor() { return ::sched_getcpu(); }

void move_off_processor(int processor) {
  if (processor < 0 || processor >= CPU_SETSIZE || ::sched_getcpu() != processor) return;
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t others = allowed;
  CPU_CLR(processor, &others);
  // The system refuses an empty set, so a thread bound to this processor alone stays.
  if (CPU_COUNT(&others) == 0) return;
  // Leaving the processor out moves the thread at once; putting it back
  // leaves it where it went.
  if (::sched_setaffinity(0, sizeof others, &others) != 0) return;
  (void)::sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace encship::platform
