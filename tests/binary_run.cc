/*
 * Holds the parts of the test support that do not depend on the system: scratch folders,
 * whole-file reading and writing, text conversion, waiting for runs, and log parsing. The run
 * helpers build on start_encship and on StartedRun, polling ended() where a limit applies and
 * calling finish() for the result. Log text is split line by line: split_head recognises the start
 * of an entry, parse_log attaches other lines to the entry before, and log_summary flattens the
 * result.
 */
#include "binary_run.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/utf8.h"

namespace encship::testing {

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}

ScratchDir::ScratchDir(const std::filesystem::path& parent) {
  std::random_device random;
  // create_directory fails on a name that exists, so the folder is ours.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = parent / ("encship-test-" + std::to_string(random()));
    // A false result means the name is taken, and another is tried. Other errors, such as a
    // missing parent, throw at once without using up the attempts.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream file(path_ / utf8_path(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + name);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out an error such as a full disk while it can still be reported; the
  // stream's destructor would swallow it.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string ScratchDir::read(const std::string& name) const {
  return read_file(path_ / utf8_path(name));
}

std::filesystem::path utf8_path(std::string_view name) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

std::string utf16_with_bom(std::string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  auto put = [&](char32_t unit) {
    // Splits a unit into its two bytes: 0x00E9 is written as 00 E9 in big-endian order and as E9
    // 00 in little-endian order.
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  };
  while (!text.empty()) {
    const utf8::Character c = utf8::front(text);
    // A length of 0 marks text that cannot be decoded. Without the throw, remove_prefix would not
    // advance and the loop would not end.
    if (c.length == 0) throw std::runtime_error("not UTF-8");
    // Codes above 0xFFFF need a surrogate pair. For U+1F600 the offset is 0xF600: its upper ten
    // bits, 0x3D, give D83D, and its lower ten, 0x200, give DE00.
    if (c.code >= 0x10000) {
      put(0xD800 + ((c.code - 0x10000) >> 10));
      put(0xDC00 + ((c.code - 0x10000) & 0x3FF));
    } else {
      put(c.code);
    }
    text.remove_prefix(c.length);
  }
  return bytes;
}

std::string encship_binary() {
  // A variable that is set but empty counts as unset.
  if (const char* other = std::getenv("ENCSHIP_TEST_BINARY"); other != nullptr && *other != '\0')
    return other;
  return ENCSHIP_BINARY;
}

RunOutput run_encship(const std::filesystem::path& dir, const RunOptions& options) {
  return start_encship(dir, options)->finish();
}

std::optional<RunOutput> finish_within(StartedRun& run, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The state is checked before the deadline, so a run that has already ended is collected even
  // with a limit of zero.
  while (!run.ended()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return run.finish();
}

StoppedRun stop_and_finish(StartedRun& run) {
  StoppedRun stopped;
  const auto asked = std::chrono::steady_clock::now();
  stopped.request = run.ask_to_stop(StopRequest::Terminate);
  // Called even when the request could not be sent; the wait then lasts until the run ends for
  // another reason. The time measured includes collecting the output.
  stopped.output = run.finish();
  stopped.after = std::chrono::steady_clock::now() - asked;
  return stopped;
}

// Matches "[HH:MM:SS.mmm] (tid) LEVEL  " exactly; returns the level and
// the offset of the message, or nothing. (No std::regex: messages can be
// megabytes long.)
static bool split_head(const std::string& line, std::string& level, std::size_t& message_at) {
  auto digits = [&](std::size_t from, std::size_t count) {
    // This check also protects the compare calls below, which throw if they start past the end of
    // the line: each is reached only after the digits before it are known to exist.
    if (from + count > line.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
      if (line[i] < '0' || line[i] > '9') return false;
    return true;
  };
  if (line.empty() || line[0] != '[') return false;
  std::size_t i = 1;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  // i is now the offset of the first colon, and at least two hour digits are required. In
  // "[12:34:56.789] (1f) ERROR  full" i is 3, the minutes start at 4, the seconds at 7, the
  // milliseconds at 10 and the thread id at 16.
  if (i < 3 || line.compare(i, 1, ":") != 0 || !digits(i + 1, 2) ||
      line.compare(i + 3, 1, ":") != 0 || !digits(i + 4, 2) || line.compare(i + 6, 1, ".") != 0 ||
      !digits(i + 7, 3) || line.compare(i + 10, 3, "] (") != 0)
    return false;
  std::size_t close = line.find(") ", i + 13);
  if (close == std::string::npos || close == i + 13) return false;
  // The thread id must be hexadecimal in lower case, so "1f" passes and "1F" does not.
  for (std::size_t k = i + 13; k < close; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(line[k])) ||
        std::isupper(static_cast<unsigned char>(line[k])))
      return false;
  std::size_t at = close + 2;
  for (const char* name : {"ERROR ", "WARN  ", "INFO  ", "DEBUG ", "TRACE "}) {
    // Level names are padded to six characters and followed by a space, seven in all. In the
    // example above the level starts at 20 and the message at 27.
    if (line.compare(at, 7, std::string(name) + " ") == 0) {
      level = name;
      while (level.back() == ' ') level.pop_back();
      message_at = at + 7;
      return true;
    }
  }
  return false;
}

std::vector<LogEntry> parse_log(const std::string& text) {
  std::vector<LogEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string level;
    std::size_t message_at = 0;
    if (split_head(line, level, message_at)) {
      entries.push_back({level, line.substr(message_at)});
    } else if (!entries.empty()) {
      // Blank lines are kept too, as a bare line break in the message.
      entries.back().message += "\n" + line;
    } else {
      // Text before the first log head gets an entry with an empty level, and further lines
      // without a head join it.
      entries.push_back({"", line});
    }
  }
  return entries;
}

std::vector<std::string> log_summary(const std::string& text) {
  std::vector<std::string> summary;
  // An entry without a level therefore starts with a space.
  for (const auto& entry : parse_log(text)) summary.push_back(entry.level + " " + entry.message);
  return summary;
}

}  // namespace encship::testing
