#include "remote/server_text.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

TEST(Utf8Check, AnySplitGivesTheWholeAnswer) {
  const std::pair<std::string, bool> cases[] = {
      {"a\xd0\x9f\xe2\x82\xac\xf0\x9f\x98\x80z", true},
      {"\xe2\x82", false},      // open at the end
      {"\xe2\x82z", false},     // broken in the middle
      {"\xed\xa0\x80", false},  // surrogate, split or not
      {"ab\xc0\xaf", false},    // overlong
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

// Whatever the pieces, the text shown is log_safe of the whole; past the
// limit nothing grows, and what is left out is counted in the stream's own
// bytes.
TEST(LoggedText, PiecesAnywhereShowTheWholeUpToTheLimit) {
  const std::string text =
      "a\x01\xd0\x9f"
      "b\n[c\r\n\xe2\x80\xae"
      "d";
  const std::string safe = log_safe(text);
  ASSERT_EQ(safe,
            "a\\u{1}\xd0\x9f"
            "b\n    [c\\r\n    \\u{202e}d");
  for (std::size_t split = 0; split <= text.size(); ++split) {
    for (std::size_t second = split; second <= text.size(); ++second) {
      LoggedText logged(1024);
      logged.append(std::string_view(text).substr(0, split));
      logged.append(std::string_view(text).substr(split, second - split));
      logged.append(std::string_view(text).substr(second));
      logged.finish();
      EXPECT_EQ(logged.shown(), safe) << split << " " << second;
      EXPECT_EQ(logged.left_out(), 0u);
    }
  }
  struct Case {
    std::size_t limit;
    std::string shown;
    std::uint64_t left_out;
  };
  const Case cases[] = {
      {1, "a", 13},
      {5, "a", 13},  // the escape of \x01 is five bytes
      {6, "a\\u{1}", 12},
      {7, "a\\u{1}", 12},  // no half of П
      {8, "a\\u{1}\xd0\x9f", 10},
      {13,
       "a\\u{1}\xd0\x9f"
       "b\n",
       8},  // the mark goes with the character after it
      {15,
       "a\\u{1}\xd0\x9f"
       "b\n    [",
       7},
  };
  for (const auto& c : cases) {
    LoggedText logged(c.limit);
    for (char byte : text) logged.append(std::string_view(&byte, 1));
    logged.finish();
    EXPECT_EQ(logged.shown(), c.shown) << c.limit;
    EXPECT_EQ(logged.left_out(), c.left_out) << c.limit;
  }
  // A character left open at the end shows as its bytes.
  LoggedText open(64);
  open.append("x\xe2\x82");
  open.finish();
  EXPECT_EQ(open.shown(), "x\\x{e2}\\x{82}");
}

TEST(HeadAndTail, KeepsBothEndsOfALongText) {
  HeadAndTail short_text(8);
  short_text.append("abc");
  short_text.append("defgh");
  EXPECT_EQ(short_text.text(), "abcdefgh");
  EXPECT_FALSE(short_text.empty());
  EXPECT_TRUE(HeadAndTail(8).empty());

  // A refusal that quotes a long path: the reason is at its end.
  const std::string path = "/srv/" + std::string(10000, 'p');
  HeadAndTail refusal(4096);
  const std::string line = "scp: " + path + ": No such file or directory";
  for (std::size_t at = 0; at < line.size(); at += 1000) refusal.append(line.substr(at, 1000));
  const std::string text = refusal.text();
  EXPECT_TRUE(text.starts_with("scp: /srv/pppp"));
  EXPECT_TRUE(text.ends_with("pppp: No such file or directory"));
  EXPECT_NE(text.find(" … " + std::to_string(line.size() - 4096) + " bytes left out … "),
            std::string::npos)
      << text.substr(2000, 200);

  // Characters are not cut at either end.
  HeadAndTail cyrillic(8);
  cyrillic.append("ППППППППППП");  // 22 bytes
  EXPECT_EQ(cyrillic.text(), "ПП … 14 bytes left out … ПП");
}

}  // namespace
}  // namespace encship
