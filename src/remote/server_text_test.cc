#include "remote/server_text.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

}  // namespace
}  // namespace encship

namespace encship {
namespace {

TEST(Utf8Check, AnySplitGivesTheWholeAnswer) {
  const std::pair<std::string, bool> cases[] = {
      {"a\xd0\x9f\xe2\x82\xac\xf0\x9f\x98\x80z", true},
      {"\xe2\x82", false},          // open at the end
      {"\xe2\x82z", false},         // broken in the middle
      {"\xed\xa0\x80", false},      // surrogate, split or not
      {"ab\xc0\xaf", false},        // overlong
      {"\xf0\x9f\x98", false},
  };
  for (const auto& [bytes, valid] : cases) {
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      Utf8Check check;
      check.feed(std::string_view(bytes).substr(0, split));
      check.feed(std::string_view(bytes).substr(split));
      EXPECT_EQ(check.valid_at_end(), valid) << bytes << " split at " << split;
    }
    Utf8Check bytewise;
    for (char c : bytes) bytewise.feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.valid_at_end(), valid) << bytes;
  }
}

TEST(CappedText, KeepsWholeCharactersAndCountsTheRest) {
  CappedText text(5);
  text.append("ab");
  text.append("c\xd0\x9f\xd0\x9f");  // the second П would end past the limit
  text.append("more");
  EXPECT_EQ(text.kept(), "abc\xd0\x9f");
  EXPECT_EQ(text.left_out(), 6u);

  CappedText exact(3);
  exact.append("abc");
  EXPECT_EQ(exact.kept(), "abc");
  EXPECT_EQ(exact.left_out(), 0u);
}

TEST(LogSafe, EscapesControlsButKeepsLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"line one\n\tline two\n", "line one\n\tline two\n"},
      {"\x1b[2J\x1b]0;title\x07", "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
      {"crlf\r\n", "crlf\\r\n"},
      {"del\x7f c1\xc2\x9b c1end\xc2\x9f nbsp\xc2\xa0", "del\\u{7f} c1\\u{9b} c1end\\u{9f} nbsp\xc2\xa0"},
      {"Привет", "Привет"},
      {"bad\xff\xc2", "bad\\x{ff}\\x{c2}"},
      {std::string("nul\0", 4), "nul\\u{0}"},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(log_safe(text), safe) << text;
}

}  // namespace
}  // namespace encship
