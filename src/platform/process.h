// Process-level services: environment, standard error, clock, threads.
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

// The processor that the calling thread runs on; -1 where the system does
// not tell.
int current_processor();

// Moves the calling thread to another processor if it runs on
// `processor` and may run elsewhere; it stays free to run wherever it
// could before. For a thread that hands work back and forth with one on
// `processor`: as the two never run at the same time, the system may
// leave them on one processor, taking turns.
void move_off_processor(int processor);

}  // namespace encship::platform
