// The read_config step: config.toml in the working directory → Config.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/config_error.h"
#include "core/error.h"

namespace encship {

// UTF-16 with a byte-order mark decoded to UTF-8; then every carriage
// return removed, and the rest checked to be UTF-8.
std::expected<std::string, ConfigError> prepare_text(std::string bytes);

// The UTF-8 failure of the text, if any.
std::optional<ConfigError> check_utf8(std::string_view text);

// Everything that follows reading the file's bytes: the text, the TOML
// reader, the mapping onto the records.
std::expected<Config, ConfigError> parse_config(std::string bytes);

// The largest config.toml that is read: a real one is a few hundred bytes.
inline constexpr std::size_t kMaxConfigSize = std::size_t{16} << 20;

// Reads config.toml; logs its own outcome line.
Result<Config> read_config();

}  // namespace encship
