/*
 * Runs `is_utf8` over a table of byte strings, valid and malformed, and compares each verdict with
 * the expected one.
 */
#include "remote/command.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

TEST(Utf8Check, AcceptsOnlyWellFormedText) {
  // A plain literal turned into std::string ends at its first zero byte, so the case with one
  // inside passes its length, 3.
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
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_utf8(bytes), valid) << bytes;
}

}  // namespace
}  // namespace encship
