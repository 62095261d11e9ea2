// RunError: the one error value that every step of a run returns.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "platform/backtrace.h"
#include "platform/os_error.h"

namespace encship {

using platform::ErrorKind;

struct MessageCause {
  std::string text;
};

struct SystemCause {
  int code = 0;
  ErrorKind kind = ErrorKind::Other;
  std::string description;
};

// A failure that the part of the program that met it has already written
// in record notation (a configuration error, a failed libssh2 call).
struct RecordCause {
  std::string form;
};

// A class of system failure around an error the program made itself.
struct WrappedCause {
  ErrorKind kind = ErrorKind::Other;
  std::variant<std::string, RecordCause> error;
};

using Cause = std::variant<MessageCause, SystemCause, WrappedCause, RecordCause>;

class RunError {
 public:
  static RunError message(std::string text);
  static RunError system(int code);
  static RunError system(platform::OsError error) { return system(error.code); }
  static RunError wrapped(ErrorKind kind, std::string text);
  static RunError wrapped(ErrorKind kind, RecordCause error);
  static RunError record(RecordCause error);

  // One owner at a time: moved along, never copied.
  RunError(RunError&&) noexcept = default;
  RunError& operator=(RunError&&) noexcept = default;
  RunError(const RunError&) = delete;
  RunError& operator=(const RunError&) = delete;

  const Cause& cause() const { return cause_; }

  // The cause in record notation, then the stack listing if one was taken.
  std::string detailed() const;

 private:
  explicit RunError(Cause cause);

  Cause cause_;
  std::optional<platform::StackFrames> stack_;
};

template <typename T>
using Result = std::expected<T, RunError>;

// The error of a run stopped from outside, by the request's name ("SIGTERM",
// "Ctrl+C"), and what the run was waiting for then, if anything.
RunError stopped_by(std::string_view request, std::string_view waiting_for = {});

// Whether errors record the stack: decided from the environment at the
// first call in the process, and kept.
bool stack_capture_enabled();

// The decision rule, given the two switches' values.
bool stack_capture_wanted(const std::optional<std::string>& first,
                          const std::optional<std::string>& second);

}  // namespace encship

template <>
struct fmt::formatter<encship::RunError> : fmt::formatter<std::string_view> {
  auto format(const encship::RunError& error, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.detailed(), ctx);
  }
};
