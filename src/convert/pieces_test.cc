#include "convert/pieces.h"

#include <string>

#include <gtest/gtest.h>

namespace encship {
namespace {

using namespace std::string_literals;

// Where a piece ends: after its last low byte, or before its last escape
// that follows no other, and nowhere more than kCarryLimit bytes before
// its end (the piece is then taken as it comes).
TEST(CutPoint, LastPlaceWithinReach) {
  const std::string far(kCarryLimit, 'a');
  struct Case {
    const char* what;
    Cut cut;
    std::string bytes;
    std::size_t expected;
  };
  const Case cases[] = {
      {"nothing to cut", Cut::None, "ab\ncd", 0},
      {"after the last line feed", Cut::AfterAscii, "ab\ncd\nef", 6},
      {"after a zero byte", Cut::AfterAscii, "ab\0cd"s, 3},
      {"after 0x2F", Cut::AfterAscii, "ab/cd", 3},
      {"never after 0x30 and up", Cut::AfterAscii, "ab0\x82\xFF", 0},
      {"at the very end", Cut::AfterAscii, "\x82\xA0 ", 3},
      {"just within reach", Cut::AfterAscii, "\n" + far.substr(1), 1},
      {"just beyond reach", Cut::AfterAscii, "\n" + far, 0},
      {"before an escape", Cut::BeforeEscape, "abc\x1B$B0!\x1B(Bd", 8},
      {"not just after another escape", Cut::BeforeEscape, "xyz\x1B$B\x1B(B", 3},
      {"not two bytes into one", Cut::BeforeEscape, "xyz\x1B(\x1B$B", 3},
      {"not one byte into one", Cut::BeforeEscape, "xyz\x1B\x1B$B", 3},
      {"an escape as the fourth byte", Cut::BeforeEscape, "xyz\x1B(B", 3},
      {"none within the first three bytes", Cut::BeforeEscape, "ab\x1B(B", 0},
      {"no escape", Cut::BeforeEscape, "ab\ncd", 0},
      {"escape just within reach", Cut::BeforeEscape, "xyz\x1B" + far.substr(1), 3},
      {"escape just beyond reach", Cut::BeforeEscape, "xyz\x1B" + far, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(cut_point(k.cut, k.bytes), k.expected) << k.what;
}

}  // namespace
}  // namespace encship
