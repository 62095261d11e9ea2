// Why config.toml could not be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace encship {

enum class ConfigCondition {
  Message,  // UTF-8 and mapping failures: see message
  UnexpectedEnd,
  InvalidCharInString,  // character
  InvalidEscape,        // character
  InvalidHexEscape,     // character
  InvalidEscapeValue,   // number
  NewlineInString,
  UnexpectedCharacter,  // character
  UnterminatedString,
  NewlineInTableKey,
  InvalidNumber,
  InvalidDate,
  Wanted,  // expected, found
  MixedArrayTypes,
  RepeatedTable,  // text: the header's keys joined with "."
  TableRedefinedAsArray,
  EmptyTableKey,
  MultilineStringKey,
  DottedKeyOnNonTable,
};

struct ConfigError {
  ConfigCondition condition = ConfigCondition::Message;
  char32_t character = 0;    // for the conditions that name a character
  std::uint32_t number = 0;  // InvalidEscapeValue
  std::string expected;      // Wanted
  std::string found;         // Wanted
  std::string table;         // RepeatedTable: the header's keys joined with "."
  // Found inside a secret's value: the character or number, a part of the
  // secret, is not kept and shows as ***.
  bool secret = false;
  std::optional<std::size_t> line;
  std::size_t column = 0;
  std::string message;
  std::vector<std::string> key_path;
};

// A message-condition error (no line, column 0).
ConfigError config_message(std::string message);

// The one-line structured form shown to the user.
std::string structured_form(const ConfigError& error);

// The failure as a run's error.
RunError run_error(const ConfigError& error);

}  // namespace encship
