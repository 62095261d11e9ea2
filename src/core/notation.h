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

// What stands before every line of a text in the log but its first, so that
// none of them can start like an entry of the log itself.
inline constexpr std::string_view kContinuationMark = "    ";

// Whether the character is escaped in a log line (log_safe): the control
// characters but line feed and tab, the line and paragraph separators, the
// characters that set or change the direction of text (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), the zero-width space and
// the zero-width no-break space (U+200B, U+FEFF).
bool hidden_in_log(char32_t character);

// Appends the text to `out` as it can stand in a log line: the characters
// of hidden_in_log as quoted() writes them (\r, \u{1b}, \u{202e}), bytes
// that are no part of UTF-8 as \x{ff}, and kContinuationMark before every
// character that follows a line feed; the rest as it is. So a server or a
// configuration value can neither move a terminal's cursor, nor hide or
// reorder what the log shows, nor make a line that reads like an entry.
// `line_start` says whether the text starts after a line feed (a mark is
// due), and is left saying so for the end. At most `room` bytes are added,
// whole characters with their marks; returns how many bytes of `text` were
// taken.
std::size_t append_log_safe(std::string& out, std::string_view text, bool& line_start,
                            std::size_t room = std::string::npos);

// The whole text so, starting on the log line's own first line.
std::string log_safe(std::string_view text);

}  // namespace encship
