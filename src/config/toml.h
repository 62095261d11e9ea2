// The program's own TOML reader. It turns the text of config.toml into a
// tree of tables whose keys stay in document order; a key given twice in
// one table is kept twice, so that the mapping onto the records (not the
// reader) reports the repetition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config_error.h"

namespace encship::toml {

enum class Type {
  String,
  Integer,
  Float,
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
  Array,
  Table,
};

// How a table came into being; it decides which later lines may add to it
// and whether its keys join the key path of an error.
enum class TableKind {
  Root,
  Header,    // opened by a [name] line
  Implicit,  // so far only named as the prefix of a longer header
  Element,   // one [[name]] table
  Dotted,    // made by a dotted key
  Inline,    // { ... }
};

struct Entry;

struct Table {
  TableKind kind = TableKind::Root;
  std::vector<Entry> entries;  // document order, repeated keys included
  // The index of the last entry of each key, for the lines that add to it.
  std::unordered_map<std::string, std::size_t> last;
};

struct Value {
  Type type = Type::String;
  std::size_t position = 0;  // byte offset where the value starts
  std::string text;          // String: the content; date-times: as written
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<Value> items;  // Array
  bool of_tables = false;    // Array made by [[name]] headers
  Table table;               // Table
};

struct Entry {
  std::string key;
  // Whether the key goes into the key path of an error found below it:
  // keys of the top-level table and of tables opened by headers do, keys
  // inside inline tables and dotted-key tables do not.
  bool in_path = false;
  // A misplaced table header found at this point of the table: not a key
  // but a condition, reported when the table is read.
  std::optional<ConfigError> fault;
  Value value;
};

// Deepest nesting of arrays, inline tables and key parts the reader takes;
// deeper text ends as an ordinary error instead of exhausting the stack.
inline constexpr std::size_t kMaxNesting = 100;

// Reads the document. The text must be valid UTF-8; one leading U+FEFF is
// skipped. Positions in errors count bytes of the whole text. An error
// inside the value of a key named in `secret_keys` (at any depth, the rest
// of its line included) keeps its condition, line and column, but not the
// character or number it would name (ConfigError::secret).
std::expected<Table, ConfigError> parse(std::string_view text,
                                        std::span<const std::string_view> secret_keys = {});

// Fills the error's 0-based line and column from a byte position.
void locate(std::string_view text, std::size_t position, ConfigError& error);

}  // namespace encship::toml
