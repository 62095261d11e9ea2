#include "config/read_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/config_map.h"
#include "config/config_text.h"
#include "config/toml.h"
#include "core/step_log.h"
#include "core/utf8.h"
#include "platform/file.h"

namespace encship {

// The first fault, told as users of other tools that read this file see it.
std::optional<ConfigError> check_utf8(std::string_view text) {
  const auto fault = utf8::find_fault(text);
  if (!fault) return std::nullopt;
  if (fault->length == 0)
    return config_message(fmt::format("incomplete utf-8 byte sequence from index {}", fault->index));
  return config_message(
      fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->length, fault->index));
}

std::expected<std::string, ConfigError> prepare_text(std::string bytes) {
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
  auto file = platform::open_for_reading_at_once("config.toml");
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
