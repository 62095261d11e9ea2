// Maps a read TOML document onto the configuration records.
#pragma once

#include <expected>
#include <string>

#include "config/config.h"
#include "config/config_error.h"
#include "config/toml.h"

namespace encship {

// Visits the keys of each table in document order; the first failure ends
// the mapping, with the key path of the value where it happened.
std::expected<Config, ConfigError> config_from_document(const toml::Table& root);

// A float as the mapping's messages show it: the shortest decimal text
// that reads back to the same value, never with an exponent; NaN, inf, -inf.
std::string float_text(double value);

}  // namespace encship
