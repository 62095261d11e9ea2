// The one-line notation in which records and errors are written as text.
#pragma once

#include <string>
#include <string_view>

namespace encship {

// The text in double quotes: backslash, double and single quote escaped;
// tab, CR and LF as \t, \r, \n; characters that are not printable, and
// combining marks, as \u{hex}. Bytes that are not UTF-8 show as \x{hex}.
std::string quoted(std::string_view text);

// Same escapes, between single quotes, for one character.
std::string quoted_char(char32_t character);

// Whether the character is written as an escape by quoted().
bool needs_unicode_escape(char32_t character);

}  // namespace encship
