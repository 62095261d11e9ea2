/*
 * Checks the UTF-8 functions against byte strings with known answers, and the writer against the
 * reader by a round trip. The tables pair well-formed text with overlong forms, surrogates, values
 * past U+10FFFF and cut sequences, so that a changed range or length rule fails a case.
 */
#include "core/utf8.h"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace encship {
namespace {

TEST(Utf8, AcceptsOnlyWellFormedText) {
  // The text with a zero byte is given its length, because a string built from the bare literal
  // would end at the zero.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain\n", true},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", true},  // Привет
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {std::string("a\0b", 3), true},
      {"\xcf\xf0\xe8\xe2\xe5\xf2", false},  // windows-1251
      {"\xc0\xaf", false},                  // overlong
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},  // surrogate
      {"\xf4\x90\x80\x80", false},
      {"\xf5\x80\x80\x80", false},
      {"\xe2\x82", false},  // cut short
      {"\x80", false},
      {"\xff", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(utf8::is_valid(bytes), valid) << bytes;
}

TEST(Utf8, FaultsAreToldAsADecoderTellsThem) {
  struct Case {
    std::string bytes;
    std::optional<utf8::Fault> fault;
  };
  // The last case puts its fault after 32 ASCII bytes, so the scan passes two whole blocks before
  // it and the index must still count them.
  const Case cases[] = {
      {"plain text, \xd0\x9f\xd1\x80\xd0\xb8", std::nullopt},
      {"\xff", utf8::Fault{0, 1}},
      {"ab\x80", utf8::Fault{2, 1}},
      {"a\xc3", utf8::Fault{1, 0}},  // cut short by the end
      {"a\xe2\x82", utf8::Fault{1, 0}},
      {"\xe2\x82z", utf8::Fault{0, 2}},  // two bytes of a character, then none
      {"\xf0\x9f\x98z", utf8::Fault{0, 3}},
      {"\xe0\x80\xaf", utf8::Fault{0, 1}},  // overlong: the second byte is out of range
      {"\xed\xa0\x80", utf8::Fault{0, 1}},  // surrogate
      {"0123456789abcdef0123456789abcdef\xc0", utf8::Fault{32, 1}},
  };
  for (const auto& [bytes, fault] : cases) {
    auto found = utf8::find_fault(bytes);
    // This has to stop the test on a mismatch, since found is dereferenced below.
    ASSERT_EQ(found.has_value(), fault.has_value()) << bytes;
    if (!fault) continue;
    EXPECT_EQ(found->index, fault->index) << bytes;
    EXPECT_EQ(found->length, fault->length) << bytes;
  }
}

TEST(Utf8, WrittenCharactersReadBack) {
  // 7F and 80, and 7FF and 800, lie on either side of a change in encoded length.
  for (char32_t code : {U'\0', U'A', U'\x7F', U'\x80', U'\u00FF', U'\u07FF', U'\u0800', U'\u20AC',
                        U'\uFFFD', U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
    std::string text;
    utf8::append(text, code);
    // The added letters show that the reader stops at the character's own length.
    const utf8::Character read = utf8::front(text + "rest");
    EXPECT_EQ(read.length, text.size()) << static_cast<unsigned>(code);
    EXPECT_EQ(read.code, code);
    EXPECT_TRUE(utf8::is_valid(text));
  }
  EXPECT_EQ(utf8::front("\xc3").length, 0u);
  EXPECT_EQ(utf8::front("\xc0\x80").length, 0u);
}

// The counts run back from the end to the lead byte: E2 82 has two of its three bytes and gives 2,
// while E2 82 AC lacks none and gives 0.
TEST(Utf8, OpenTailCountsOnlyWhatMoreBytesCouldComplete) {
  EXPECT_EQ(utf8::open_tail("abc"), 0u);
  EXPECT_EQ(utf8::open_tail("a\xd0"), 1u);
  EXPECT_EQ(utf8::open_tail("a\xe2\x82"), 2u);
  EXPECT_EQ(utf8::open_tail("a\xf0\x9f\x98"), 3u);
  EXPECT_EQ(utf8::open_tail("a\xe2\x82\xac"), 0u);  // whole
  EXPECT_EQ(utf8::open_tail("a\xff"), 0u);          // nothing completes it
}

}  // namespace
}  // namespace encship
