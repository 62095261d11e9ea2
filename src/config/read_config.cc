#include "config/read_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/config_map.h"
#include "config/config_text.h"
#include "config/toml.h"
#include "core/step_log.h"
#include "platform/file.h"

namespace encship {

std::optional<ConfigError> check_utf8(std::string_view text) {
  auto invalid = [](std::size_t length, std::size_t index) {
    return config_message(
        fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, index));
  };
  auto incomplete = [](std::size_t index) {
    return config_message(fmt::format("incomplete utf-8 byte sequence from index {}", index));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
    if (width == 0) return invalid(1, i);
    // The second byte's range excludes overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (i + 1 >= text.size()) return incomplete(i);
    auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return invalid(1, i);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= text.size()) return incomplete(i);
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return invalid(k, i);
    }
    i += width;
  }
  return std::nullopt;
}

std::expected<std::string, ConfigError> prepare_text(std::string bytes) {
  std::erase(bytes, '\r');
  if (auto failure = check_utf8(bytes)) return std::unexpected(std::move(*failure));
  return bytes;
}

std::expected<Config, ConfigError> parse_config(std::string bytes) {
  auto text = prepare_text(std::move(bytes));
  if (!text) return std::unexpected(std::move(text.error()));
  auto document = toml::parse(*text);
  if (!document) return std::unexpected(std::move(document.error()));
  return config_from_document(*document);
}

Result<Config> read_config() {
  auto bytes = platform::read_whole_file("config.toml");
  if (!bytes) {
    RunError error = RunError::system(bytes.error());
    log_step_failure("read_config", error);
    return std::unexpected(std::move(error));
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
