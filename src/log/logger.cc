#include "log/logger.h"

#include "platform/process.h"

namespace encship::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

std::string format_line(std::chrono::nanoseconds elapsed, std::uint64_t thread_id,
                        Level level, std::string_view message) {
  using namespace std::chrono;
  auto whole = duration_cast<seconds>(elapsed);
  auto seconds_total = static_cast<std::uint64_t>(whole.count());
  auto millis = static_cast<std::uint64_t>((elapsed - whole).count()) / 1'000'000;
  return fmt::format("[{:02}:{:02}:{:02}.{:03}] ({:x}) {:<6} {}\n", seconds_total / 3600,
                     seconds_total / 60 % 60, seconds_total % 60, millis, thread_id,
                     level_name(level), message);
}

Logger::Logger(Clock clock) : clock_(std::move(clock)) {}

std::expected<void, platform::OsError> Logger::open(const std::string& path,
                                                    Level max_level) {
  auto file = platform::create_shared_file(path);
  if (!file) return std::unexpected(file.error());
  {
    std::lock_guard guard(lock_);
    sink_ = std::move(*file);
    start_ = clock_();
  }
  max_level_.store(static_cast<int>(max_level), std::memory_order_relaxed);
  return {};
}

void Logger::write(Level level, std::string_view message) {
  std::lock_guard guard(lock_);
  if (!sink_.is_open()) return;
  std::string text =
      format_line(clock_() - start_, platform::current_thread_id(), level, message);
  // One write per line, so that the line is complete in the file when the
  // call returns; a failed or short write loses the rest of the line only.
  std::span<const char> rest(text.data(), text.size());
  while (!rest.empty()) {
    auto written = platform::write_some(sink_, rest);
    if (!written || *written == 0) return;
    rest = rest.subspan(*written);
  }
}

Logger& logger() {
  static Logger instance(&platform::monotonic_now);
  return instance;
}

}  // namespace encship::log
