/*
 * Turns a configuration error into the one-line text that a RunError carries. The condition is
 * rendered first, with its own details in brackets or braces, and then placed in a record with the
 * position, message and key path. Each step only reads the error, so the same error gives the same
 * text however often it is rendered.
 */
#include "config/config_error.h"

#include <fmt/format.h>

#include "core/notation.h"

namespace encship {

ConfigError config_message(std::string message) {
  ConfigError error;
  error.message = std::move(message);
  return error;
}

static std::string condition_form(const ConfigError& e) {
  // Even one character of a secret value would give part of it away, so it is masked here, once,
  // for the four conditions that show a character.
  const std::string character = e.secret ? "***" : quoted_char(e.character);
  switch (e.condition) {
    case ConfigCondition::Message: return "Message";
    case ConfigCondition::UnexpectedEnd: return "UnexpectedEnd";
    case ConfigCondition::InvalidCharInString: return "InvalidCharInString(" + character + ")";
    case ConfigCondition::InvalidEscape: return "InvalidEscape(" + character + ")";
    case ConfigCondition::InvalidHexEscape: return "InvalidHexEscape(" + character + ")";
    case ConfigCondition::InvalidEscapeValue:
      // The number comes from an escape inside the value, so it is masked like a character.
      return e.secret ? "InvalidEscapeValue(***)" : fmt::format("InvalidEscapeValue({})", e.number);
    case ConfigCondition::NewlineInString: return "NewlineInString";
    case ConfigCondition::UnexpectedCharacter: return "UnexpectedCharacter(" + character + ")";
    case ConfigCondition::UnterminatedString: return "UnterminatedString";
    case ConfigCondition::NewlineInTableKey: return "NewlineInTableKey";
    case ConfigCondition::InvalidNumber: return "InvalidNumber";
    case ConfigCondition::InvalidDate: return "InvalidDate";
    case ConfigCondition::Wanted:
      // Doubled braces are how fmt prints a single brace.
      return fmt::format("Wanted {{ expected: {}, found: {} }}", quoted(e.expected),
                         quoted(e.found));
    case ConfigCondition::MixedArrayTypes: return "MixedArrayTypes";
    case ConfigCondition::RepeatedTable: return "RepeatedTable(" + quoted(e.table) + ")";
    case ConfigCondition::TableRedefinedAsArray: return "TableRedefinedAsArray";
    case ConfigCondition::EmptyTableKey: return "EmptyTableKey";
    case ConfigCondition::MultilineStringKey: return "MultilineStringKey";
    case ConfigCondition::DottedKeyOnNonTable: return "DottedKeyOnNonTable";
  }
  // Reached only by a value outside the listed conditions. Without a default case, compilers can
  // warn when a new condition has no text.
  return "Unknown";
}

std::string structured_form(const ConfigError& e) {
  std::string path = "[";
  for (std::size_t i = 0; i < e.key_path.size(); ++i) {
    if (i > 0) path += ", ";
    path += quoted(e.key_path[i]);
  }
  path += "]";
  // The line is optional: 3 becomes "Some(3)" and a missing one "None", while the column is always
  // printed as a plain number. An empty key path gives "[]".
  std::string line = e.line ? fmt::format("Some({})", *e.line) : std::string("None");
  return fmt::format(
      "ConfigError {{ condition: {}, line: {}, column: {}, message: {}, key_path: {} }}",
      condition_form(e), line, e.column, quoted(e.message), path);
}

RunError run_error(const ConfigError& error) { return RunError::record({structured_form(error)}); }

}  // namespace encship
