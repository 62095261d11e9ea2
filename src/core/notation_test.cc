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
      {"\xc2\x85", R"("\u{85}")"},               // C1 control
      {"e\xcc\x81", R"("e\u{301}")"},            // combining acute accent
      {"\xd0\x96\xc3\xa9", "\"\xd0\x96\xc3\xa9\""},  // Cyrillic Zhe, e-acute
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji stands as itself
      {"a\xc2\xa0z", R"("a\u{a0}z")"},           // no-break space
      {"\xe2\x80\x8b", R"("\u{200b}")"},         // zero width space (format)
      {"\xe2\x80\xa8", R"("\u{2028}")"},         // line separator
      {"\xee\x80\x80", R"("\u{e000}")"},         // private use
      {"\xef\xbb\xbf", R"("\u{feff}")"},         // byte order mark (format)
      {"\xcd\xb8", R"("\u{378}")"},              // unassigned
      {"\xff", R"("\x{ff}")"},                   // not UTF-8 at all
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.expected) << c.text;
}

struct EscapeCase {
  char32_t character;
  bool escaped;
};

TEST(Quoted, EscapesByCategoryAndGraphemeExtend) {
  const EscapeCase cases[] = {
      {0x0, true},       {0x9F, true},                          // Cc, both ends of C1
      {0xAD, true},      {0x200B, true},   {0x200D, true},      // Cf: soft hyphen, ZWSP, ZWJ
      {0xFEFF, true},    {0xE0001, true},                       // Cf: BOM, language tag
      {0xD800, true},    {0xDFFF, true},                        // Cs
      {0xE000, true},    {0xF8FF, true},   {0xF0000, true},     // Co
      {0x10FFFD, true},                                         // Co, last plane
      {0x378, true},     {0xFFFE, true},   {0x10FFFF, true},    // Cn
      {0x110000, true},                                         // beyond Unicode
      {0x2028, true},    {0x2029, true},                        // Zl, Zp
      {0x20, false},     {0xA0, true},     {0x1680, true},      // Zs: only the space stands
      {0x2009, true},    {0x3000, true},                        // Zs: thin, ideographic
      {0x301, true},     {0x20DD, true},   {0xFE0F, true},      // Mn, Me, variation selector
      {0x9BE, true},     {0x1D165, true},                       // Mc that extend a grapheme
      {0x903, false},                                           // Mc that does not
      {0x200C, true},    {0xE0020, true},                       // Cf that extend a grapheme
      {U'A', false},     {U'~', false},    {0xFF1F, false},     // letters, punctuation
      {0x416, false},    {0x20AC, false},  {0xFFFD, false},     // Zhe, euro, replacement
      {0x4E2D, false},   {0x20000, false}, {0x31350, false},    // CJK, extensions B and H
      {0x1F600, false},  {0x2764, false},  {0x1F3FB, false},    // emoji, skin tone modifier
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

}  // namespace
}  // namespace encship
