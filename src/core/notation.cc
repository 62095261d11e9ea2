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

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const utf8::Character c = utf8::front(text);
    if (c.length == 0) {
      out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    append_escaped(out, c.code, text.substr(0, c.length));
    text.remove_prefix(c.length);
  }
  out += '"';
  return out;
}

std::string quoted_char(char32_t character) {
  std::string raw;
  if (!needs_unicode_escape(character)) utf8::append(raw, character);
  std::string out = "'";
  append_escaped(out, character, raw);
  out += '\'';
  return out;
}

}  // namespace encship
