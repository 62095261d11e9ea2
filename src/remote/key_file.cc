#include "remote/key_file.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/stop.h"

namespace encship {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr std::string_view kEndOpens = "-----END ";
constexpr std::string_view kEndCloses = "-----";

// The file as the errors name it: its path as configured.
std::string key_file_named(const std::string& path) { return "`" + path + "`"; }

RunError unreadable(const std::string& path, ErrorKind kind, std::string_view why) {
  return RunError::wrapped(
      kind, fmt::format("can't read the private key file {}: {}", key_file_named(path), why));
}

RunError read_error(const std::string& path, platform::OsError error) {
  if (platform::interrupted_by_stop(error)) {
    if (auto request = platform::take_stop_request())
      return stopped_by(*request, "the private key file " + key_file_named(path));
  }
  if (platform::not_regular_file(error))
    return unreadable(path, ErrorKind::InvalidInput,
                      "it is not a regular file (a named pipe or a device)");
  return unreadable(
      path, platform::error_kind_of(error.code),
      fmt::format("{} (os error {})", platform::error_description(error.code), error.code));
}

std::size_t lines_in(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::optional<std::string> key_text_fault(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t start = 0; start < text.size(); ++line) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view content = text.substr(start, end - start);
    start = end + 1;
    if (!content.starts_with(kEndOpens)) continue;
    const std::string_view closing = content.substr(0, content.find_last_not_of(kWhiteSpace) + 1);
    if (!closing.ends_with(kEndCloses) || closing.size() < kEndOpens.size() + kEndCloses.size())
      return fmt::format("line {}, which ends the key, goes on after its closing `-----`", line);
    const std::size_t more = text.find_first_not_of(kWhiteSpace, start);
    if (more == std::string_view::npos) return std::nullopt;
    return fmt::format("line {} follows the end of the key at line {}; only white space may",
                       line + 1 + lines_in(text.substr(start, more - start)), line);
  }
  return std::nullopt;
}

Result<std::string> read_private_key_file(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(unreadable(path, ErrorKind::InvalidInput, platform::kPathWithNulText));
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(read_error(path, file.error()));
  // One byte more than allowed tells a file that is too large.
  auto bytes = platform::read_at_most(*file, kMaxKeyFileSize + 1);
  if (!bytes) return std::unexpected(read_error(path, bytes.error()));
  if (bytes->size() > kMaxKeyFileSize) {
    return std::unexpected(unreadable(
        path, ErrorKind::InvalidData,
        fmt::format("it is larger than {} MiB, more than any private key", kMaxKeyFileSize >> 20)));
  }
  if (auto fault = key_text_fault(*bytes)) {
    return std::unexpected(
        RunError::wrapped(ErrorKind::InvalidData,
                          fmt::format("private key file {}: {}", key_file_named(path), *fault)));
  }
  return std::move(*bytes);
}

}  // namespace encship
