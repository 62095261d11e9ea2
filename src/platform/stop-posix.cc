#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/stop.h"

namespace encship::platform {

namespace {

// The signal not taken yet (0: none), set by the handler; lock-free, so
// safe in a handler on any thread.
std::atomic<int> pending_signal{0};
std::atomic<bool> taken{false};
// A pipe that the handler writes a byte into, so that a poll() under way
// returns at once (a signal just before the poll would not interrupt it).
int wakeup[2] = {-1, -1};

extern "C" void note_stop_request(int signal) {
  const int saved = errno;
  pending_signal.store(signal);
  const char byte = 1;
  if (wakeup[1] >= 0) (void)!::write(wakeup[1], &byte, 1);
  errno = saved;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

void drain_wakeup() {
  char bytes[64];
  if (wakeup[0] < 0) return;
  while (::read(wakeup[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void catch_stop_requests() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  if (::pipe2(wakeup, O_CLOEXEC | O_NONBLOCK) != 0) wakeup[0] = wakeup[1] = -1;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = note_stop_request;
    sigemptyset(&action.sa_mask);
    // File reads and writes go on where a signal interrupts them; poll()
    // returns regardless, which is where waits notice the request.
    action.sa_flags = SA_RESTART;
    (void)::sigaction(signal, &action, nullptr);
  }
}

bool stop_pending() { return pending_signal.load() != 0; }

std::optional<std::string> take_stop_request() {
  const int signal = pending_signal.exchange(0);
  if (signal == 0) return std::nullopt;
  drain_wakeup();
  taken.store(true);
  return signal_name(signal);
}

bool stop_taken() { return taken.load(); }

int stop_wakeup_descriptor() { return wakeup[0]; }

}  // namespace encship::platform
