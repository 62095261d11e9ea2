// Bytes, and the packed form of a character's UTF-8 that the lookup tables
// of the codecs and of the vector loops hold.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace encship::encoding {

using Byte = unsigned char;

// A BMP code point's UTF-8 form in the low three bytes (first byte lowest)
// and its length in the top byte, for put_packed.
inline std::uint32_t packed_utf8(char32_t c) {
  char text[4] = {};
  char* end = utf8::put(text, c);
  auto length = static_cast<std::uint32_t>(end - text);
  std::uint32_t packed = length << 24;
  for (std::uint32_t i = 0; i < length; ++i)
    packed |= std::uint32_t{static_cast<Byte>(text[i])} << (8 * i);
  return packed;
}

// Writes a packed UTF-8 form (four bytes are stored, the room allows it);
// returns the new end.
inline char* put_packed(char* out, std::uint32_t packed) {
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(out, &packed, 4);
  return out + (packed >> 24);
}

}  // namespace encship::encoding
