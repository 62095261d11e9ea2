#include "core/notation.h"

#include "core/escapes.h"
#include "core/utf8.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace encship {

bool needs_unicode_escape(char32_t c) {
  if (c > 0x10FFFF) return true;
  // The ranges are ascending and disjoint: only the last one that starts at
  // or before c can hold it.
  auto after = std::upper_bound(std::begin(escapes::ranges), std::end(escapes::ranges), c,
                                [](char32_t value, const escapes::Range& range) {
                                  return value < range.first;
                                });
  return after != std::begin(escapes::ranges) && c <= std::prev(after)->last;
}

static void append_escaped(std::string& out, char32_t c, std::string_view raw) {
  switch (c) {
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    case U'\'': out += "\\'"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    default: break;
  }
  if (needs_unicode_escape(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    out += raw;
  }
}

// Decodes one UTF-8 sequence at the front of text; returns its length, or 0
// when the bytes there are not UTF-8.
static std::size_t decode_utf8(std::string_view text, char32_t& c) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  c = value;
  return length;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = decode_utf8(text, c);
    if (length == 0) {
      out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    append_escaped(out, c, text.substr(0, length));
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string quoted_char(char32_t character) {
  std::string raw;
  if (!needs_unicode_escape(character)) append_utf8(raw, character);
  std::string out = "'";
  append_escaped(out, character, raw);
  out += '\'';
  return out;
}

}  // namespace encship
