#include "config/read_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/config_map.h"
#include "config/config_text.h"
#include "config/toml.h"
#include "core/notation.h"
#include "core/step_log.h"
#include "core/utf8.h"
#include "log/logger.h"
#include "platform/file.h"

namespace encship {

// The first fault, told as users of other tools that read this file see it.
std::optional<ConfigError> check_utf8(std::string_view text) {
  const auto fault = utf8::find_fault(text);
  if (!fault) return std::nullopt;
  if (fault->length == 0)
    return config_message(
        fmt::format("incomplete utf-8 byte sequence from index {}", fault->index));
  return config_message(
      fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->length, fault->index));
}

namespace {

constexpr const char* kConfigFile = "config.toml";

enum class ByteOrder { Little, Big };

// Whether the bytes open with a UTF-16 byte-order mark, and which.
std::optional<ByteOrder> utf16_byte_order(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return ByteOrder::Little;
  if (bytes.starts_with("\xFE\xFF")) return ByteOrder::Big;
  return std::nullopt;
}

// UTF-16 after its byte-order mark, as UTF-8 text without the mark: what
// Notepad's "Unicode" and Windows PowerShell 5.1's `>` write is then read
// exactly like the same text saved as UTF-8. Indexes in the messages count
// the file's bytes, the mark included.
std::expected<std::string, ConfigError> utf16_to_utf8(std::string_view bytes, ByteOrder order) {
  auto unit_at = [&](std::size_t index) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[index]);
    const auto second = static_cast<unsigned char>(bytes[index + 1]);
    return order == ByteOrder::Little ? first | second << 8 : first << 8 | second;
  };
  auto is_lead = [](char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  auto is_trail = [](char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  auto invalid = [](std::size_t index) {
    return std::unexpected(
        config_message(fmt::format("invalid utf-16 sequence of 2 bytes from index {}", index)));
  };
  auto incomplete = [](std::size_t index) {
    return std::unexpected(
        config_message(fmt::format("incomplete utf-16 byte sequence from index {}", index)));
  };
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t index = 2; index < bytes.size();) {
    if (index + 2 > bytes.size()) return incomplete(index);
    const char32_t unit = unit_at(index);
    if (is_trail(unit)) return invalid(index);
    if (!is_lead(unit)) {
      utf8::append(text, unit);
      index += 2;
      continue;
    }
    if (index + 4 > bytes.size()) return incomplete(index);
    const char32_t trail = unit_at(index + 2);
    if (!is_trail(trail)) return invalid(index);
    utf8::append(text, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
    index += 4;
  }
  return text;
}

}  // namespace

std::expected<std::string, ConfigError> prepare_text(std::string bytes) {
  if (auto order = utf16_byte_order(bytes)) {
    auto text = utf16_to_utf8(bytes, *order);
    if (!text) return text;
    bytes = std::move(*text);
  }
  std::erase(bytes, '\r');
  if (auto failure = check_utf8(bytes)) return std::unexpected(std::move(*failure));
  return bytes;
}

std::expected<Config, ConfigError> parse_config(std::string bytes) {
  auto text = prepare_text(std::move(bytes));
  if (!text) return std::unexpected(std::move(text.error()));
  auto document = toml::parse(*text, kSecretKeys);
  if (!document) return std::unexpected(std::move(document.error()));
  return config_from_document(*document);
}

namespace {

// The bytes of config.toml, which must be a regular file of at most
// kMaxConfigSize bytes: a named pipe would hold the run until something
// writes to it, a device such as /dev/zero never ends.
Result<std::string> read_config_file() {
  const auto too_large = [] {
    return std::unexpected(
        RunError::message(fmt::format("config.toml is larger than {} MiB", kMaxConfigSize >> 20)));
  };
  auto file = platform::open_for_reading_at_once(kConfigFile);
  if (!file) return std::unexpected(RunError::system(file.error()));
  auto identity = platform::file_identity(*file);
  if (!identity) return std::unexpected(RunError::system(identity.error()));
  if (!identity->regular)
    return std::unexpected(RunError::message("config.toml is not a regular file"));
  auto size = platform::regular_file_size(*file);
  if (!size) return std::unexpected(RunError::system(size.error()));
  if (size->value_or(0) > kMaxConfigSize) return too_large();
  // It may grow while it is read.
  auto bytes = platform::read_at_most(*file, kMaxConfigSize + 1);
  if (!bytes) return std::unexpected(RunError::system(bytes.error()));
  if (bytes->size() > kMaxConfigSize) return too_large();
  return std::move(*bytes);
}

}  // namespace

Result<Config> read_config() {
  auto bytes = read_config_file();
  if (!bytes) {
    // Where it looked, for a run started in another folder than meant
    // (a task's "Start in" left empty runs in C:\Windows\System32).
    log::error("Cannot read the configuration file {}",
               log_safe(platform::absolute_path(kConfigFile)));
    log_step_failure("read_config", bytes.error());
    return std::unexpected(std::move(bytes.error()));
  }
  auto config = parse_config(std::move(*bytes));
  if (!config) {
    RunError error = run_error(std::move(config.error()));
    log_step_failure("read_config", error);
    return std::unexpected(std::move(error));
  }
  log_step_success("read_config", CompactConfig{*config});
  return std::move(*config);
}

}  // namespace encship
