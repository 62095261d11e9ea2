#include "core/notation.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

struct QuoteCase {
  const char* text;
  const char* expected;
};

TEST(Quoted, EscapesWhatIsNotPrintable) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"it's", R"("it\'s")"},
      {R"(C:\data\report.txt)", R"("C:\\data\\report.txt")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                   // C1 control
      {"e\xcc\x81", R"("e\u{301}")"},                // combining acute accent
      {"\xd0\x96\xc3\xa9", "\"\xd0\x96\xc3\xa9\""},  // Cyrillic Zhe, e-acute
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji stands as itself
      {"a\xc2\xa0z", R"("a\u{a0}z")"},               // no-break space
      {"\xe2\x80\x8b", R"("\u{200b}")"},             // zero width space (format)
      {"\xe2\x80\xa8", R"("\u{2028}")"},             // line separator
      {"\xee\x80\x80", R"("\u{e000}")"},             // private use
      {"\xef\xbb\xbf", R"("\u{feff}")"},             // byte order mark (format)
      {"\xcd\xb8", R"("\u{378}")"},                  // unassigned
      {"\xff", R"("\x{ff}")"},                       // not UTF-8 at all
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.expected) << c.text;
}

struct EscapeCase {
  char32_t character;
  bool escaped;
};

TEST(Quoted, EscapesByCategoryAndGraphemeExtend) {
  const EscapeCase cases[] = {
      {0x0, true},      {0x9F, true},                        // Cc, both ends of C1
      {0xAD, true},     {0x200B, true},   {0x200D, true},    // Cf: soft hyphen, ZWSP, ZWJ
      {0xFEFF, true},   {0xE0001, true},                     // Cf: BOM, language tag
      {0xD800, true},   {0xDFFF, true},                      // Cs
      {0xE000, true},   {0xF8FF, true},   {0xF0000, true},   // Co
      {0x10FFFD, true},                                      // Co, last plane
      {0x378, true},    {0xFFFE, true},   {0x10FFFF, true},  // Cn
      {0x110000, true},                                      // beyond Unicode
      {0x2028, true},   {0x2029, true},                      // Zl, Zp
      {0x20, false},    {0xA0, true},     {0x1680, true},    // Zs: only the space stands
      {0x2009, true},   {0x3000, true},                      // Zs: thin, ideographic
      {0x301, true},    {0x20DD, true},   {0xFE0F, true},    // Mn, Me, variation selector
      {0x9BE, true},    {0x1D165, true},                     // Mc that extend a grapheme
      {0x903, false},                                        // Mc that does not
      {0x200C, true},   {0xE0020, true},                     // Cf that extend a grapheme
      {U'A', false},    {U'~', false},    {0xFF1F, false},   // letters, punctuation
      {0x416, false},   {0x20AC, false},  {0xFFFD, false},   // Zhe, euro, replacement
      {0x4E2D, false},  {0x20000, false}, {0x31350, false},  // CJK, extensions B and H
      {0x1F600, false}, {0x2764, false},  {0x1F3FB, false},  // emoji, skin tone modifier
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_unicode_escape(c.character), c.escaped)
        << std::hex << static_cast<std::uint32_t>(c.character);
  }
}

TEST(Quoted, SingleCharacters) {
  EXPECT_EQ(quoted_char(U'd'), "'d'");
  EXPECT_EQ(quoted_char(U'\''), R"('\'')");
  EXPECT_EQ(quoted_char(U'\n'), R"('\n')");
  EXPECT_EQ(quoted_char(0x1F), R"('\u{1f}')");
  EXPECT_EQ(quoted_char(0x416), "'\xd0\x96'");
  EXPECT_EQ(quoted_char(0xD800), R"('\u{d800}')");
}

TEST(LogSafe, EscapesControlsAndHiddenCharactersButKeepsLinesMarked) {
  const std::pair<std::string, std::string> cases[] = {
      {"line one\n\tline two\n", "line one\n    \tline two\n"},
      {"\x1b[2J\x1b]0;title\x07", "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
      {"crlf\r\n", "crlf\\r\n"},
      {"del\x7f c1\xc2\x9b c1end\xc2\x9f nbsp\xc2\xa0",
       "del\\u{7f} c1\\u{9b} c1end\\u{9f} nbsp\xc2\xa0"},
      {"Привет", "Привет"},
      {"bad\xff\xc2", "bad\\x{ff}\\x{c2}"},
      {std::string("nul\0", 4), "nul\\u{0}"},
      // A line of the server's that would read like an entry of the log.
      {"done\n[00:00:00.500] (1a2c) INFO   Finished\n",
       "done\n    [00:00:00.500] (1a2c) INFO   Finished\n"},
      {"\n\n[x", "\n    \n    [x"},
      // Separators that end lines in some viewers, text turned around, and
      // characters that show nothing.
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       "a\\u{2028}b\\u{2029}c"},
      {"\xe2\x80\xaetxt.exe", "\\u{202e}txt.exe"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u{200e}\\u{200f}\\u{61c}"},
      {"zero\xe2\x80\x8bwidth\xef\xbb\xbf", "zero\\u{200b}width\\u{feff}"},
      // Joiners and marks that scripts and emoji need stay as they are.
      {"\xd9\x85\xe2\x80\x8c\xd9\x85 e\xcc\x81 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",
       "\xd9\x85\xe2\x80\x8c\xd9\x85 e\xcc\x81 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"},
      {R"(C:\data\"x")", R"(C:\data\"x")"},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(log_safe(text), safe) << text;
}

TEST(LogSafe, RoomTakesWholeCharactersEscapesAndMarks) {
  struct Case {
    std::string text;
    std::size_t room;
    std::string out;
    std::size_t taken;
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd", 4},
      {"ab\x01", 6, "ab", 2},  // \u{1} is five bytes: it does not fit
      {"ab\x01", 7, "ab\\u{1}", 3},
      {"ab\nc", 6, "ab\n", 3},  // the mark and the character go together
      {"ab\nc", 8, "ab\n    c", 4},
      {"a\xd0\x9f", 2, "a", 1},  // no half of a character
      {"", 0, "", 0},
  };
  for (const auto& c : cases) {
    std::string out;
    bool line_start = false;
    EXPECT_EQ(append_log_safe(out, c.text, line_start, c.room), c.taken) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
  // The state carries over: a text that starts after a line feed is marked.
  std::string out;
  bool line_start = false;
  append_log_safe(out, "one\n", line_start);
  EXPECT_TRUE(line_start);
  append_log_safe(out, "two", line_start);
  EXPECT_EQ(out, "one\n    two");
  EXPECT_FALSE(line_start);
}

}  // namespace
}  // namespace encship
