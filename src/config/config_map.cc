/*
 * Turns a parsed TOML table into a Config, and formats floats for its messages. For each record,
 * read_record picks the table or the array form, and both store values through the set function of
 * that record's Shape, which chooses a typed reader by field index. Nested records lead back into
 * read_record, so the recursion follows the structure of Config. Failures return as a ConfigError
 * in a Mapped result, and the table reader adds keys to the path as the error passes outward. The
 * field index links the fields array, the set cases and the seen flags, so their order must agree.
 */
#include "config/config_map.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "core/notation.h"

namespace encship {

std::string float_text(double value) {
  // These have no digits to lay out, so they leave before the text is taken apart.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits, as in "-22.5" or "1.5e-07", then
  // written out positionally. (fmt rather than std::to_chars, which would
  // link the maths library into every run for its rounding-mode calls.)
  const std::string shortest = fmt::format("{}", value);
  std::string_view text = shortest;
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exponent_text = text.substr(e + 1);
    // std::from_chars accepts a minus but not a plus, so for "1e+20" the sign must go or exponent
    // would stay 0.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  }
  // Without an exponent e is npos, and substr then takes the whole text.
  std::string_view mantissa = text.substr(0, e);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // Digits before the decimal point.
  long point = static_cast<long>(std::min(mantissa.find('.'), mantissa.size())) + exponent;
  // Leading zeros go and the point moves with them: "0.05" gives digits "005" and point 1, then
  // "5" and point -1, written as 0.05. The last digit is kept so that zero still prints as "0".
  while (digits.size() > 1 && digits.front() == '0') {
    digits.erase(0, 1);
    --point;
  }
  auto count = static_cast<long>(digits.size());
  // 1.5e-07 has digits "15" and point 1 - 7 = -6, so six zeros follow "0." and the result is
  // 0.00000015.
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // 1e+20 has one digit and point 21, so 20 zeros are added. A whole number gets no decimal point:
  // 3.0 prints as "3".
  if (point >= count)
    return sign + digits + std::string(static_cast<std::size_t>(point - count), '0');
  // The point falls inside the digits: "225" with point 2 gives 22.5.
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

namespace {

using toml::Entry;
using toml::Table;
using toml::Type;
using toml::Value;

template <typename T>
using Mapped = std::expected<T, ConfigError>;

bool is_datetime(Type type) {
  return type == Type::OffsetDateTime || type == Type::LocalDateTime || type == Type::LocalDate ||
         type == Type::LocalTime;
}

// What was found, as the type messages name it; a secret's value shows
// as *** (the messages reach the log and standard error).
std::string found_text(const Value& value, bool secret) {
  // Masks the value but leaves its type visible. Sequences and maps show no content, so they need
  // no mask.
  auto shown = [secret](std::string text) { return secret ? std::string("***") : text; };
  switch (value.type) {
    case Type::Boolean: return fmt::format("boolean `{}`", shown(fmt::format("{}", value.boolean)));
    case Type::Integer: return fmt::format("integer `{}`", shown(fmt::format("{}", value.integer)));
    case Type::Float: return fmt::format("floating point `{}`", shown(float_text(value.number)));
    case Type::String: return "string " + shown(quoted(value.text));
    case Type::Array: return "sequence";
    case Type::Table:
    case Type::OffsetDateTime:
    case Type::LocalDateTime:
    case Type::LocalDate:
    case Type::LocalTime: return "map";
  }
  return "map";
}

// Masking is off by default: a reader of a secret must pass true, or the rejected value appears in
// the message.
ConfigError invalid_type(const Value& value, std::string_view expected, bool secret = false) {
  return config_message(
      fmt::format("invalid type: {}, expected {}", found_text(value, secret), expected));
}

// A failure that travels out past an entry gains its key, where keys count.
ConfigError through(ConfigError error, const Entry& entry) {
  // Inserted at the front because errors travel from the inside out: a failure at host gains
  // "host" first and "upload" after it, giving upload, host when both entries count in the path.
  if (entry.in_path) error.key_path.insert(error.key_path.begin(), entry.key);
  return error;
}

Mapped<std::string> read_text(const Value& value) {
  if (value.type != Type::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text;
}

// Differs from read_text only when the type is wrong: password = 1234 reports integer `***`, not
// the number.
Mapped<std::string> read_secret(const Value& value) {
  if (value.type != Type::String) return std::unexpected(invalid_type(value, "a string", true));
  return value.text;
}

Mapped<std::uint16_t> read_port(const Value& value) {
  if (value.type != Type::Integer) return std::unexpected(invalid_type(value, "u16"));
  // The range is checked before the cast, which would wrap 65536 to 0. Port 0 itself is accepted.
  if (value.integer < 0 || value.integer > 65535)
    return std::unexpected(
        config_message(fmt::format("invalid value: integer `{}`, expected u16", value.integer)));
  return static_cast<std::uint16_t>(value.integer);
}

Mapped<std::uint32_t> read_timeout(const Value& value) {
  if (value.type != Type::Integer) return std::unexpected(invalid_type(value, "seconds"));
  // Both limits are themselves allowed; the check also keeps negative numbers away from the
  // unsigned cast.
  if (value.integer < kMinTimeout || value.integer > kMaxTimeout)
    return std::unexpected(
        config_message(fmt::format("invalid value: integer `{}`, expected seconds from {} to {}",
                                   value.integer, kMinTimeout, kMaxTimeout)));
  return static_cast<std::uint32_t>(value.integer);
}

// The match is exact, so "SFTP" in capitals is refused.
Mapped<Protocol> read_protocol(const Value& value) {
  if (value.type != Type::String) return std::unexpected(invalid_type(value, "a string"));
  if (value.text == "scp") return Protocol::Scp;
  if (value.text == "sftp") return Protocol::Sftp;
  return std::unexpected(config_message(
      fmt::format("invalid value: string {}, expected \"scp\" or \"sftp\"", quoted(value.text))));
}

// Only a TOML boolean will do; the string "true" and the integer 1 are type errors.
Mapped<bool> read_flag(const Value& value) {
  if (value.type != Type::Boolean) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

// Stores a read value into its field, or hands back the failure.
template <typename Field, typename T>
std::optional<ConfigError> assign(Field& field, Mapped<T> read) {
  // A failed read leaves the field as it was.
  if (!read) return std::move(read.error());
  // Field and T are deduced separately, so one reader serves both a plain string such as host and
  // an optional one such as serverkey.
  field = std::move(*read);
  return std::nullopt;
}

// A misplaced table header anywhere below a value that is skipped.
std::optional<ConfigError> find_fault(const Value& value) {
  if (value.type == Type::Table) {
    for (const Entry& entry : value.table.entries) {
      // A fault on the entry itself is returned unchanged; one found deeper gains this entry's key
      // on the way out.
      if (entry.fault) return *entry.fault;
      if (auto fault = find_fault(entry.value)) return through(std::move(*fault), entry);
    }
  } else if (value.type == Type::Array) {
    // Array positions are not recorded, so the path names keys only.
    for (const Value& item : value.items)
      if (auto fault = find_fault(item)) return fault;
  }
  return std::nullopt;
}

// One key of a record and whether its table form must contain it. The position in the fields array
// is the index used everywhere else.
struct Field {
  std::string_view key;
  bool required;
};

// Left undefined, so a record without a specialization fails to compile. Each specialization
// supplies fields and set; array_fields and excused are optional and detected with requires
// expressions.
template <typename Record>
struct Shape;

// Declared early because Shape<Config>::set calls both, while their bodies need the Shape
// specializations.
template <typename Record>
Mapped<Record> read_record(const Value& value);
Mapped<std::vector<File>> read_file_list(const Value& value);

// The order of fields must match the cases in set and the two index constants below. It is also
// the order of the array form, so a key inserted in the middle would shift the meaning of existing
// arrays.
template <>
struct Shape<Server> {
  static constexpr std::string_view name = "Server";
  static constexpr std::array<Field, 11> fields = {{{"host", true},
                                                    {"port", true},
                                                    {"user", true},
                                                    {"password", true},
                                                    {"serverkey", false},
                                                    {"runafterupload", false},
                                                    {"debug", false},
                                                    {"protocol", false},
                                                    {"privatekey", false},
                                                    {"passphrase", false},
                                                    {"timeout", false}}};
  // The array form stays that of the first seven fields, the record as it
  // was before the optional additions, so its messages do not change.
  static constexpr std::size_t array_fields = 7;
  static constexpr std::size_t password_field = 3;
  static constexpr std::size_t privatekey_field = 8;
  // A key login needs no password.
  static bool excused(std::size_t field, std::span<const bool> seen) {
    // Only presence counts: an empty privatekey still excuses the password. The array form never
    // asks this and needs a value in the password's place.
    return field == password_field && seen[privatekey_field];
  }
  static std::optional<ConfigError> set(Server& server, std::size_t field, const Value& value) {
    switch (field) {
      case 0: return assign(server.host, read_text(value));
      case 1: return assign(server.port, read_port(value));
      case 2: return assign(server.user, read_text(value));
      // The password and the passphrase go through read_secret so that a type error does not print
      // them.
      case 3: return assign(server.password, read_secret(value));
      case 4: return assign(server.serverkey, read_text(value));
      case 5: return assign(server.runafterupload, read_text(value));
      case 6: return assign(server.debug, read_flag(value));
      case 7: return assign(server.protocol, read_protocol(value));
      case 8: return assign(server.privatekey, read_text(value));
      case 9: return assign(server.passphrase, read_secret(value));
      // Takes index 10, the last one. A further field needs its own case, or its value would land
      // in timeout.
      default: return assign(server.timeout, read_timeout(value));
    }
  }
};

template <>
struct Shape<Encodings> {
  static constexpr std::string_view name = "Encodings";
  static constexpr std::array<Field, 2> fields = {{{"from", true}, {"to", true}}};
  static std::optional<ConfigError> set(Encodings& encodings, std::size_t field,
                                        const Value& value) {
    return field == 0 ? assign(encodings.from, read_text(value))
                      : assign(encodings.to, read_text(value));
  }
};

template <>
struct Shape<File> {
  static constexpr std::string_view name = "File";
  static constexpr std::array<Field, 3> fields = {
      {{"source", true}, {"uploadpath", true}, {"tmp", true}}};
  static std::optional<ConfigError> set(File& file, std::size_t field, const Value& value) {
    switch (field) {
      case 0: return assign(file.source, read_text(value));
      case 1: return assign(file.uploadpath, read_text(value));
      default: return assign(file.tmp, read_text(value));
    }
  }
};

// Has no name, which read_record and read_record_array use in messages; a Config is read only
// through read_record_table.
template <>
struct Shape<Config> {
  static constexpr std::array<Field, 3> fields = {
      {{"upload", true}, {"encodings", true}, {"file", true}}};
  static std::optional<ConfigError> set(Config& config, std::size_t field, const Value& value) {
    switch (field) {
      // Going through read_record lets upload be written as a table or as an array of values.
      case 0: return assign(config.upload, read_record<Server>(value));
      case 1: return assign(config.encodings, read_record<Encodings>(value));
      default: return assign(config.file, read_file_list(value));
    }
  }
};

// Keys are compared exactly, case included. No result means an unknown key, which the table reader
// skips.
template <typename Record>
std::optional<std::size_t> field_index(std::string_view key) {
  const auto& fields = Shape<Record>::fields;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return i;
  return std::nullopt;
}

// A record from a table: keys in document order, unknown ones skipped.
template <typename Record>
Mapped<Record> read_record_table(const Table& table) {
  using S = Shape<Record>;
  Record record{};
  std::array<bool, S::fields.size()> seen{};
  for (const Entry& entry : table.entries) {
    // Checked before the key is looked up, so a misplaced header is reported even under an unknown
    // key.
    if (entry.fault) return std::unexpected(*entry.fault);
    auto field = field_index<Record>(entry.key);
    if (!field) {
      // The value is ignored, but a misplaced header inside it must still fail the mapping.
      if (auto fault = find_fault(entry.value)) return std::unexpected(through(*fault, entry));
      continue;
    }
    // Without this check the later value would silently replace the earlier one.
    if (seen[*field])
      return std::unexpected(config_message(fmt::format("duplicate field `{}`", entry.key)));
    seen[*field] = true;
    if (auto failure = S::set(record, *field, entry.value))
      return std::unexpected(through(std::move(*failure), entry));
  }
  // Missing keys are looked for in field order, so an empty upload table reports host first. The
  // error names the absent field in its message only; its path ends at the enclosing table.
  for (std::size_t i = 0; i < S::fields.size(); ++i) {
    if (!S::fields[i].required || seen[i]) continue;
    // Compiled in only for a record that defines excused; for the others a missing required field
    // is an error at once.
    if constexpr (requires { S::excused(i, std::span<const bool>(seen)); }) {
      if (S::excused(i, std::span<const bool>(seen))) continue;
    }
    return std::unexpected(config_message(fmt::format("missing field `{}`", S::fields[i].key)));
  }
  return record;
}

// How many values the array form of a record holds: all of its fields,
// unless the record says otherwise.
template <typename Record>
constexpr std::size_t array_length() {
  // Gives 7 for Server, although it has 11 fields, and 3 for File.
  if constexpr (requires { Shape<Record>::array_fields; }) {
    return Shape<Record>::array_fields;
  } else {
    return Shape<Record>::fields.size();
  }
}

// A record from an array of all its values in field order.
template <typename Record>
Mapped<Record> read_record_array(const std::vector<Value>& items) {
  using S = Shape<Record>;
  constexpr std::size_t length = array_length<Record>();
  Record record{};
  for (std::size_t i = 0; i < length; ++i) {
    // The length is checked as the items are reached, so a bad earlier item wins: ["h", "22"] for
    // a Server reports the port's type, not the length 2.
    if (i >= items.size())
      return std::unexpected(
          config_message(fmt::format("invalid length {}, expected struct {} with {} elements",
                                     items.size(), S::name, length)));
    // No key is added here, since an array item has none.
    if (auto failure = S::set(record, i, items[i])) return std::unexpected(std::move(*failure));
  }
  // Surplus items are noticed only after the expected ones were read without failure.
  if (items.size() > length)
    return std::unexpected(config_message(
        fmt::format("invalid length {}, expected {} elements in sequence", items.size(), length)));
  return record;
}

// Tables and arrays go to their own readers. A date-time becomes an empty table, so one given for
// upload reports the missing host rather than a wrong type.
template <typename Record>
Mapped<Record> read_record(const Value& value) {
  if (value.type == Type::Table) return read_record_table<Record>(value.table);
  if (value.type == Type::Array) return read_record_array<Record>(value.items);
  // A date-time stands for a table without any of the record's fields.
  if (is_datetime(value.type)) return read_record_table<Record>(Table{});
  return std::unexpected(invalid_type(value, fmt::format("struct {}", Shape<Record>::name)));
}

// Keeps the files in document order and stops at the first bad one. An empty array gives an empty
// list, not an error.
Mapped<std::vector<File>> read_file_list(const Value& value) {
  if (value.type != Type::Array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<File> files;
  files.reserve(value.items.size());
  for (const Value& item : value.items) {
    auto file = read_record<File>(item);
    if (!file) return std::unexpected(std::move(file.error()));
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace

// The root is already a table, so the choice of form in read_record is not needed.
std::expected<Config, ConfigError> config_from_document(const toml::Table& root) {
  return read_record_table<Config>(root);
}

}  // namespace encship
