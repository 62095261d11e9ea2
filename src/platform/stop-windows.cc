#include <windows.h>

#include <atomic>

#include "platform/stop.h"
#include "platform/stop_native.h"

namespace encship::platform {

namespace {

// The console event not taken yet, plus one (0: none).
std::atomic<unsigned long> pending_event{0};
std::atomic<bool> taken{false};

// The threads in a BreakableCall (nullptr: a free place), each by a handle
// of its own that its thread closes when it ends. The handler, on a thread
// of its own, cancels their calls under the lock, so that no thread leaves
// its call for another one meanwhile.
constexpr int kListed = 8;
SRWLOCK listed_lock = SRWLOCK_INIT;
HANDLE breakable[kListed] = {};

void break_off_calls() {
  ::AcquireSRWLockExclusive(&listed_lock);
  for (HANDLE thread : breakable) {
    if (thread != nullptr) (void)::CancelSynchronousIo(thread);
  }
  ::ReleaseSRWLockExclusive(&listed_lock);
}

// The calling thread's handle with the right to cancel its calls, made on
// its first BreakableCall and closed when the thread ends.
struct ThreadHandle {
  HANDLE handle = nullptr;
  ThreadHandle() {
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                           &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
      handle = nullptr;
  }
  ~ThreadHandle() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
};

HANDLE this_thread_handle() {
  thread_local const ThreadHandle self;
  return self.handle;
}

BOOL WINAPI note_stop_request(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      pending_event.store(event + 1);
      break_off_calls();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      pending_event.store(event + 1);
      break_off_calls();
      // The system ends the process as soon as this returns: the handler
      // keeps it alive while the run ends on its own thread (the system
      // allows a few seconds), and the run's end takes the process along.
      ::Sleep(INFINITE);
      return TRUE;
    default: return FALSE;
  }
}

std::string event_name(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console window closing";
    case CTRL_LOGOFF_EVENT: return "the user logging off";
    case CTRL_SHUTDOWN_EVENT: return "the system shutting down";
    default: return "console event " + std::to_string(event);
  }
}

}  // namespace

void catch_stop_requests() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  (void)::SetConsoleCtrlHandler(note_stop_request, TRUE);
}

bool stop_pending() { return pending_event.load() != 0; }

std::optional<std::string> take_stop_request() {
  const unsigned long event = pending_event.exchange(0);
  if (event == 0) return std::nullopt;
  taken.store(true);
  return event_name(event - 1);
}

bool stop_taken() { return taken.load(); }

int stop_wakeup_descriptor() { return -1; }

bool interrupted_by_stop(const OsError& error) {
  return error.code == ERROR_OPERATION_ABORTED && stop_pending();
}

BreakableCall::BreakableCall() {
  HANDLE self = this_thread_handle();
  if (self == nullptr) return;
  ::AcquireSRWLockExclusive(&listed_lock);
  for (int i = 0; i < kListed; ++i) {
    if (breakable[i] == nullptr) {
      breakable[i] = self;
      slot_ = i;
      break;
    }
  }
  ::ReleaseSRWLockExclusive(&listed_lock);
}

BreakableCall::~BreakableCall() {
  if (slot_ < 0) return;
  ::AcquireSRWLockExclusive(&listed_lock);
  breakable[slot_] = nullptr;
  ::ReleaseSRWLockExclusive(&listed_lock);
}

}  // namespace encship::platform
