#include "convert/strategy.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace encship {
namespace {

std::string hex(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, " %02X", byte);
    shown += digits;
  }
  return shown;
}

// Wherever piece_cut allows cutting the source after a byte from 0x00 to
// 0x2F, decoding the two sides each apart gives what decoding the whole
// gives: no sequence goes on past such a byte, and none leaves the decoder
// in a state for what follows it. Checked against every such encoding's
// own decoder, with anything before the byte (a lead byte, a sequence cut
// short) and bytes after it that would continue a sequence or that a
// state would read otherwise.
TEST(PieceCut, AfterLowBytesKeepsDecodingAsWhole) {
  std::vector<std::string> before = {""};
  for (int byte = 0x80; byte <= 0xFF; ++byte) before.emplace_back(1, static_cast<char>(byte));
  for (const char* cut_short : {"\x81\x30", "\x81\x30\x81", "\x8F\xA1", "\xE4\xB8", "\xF0\x9F\x98"})
    before.emplace_back(cut_short);
  const std::string after[] = {"A", "!!", "\x30", "\x40", "\x81\x40", "\xA1\xA1"};
  const TextEncoding utf8(EncodingId::Utf8);
  std::vector<std::string> faults;
  int checked = 0;
  for (int id = 0; id < kEncodingCount; ++id) {
    const TextEncoding from(static_cast<EncodingId>(id));
    if (piece_cut(from, utf8) != Cut::AfterAscii) continue;
    ++checked;
    auto decoded = [&](const std::string& bytes) -> std::optional<std::string> {
      auto text = from.decode(bytes);
      if (!text) return std::nullopt;
      return *text;
    };
    for (int low = 0x00; low <= 0x2F; ++low) {
      for (const std::string& start : before) {
        const std::string piece = start + static_cast<char>(low);
        const auto first = decoded(piece);
        for (const std::string& rest : after) {
          const auto second = decoded(rest);
          std::optional<std::string> joined;
          if (first && second) joined = *first + *second;
          if (decoded(piece + rest) == joined) continue;
          faults.push_back(std::string(from.name()) + ":" + hex(piece) + " |" + hex(rest));
        }
      }
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
  // All but UTF-16 (both orders), ISO-2022-JP and replacement.
  EXPECT_EQ(checked, kEncodingCount - 4);
}

}  // namespace
}  // namespace encship
