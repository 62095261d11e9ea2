// Requests from outside to stop the run: SIGTERM, SIGINT and SIGHUP, or on
// Windows the console's Ctrl+C, Ctrl+Break, close, logoff and shutdown.
// A request records itself, wakes a wait_socket under way and breaks off an
// opening or a read of a file that waits (on a network drive, or for another
// program to let go of the file); the run notices it at its next wait or
// between its steps, and ends as a failed step does.
#pragma once

#include <optional>
#include <string>

#include "platform/os_error.h"

namespace encship::platform {

// Starts catching the requests; once per process, before the run. A signal
// that the process was started with ignored (nohup) stays ignored.
void catch_stop_requests();

// Whether a request has come that nobody has taken yet.
bool stop_pending();

// The request not taken yet, by name ("SIGTERM", "Ctrl+C", ...), now taken:
// waits after it run as usual until another request comes.
std::optional<std::string> take_stop_request();

// Whether a request has been taken: the run is ending, and waits that only
// tidy up (closing channels) are left out.
bool stop_taken();

// The descriptor that becomes readable when a request comes, for poll();
// -1 where requests do not wake waits that way (Windows, or before
// catch_stop_requests).
int stop_wakeup_descriptor();

// Whether a failed opening or read of a file (file.h) was broken off by a
// request while it waited, on whichever thread; the request is still to be
// taken. Calls that do not wait are never broken off: a file being read
// from a local disk is read to its end.
bool interrupted_by_stop(const OsError& error);

}  // namespace encship::platform
