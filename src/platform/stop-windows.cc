#include <windows.h>

#include <atomic>

#include "platform/stop.h"

namespace encship::platform {

namespace {

// The console event not taken yet, plus one (0: none).
std::atomic<unsigned long> pending_event{0};
std::atomic<bool> taken{false};

BOOL WINAPI note_stop_request(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: pending_event.store(event + 1); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      pending_event.store(event + 1);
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

}  // namespace encship::platform
