#include <new>

#include "app/run.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/stop.h"

int main() {
  // Unattended runs are often started with standard error closed or piped
  // to a reader that is gone; either way the run must end by its exit
  // status, and its report must not land in a file it opened.
  encship::platform::open_missing_standard_streams();
  encship::platform::ignore_broken_pipes();
  // A stop from outside ends the run as a failed step does, with its line
  // in the log and the report, instead of ending the process on the spot.
  encship::platform::catch_stop_requests();
  try {
    return encship::final_report(encship::run());
  } catch (const std::bad_alloc&) {
    // A file too large for memory; reported like any failed system call.
    return encship::final_report(
        std::unexpected(encship::RunError::system(encship::platform::out_of_memory_code())));
  }
}
