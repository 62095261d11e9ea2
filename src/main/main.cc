#include <new>

#include "main/run.h"
#include "platform/os_error.h"

int main() {
  try {
    return encship::final_report(encship::run());
  } catch (const std::bad_alloc&) {
    // A file too large for memory; reported like any failed system call.
    return encship::final_report(std::unexpected(
        encship::RunError::system(encship::platform::out_of_memory_code())));
  }
}
