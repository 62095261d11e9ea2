// Fast scanning of UTF-8: validation and ASCII runs, eight bytes at a time
// where the bytes are ASCII.
#include <cstring>

#include "encoding/codec.h"

namespace encship::encoding {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Copying with memcpy allows any alignment. Byte order does not matter, as the callers only test
// the high bit of every byte.
std::uint64_t load64(const Byte* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

}  // namespace

// The second loop finds the exact stop within the 16 bytes that failed the test, or finishes a
// shorter tail.
std::size_t ascii_prefix(const Byte* in, const Byte* end) {
  const Byte* start = in;
  while (end - in >= 16 && ((load64(in) | load64(in + 8)) & kHighBits) == 0) in += 16;
  while (in < end && *in < 0x80) ++in;
  return static_cast<std::size_t>(in - start);
}

// Returns `end` if all is valid, otherwise the start of the first malformed or cut-off sequence.
const Byte* valid_utf8_prefix(const Byte* in, const Byte* end) {
  while (in < end) {
    if (end - in >= 16 && ((load64(in) | load64(in + 8)) & kHighBits) == 0) {
      in += 16;
      continue;
    }
    Byte lead = *in;
    if (lead < 0x80) {
      ++in;
      continue;
    }
    // 80 to BF only continue a sequence; C0 and C1 could only begin overlong forms of ASCII.
    if (lead < 0xC2) return in;
    if (lead < 0xE0) {
      if (end - in < 2 || (in[1] & 0xC0) != 0x80) return in;
      in += 2;
      continue;
    }
    if (lead < 0xF0) {
      if (end - in < 3) return in;
      // E0 9F BF would be U+07FF, which fits in two bytes.
      Byte lower = lead == 0xE0 ? 0xA0 : 0x80;
      // ED A0 80 would be U+D800, a surrogate.
      Byte upper = lead == 0xED ? 0x9F : 0xBF;
      if (in[1] < lower || in[1] > upper || (in[2] & 0xC0) != 0x80) return in;
      in += 3;
      continue;
    }
    if (lead < 0xF5) {
      if (end - in < 4) return in;
      // F0 8F BF BF would be U+FFFF, which fits in three bytes.
      Byte lower = lead == 0xF0 ? 0x90 : 0x80;
      // F4 8F BF BF is U+10FFFF, the last code point.
      Byte upper = lead == 0xF4 ? 0x8F : 0xBF;
      if (in[1] < lower || in[1] > upper || (in[2] & 0xC0) != 0x80 || (in[3] & 0xC0) != 0x80)
        return in;
      in += 4;
      continue;
    }
    return in;
  }
  return in;
}

}  // namespace encship::encoding
