// The process-wide log, written line by line to one file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/os_error.h"

namespace encship::log {

enum class Level : int { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", ...
std::string_view level_name(Level level);

// One line as it stands in the file, line feed included.
std::string format_line(std::chrono::nanoseconds elapsed, std::uint64_t thread_id, Level level,
                        std::string_view message);

// The start of a line, up to its message.
std::string format_head(std::chrono::nanoseconds elapsed, std::uint64_t thread_id, Level level);

class Logger {
 public:
  using Clock = std::function<std::chrono::nanoseconds()>;

  explicit Logger(Clock clock);

  // Creates or empties the file and makes it the sink; on failure the
  // previous sink, start instant and maximum level stay as they were.
  std::expected<void, platform::OsError> open(const std::string& path, Level max_level);

  bool enabled(Level level) const {
    return static_cast<int>(level) <= max_level_.load(std::memory_order_relaxed);
  }

  // Writes one line; the caller has checked enabled() already.
  void write(Level level, std::string_view message);

  // The same for a message in parts, which are written as they are, not
  // joined first: a part may be too large to copy.
  void write(Level level, std::span<const std::string_view> parts);

 private:
  Clock clock_;
  std::atomic<int> max_level_{0};
  std::mutex lock_;
  platform::FileHandle sink_;
  std::chrono::nanoseconds start_{};
};

// The process-wide logger. Lines are dropped until it is first opened.
Logger& logger();

inline std::expected<void, platform::OsError> open(const std::string& path, Level max_level) {
  return logger().open(path, max_level);
}

inline bool enabled(Level level) { return logger().enabled(level); }

// Formats and writes the line only when its level passes the filter.
// Arguments that are costly to turn into text should be light views with
// their own fmt formatter, so that they too cost nothing when filtered out.
template <typename... Args>
void line(Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  logger().write(level, fmt::format(format, std::forward<Args>(args)...));
}

// A line whose message is the parts one after another, for texts too large
// to be copied into one message (a command's output).
inline void line_of_parts(Level level, std::initializer_list<std::string_view> parts) {
  if (!enabled(level)) return;
  logger().write(level, std::span<const std::string_view>(parts.begin(), parts.size()));
}

template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
  line(Level::Error, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  line(Level::Warn, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  line(Level::Info, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  line(Level::Debug, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  line(Level::Trace, format, std::forward<Args>(args)...);
}

}  // namespace encship::log
