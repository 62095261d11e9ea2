// The outcome line that every step logs under its own name, as its last act.
#pragma once

#include <string_view>

#include "core/error.h"
#include "log/logger.h"

namespace encship {

inline void log_step_failure(std::string_view step, const RunError& error) {
  log::error("{}() => {}", step, error);
}

// `shown` is formatted only if the Trace line passes the filter.
template <typename T>
void log_step_success(std::string_view step, const T& shown) {
  log::trace("{}() => {}", step, shown);
}

// For steps whose result is nothing: Trace "()" or the Error line.
inline void log_step_outcome(std::string_view step, const Result<void>& result) {
  if (result) {
    log_step_success(step, "()");
  } else {
    log_step_failure(step, result.error());
  }
}

}  // namespace encship
