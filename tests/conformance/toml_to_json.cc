// Reads TOML on standard input the way read_config reads config.toml (CR
// bytes removed, UTF-8 checked, the program's TOML reader) and prints the
// document in the tagged JSON of the TOML conformance suite. Exit status 1
// when the text is rejected, the reason on standard error. A key given
// twice in one table, which the reader leaves for the record mapping to
// reject, is rejected here.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "config/read_config.h"
#include "config/toml.h"

namespace {

using encship::toml::Table;
using encship::toml::Type;
using encship::toml::Value;

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20) {
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string tagged(std::string_view type, std::string_view value) {
  return fmt::format("{{\"type\": \"{}\", \"value\": {}}}", type, json_string(value));
}

// Date-times in RFC 3339 spelling: 'T' between date and time, 'Z' for UTC.
std::string rfc3339(std::string text) {
  if (text.size() > 10 && (text[10] == ' ' || text[10] == 't')) text[10] = 'T';
  if (!text.empty() && text.back() == 'z') text.back() = 'Z';
  return text;
}

std::string float_json(double number) {
  if (number != number) return "nan";
  if (number == std::numeric_limits<double>::infinity()) return "inf";
  if (number == -std::numeric_limits<double>::infinity()) return "-inf";
  return fmt::format("{}", number);
}

bool write_table(const Table& table, std::string& out, std::string& problem);

bool write_value(const Value& value, std::string& out, std::string& problem) {
  switch (value.type) {
    case Type::String: out += tagged("string", value.text); return true;
    case Type::Integer: out += tagged("integer", std::to_string(value.integer)); return true;
    case Type::Float: out += tagged("float", float_json(value.number)); return true;
    case Type::Boolean: out += tagged("bool", value.boolean ? "true" : "false"); return true;
    case Type::OffsetDateTime: out += tagged("datetime", rfc3339(value.text)); return true;
    case Type::LocalDateTime: out += tagged("datetime-local", rfc3339(value.text)); return true;
    case Type::LocalDate: out += tagged("date-local", value.text); return true;
    case Type::LocalTime: out += tagged("time-local", value.text); return true;
    case Type::Array:
      out += "[";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ", ";
        if (!write_value(value.items[i], out, problem)) return false;
      }
      out += "]";
      return true;
    case Type::Table: return write_table(value.table, out, problem);
  }
  return false;
}

bool write_table(const Table& table, std::string& out, std::string& problem) {
  out += "{";
  bool first = true;
  for (const auto& entry : table.entries) {
    if (entry.fault) {
      problem = encship::structured_form(*entry.fault);
      return false;
    }
    if (&table.entries[table.last.at(entry.key)] != &entry) {
      problem = "duplicate key " + json_string(entry.key);
      return false;
    }
    if (!first) out += ", ";
    first = false;
    out += json_string(entry.key) + ": ";
    if (!write_value(entry.value, out, problem)) return false;
  }
  out += "}";
  return true;
}

}  // namespace

int main() {
  std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto text = encship::prepare_text(std::move(bytes));
  if (!text) {
    std::cerr << encship::structured_form(text.error()) << '\n';
    return 1;
  }
  auto document = encship::toml::parse(*text);
  if (!document) {
    std::cerr << encship::structured_form(document.error()) << '\n';
    return 1;
  }
  std::string out;
  std::string problem;
  if (!write_table(*document, out, problem)) {
    std::cerr << problem << '\n';
    return 1;
  }
  std::cout << out << '\n';
  return 0;
}
