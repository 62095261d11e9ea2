// Process-level services: environment, standard error, clock, thread id.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace encship::platform {

std::optional<std::string> get_environment(const char* name);

// Makes a write to a pipe that nobody reads fail with an error, instead of
// ending the process before it can report through its exit status.
void ignore_broken_pipes();

// Opens the standard streams that the process was started without on the
// null device, so that no file opened later takes their place and gets
// what is meant for standard error.
void open_missing_standard_streams();

// Writes the text to standard error; failures are ignored.
void write_to_stderr(std::string_view text);

// Time on a clock that never goes back.
std::chrono::nanoseconds monotonic_now();

// The system's identifier of the calling thread.
std::uint64_t current_thread_id();

}  // namespace encship::platform
