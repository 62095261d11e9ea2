#include <new>
#include <system_error>

#include "main/run.h"

int main() {
  try {
    return encship::final_report(encship::run());
  } catch (const std::bad_alloc&) {
    // A file too large for memory; reported like any failed system call.
    return encship::final_report(std::unexpected(
        encship::RunError::system(static_cast<int>(std::errc::not_enough_memory))));
  }
}
