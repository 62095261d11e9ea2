#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/stop.h"
#include "platform/stop_native.h"

namespace encship::platform {

namespace {

// The signal not taken yet (0: none), set by the handler; lock-free, so
// safe in a handler on any thread.
std::atomic<int> pending_signal{0};
std::atomic<bool> taken{false};
// A pipe that the handler writes a byte into, so that a poll() under way
// returns at once (a signal just before the poll would not interrupt it).
int wakeup[2] = {-1, -1};

// The threads in a BreakableCall, by id (0: a free place). A request comes
// to one thread of the process, mostly the run's own; the others in such a
// call get a nudge (nudge_signal()), whose only effect is to interrupt
// that call.
constexpr int kListed = 8;
std::atomic<pid_t> breakable[kListed] = {};

int nudge_signal() { return SIGRTMIN; }

extern "C" void interrupt_only(int) {}

extern "C" void note_stop_request(int signal) {
  const int saved = errno;
  pending_signal.store(signal);
  const char byte = 1;
  if (wakeup[1] >= 0) (void)!::write(wakeup[1], &byte, 1);
  const pid_t self = ::gettid();
  for (auto& listed : breakable) {
    const pid_t thread = listed.load();
    if (thread != 0 && thread != self) (void)::tgkill(::getpid(), thread, nudge_signal());
  }
  errno = saved;
}

pid_t this_thread_id() {
  thread_local const pid_t id = ::gettid();
  return id;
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
  // Without SA_RESTART: a call that waits (poll(), an opening or a read of
  // a file that waits) returns EINTR, and the file calls repeat it only
  // while no request is pending. Calls that do not wait are not
  // interrupted at all.
  struct sigaction nudge {};
  nudge.sa_handler = interrupt_only;
  sigemptyset(&nudge.sa_mask);
  (void)::sigaction(nudge_signal(), &nudge, nullptr);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = note_stop_request;
    sigemptyset(&action.sa_mask);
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

bool interrupted_by_stop(const OsError& error) { return error.code == EINTR && stop_pending(); }

BreakableCall::BreakableCall() {
  const pid_t self = this_thread_id();
  for (int i = 0; i < kListed; ++i) {
    pid_t free = 0;
    if (breakable[i].compare_exchange_strong(free, self)) {
      slot_ = i;
      return;
    }
  }
}

BreakableCall::~BreakableCall() {
  if (slot_ >= 0) breakable[slot_].store(0);
}

}  // namespace encship::platform
