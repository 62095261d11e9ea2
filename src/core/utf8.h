// UTF-8: the one reader and the one writer of it that the program has.
// Well-formed means what the Unicode standard means: no overlong forms, no
// surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace encship::utf8 {

// The length of the sequence that `lead` opens: 1 to 4, or 0 for a byte
// that opens none (a continuation byte, C0, C1, F5 to FF).
constexpr std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The end of the longest prefix of [in, end) that is whole, well-formed
// characters. A character cut off by `end` is left out, like a malformed
// one. Runs of ASCII go sixteen bytes at a time.
const unsigned char* valid_prefix(const unsigned char* in, const unsigned char* end);

// Whether all of `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// Where bytes stop being UTF-8, told as a decoder would tell it.
struct Fault {
  std::size_t index = 0;   // where the sequence that fails starts
  std::size_t length = 0;  // its bytes that make no character (1 to 3); 0: cut short by the end
};

// The first fault of `bytes`, if there is one.
std::optional<Fault> find_fault(std::string_view bytes);

// The character at the front of `text`, well-formed or not: its length
// (0 where the bytes there are no whole character) and its code point.
struct Character {
  std::size_t length = 0;
  char32_t code = 0;
};
Character front(std::string_view text);

// How many bytes at the end of `bytes` start a character that more bytes
// could complete (0 to 3).
std::size_t open_tail(std::string_view bytes);

// Writes the code point (at most U+10FFFF) in its UTF-8 form; returns the
// new end. Needs room for four bytes.
inline char* put(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Appends the code point (at most U+10FFFF) in its UTF-8 form.
inline void append(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, put(bytes, c));
}

}  // namespace encship::utf8
