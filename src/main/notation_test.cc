#include "main/notation.h"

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
