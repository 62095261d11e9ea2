/*
 * Writes text in two escaped forms. The quoted form takes its decision from the generated range
 * table, the log form from a short fixed list, so letters with combining marks stay readable in a
 * log. Both walk the input one UTF-8 character at a time and show a byte that does not decode as
 * hex, then go on with the next byte.
 */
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
  auto after = std::upper_bound(
      std::begin(escapes::ranges), std::end(escapes::ranges), c,
      [](char32_t value, const escapes::Range& range) { return value < range.first; });
  // If no range starts at or before c there is no previous one to look at, hence the test against
  // the beginning first. For 'A' (0x41) the last such range is the controls, ending at 0x1f, so
  // the answer is false.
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
      // Dropping a single byte keeps the loop moving and lets a valid character right after the
      // bad byte still be decoded.
      text.remove_prefix(1);
      continue;
    }
    append_escaped(out, c.code, text.substr(0, c.length));
    text.remove_prefix(c.length);
  }
  out += '"';
  return out;
}

bool hidden_in_log(char32_t c) {
  if (c < 0x20) return c != U'\n' && c != U'\t';
  if (c >= 0x7f && c <= 0x9f) return true;
  switch (c) {
    case 0x061c:  // Arabic letter mark
    case 0x200b:  // zero-width space
    case 0x200e:  // left-to-right mark
    case 0x200f:  // right-to-left mark
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
    case 0xfeff:  // zero-width no-break space
      return true;
    default: break;
  }
  // Embeddings, overrides and isolates, with their ends.
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

std::size_t append_log_safe(std::string& out, std::string_view text, bool& line_start,
                            std::size_t room) {
  const std::size_t start_size = out.size();
  auto fits = [&](std::size_t more) {
    return room == std::string::npos || out.size() - start_size + more <= room;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Printable ASCII, and tab, go in runs.
    if (!line_start && ((byte >= 0x20 && byte < 0x7f) || byte == '\t')) {
      std::size_t end = at + 1;
      while (end < text.size()) {
        const auto next = static_cast<unsigned char>(text[end]);
        if (!((next >= 0x20 && next < 0x7f) || next == '\t')) break;
        ++end;
      }
      std::size_t take = end - at;
      // Each byte of the run is a whole character, so it may be cut anywhere: "abcdef" with room 4
      // adds "abcd" and returns 4.
      if (!fits(take)) take = room - (out.size() - start_size);
      out.append(text.substr(at, take));
      at += take;
      if (at < end) break;
      continue;
    }
    const utf8::Character c = utf8::front(text.substr(at));
    std::string shown;
    std::size_t length = c.length;
    if (length == 0) {
      shown = fmt::format("\\x{{{:x}}}", byte);
      length = 1;
    } else if (c.code == U'\r') {
      shown = "\\r";
    } else if (hidden_in_log(c.code)) {
      shown = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code));
    } else {
      shown = text.substr(at, length);
    }
    const std::size_t mark = line_start ? kContinuationMark.size() : 0;
    // Mark and character are measured together. For "ab\nc" with room 6, three bytes are used and
    // five more would make 8, so the loop stops with line_start still true and a later call can
    // add the mark.
    if (!fits(mark + shown.size())) break;
    if (line_start) {
      out += kContinuationMark;
      line_start = false;
    }
    out += shown;
    // The mark is only noted as due here, so text that ends in a line feed gets no trailing
    // spaces.
    line_start = c.length == 1 && c.code == U'\n';
    at += length;
  }
  return at;
}

std::string log_safe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  bool line_start = false;
  append_log_safe(safe, text, line_start);
  return safe;
}

std::string quoted_char(char32_t character) {
  std::string raw;
  // A character from the escape table leaves raw empty, as append_escaped does not read it then; a
  // surrogate such as 0xD800 is thus never encoded.
  if (!needs_unicode_escape(character)) utf8::append(raw, character);
  std::string out = "'";
  append_escaped(out, character, raw);
  out += '\'';
  return out;
}

}  // namespace encship
