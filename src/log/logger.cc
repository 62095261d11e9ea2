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

std::string format_head(std::chrono::nanoseconds elapsed, std::uint64_t thread_id, Level level) {
  using namespace std::chrono;
  auto whole = duration_cast<seconds>(elapsed);
  auto seconds_total = static_cast<std::uint64_t>(whole.count());
  auto millis = static_cast<std::uint64_t>((elapsed - whole).count()) / 1'000'000;
  return fmt::format("[{:02}:{:02}:{:02}.{:03}] ({:x}) {:<6} ", seconds_total / 3600,
                     seconds_total / 60 % 60, seconds_total % 60, millis, thread_id,
                     level_name(level));
}

std::string format_line(std::chrono::nanoseconds elapsed, std::uint64_t thread_id, Level level,
                        std::string_view message) {
  std::string line = format_head(elapsed, thread_id, level);
  line.reserve(line.size() + message.size() + 1);
  line += message;
  line += '\n';
  return line;
}

namespace {

// Writes all of the bytes; false when the file takes no more.
bool write_all(platform::FileHandle& file, std::string_view bytes) {
  std::span<const char> rest(bytes.data(), bytes.size());
  while (!rest.empty()) {
    auto written = platform::write_some(file, rest);
    if (!written || *written == 0) return false;
    rest = rest.subspan(*written);
  }
  return true;
}

}  // namespace

Logger::Logger(Clock clock) : clock_(std::move(clock)) {}

std::expected<void, platform::OsError> Logger::open(const std::string& path, Level max_level) {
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
  std::string text = format_line(clock_() - start_, platform::current_thread_id(), level, message);
  // One write per line, so that the line is complete in the file when the
  // call returns; a failed or short write loses the rest of the line only.
  (void)write_all(sink_, text);
}

void Logger::write(Level level, std::span<const std::string_view> parts) {
  // Small parts are gathered, so that a line of small parts is one write
  // as any other; a large part goes out as it is.
  constexpr std::size_t kGathered = 64 * 1024;
  std::lock_guard guard(lock_);
  if (!sink_.is_open()) return;
  std::string text = format_head(clock_() - start_, platform::current_thread_id(), level);
  for (std::string_view part : parts) {
    if (text.size() + part.size() <= kGathered) {
      text += part;
      continue;
    }
    if (!write_all(sink_, text) || !write_all(sink_, part)) return;
    text.clear();
  }
  text += '\n';
  (void)write_all(sink_, text);
}

Logger& logger() {
  static Logger instance(&platform::monotonic_now);
  return instance;
}

}  // namespace encship::log
