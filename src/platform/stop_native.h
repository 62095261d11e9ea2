// For the file calls of this folder: what a request to stop breaks off.
#pragma once

namespace encship::platform {

// Marks, while it lives, a call on this thread that may wait for as long as
// the system or another program makes it (opening or reading a file), so
// that a request to stop breaks it off there: the call then fails with the
// error that interrupted_by_stop() tells, once a request is pending. Calls
// that nothing marks finish as they would.
class BreakableCall {
 public:
  BreakableCall();
  ~BreakableCall();
  BreakableCall(const BreakableCall&) = delete;
  BreakableCall& operator=(const BreakableCall&) = delete;

 private:
  int slot_ = -1;  // where this thread is listed; -1 if the list was full
};

}  // namespace encship::platform
