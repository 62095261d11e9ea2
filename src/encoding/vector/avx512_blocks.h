// Conversions 64 bytes at a time with AVX-512 (byte permutes and byte
// compression), chosen at run time. Unlike the 16-byte blocks they cover
// the whole repertoire of an encoding, so that punctuation, symbols and
// no-break spaces keep them going; they stop only at what the per-character
// code must judge (a fault, a surrogate, a character beyond the BMP), and
// the codecs go on character by character from there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoding/vector/packed_utf8.h"

namespace encship::encoding {

// The 64-byte loops over UTF-8 take their blocks a fixed 64 bytes apart,
// so that where a block starts does not wait on the one before. Those that
// take the characters starting in a block read their last bytes beyond
// it; where they stop, the next block may start with the end of a
// character taken already, and the next character starts after it.
inline const Byte* past_character_taken(const Byte* at) {
  while ((*at & 0xC0) == 0x80) ++at;
  return at;
}

// A single-byte encoding laid out for the wide paths.
struct WideSingleByte {
  // Per byte 80 to FF: the bytes of its UTF-8 form and their number (0 for
  // an unmapped byte).
  alignas(64) std::array<Byte, 128> first{};
  alignas(64) std::array<Byte, 128> second{};
  alignas(64) std::array<Byte, 128> third{};
  alignas(64) std::array<Byte, 128> length{};
  // The other way: per page of 64 code points that share all UTF-8 bytes
  // but the last, the byte of each (0: not in the encoding). Page 0 is
  // empty. Two-byte characters find their page by lead byte (C2 to DF),
  // three-byte ones by lead byte (E0 to EF) and second byte.
  std::vector<std::array<Byte, 64>> pages = std::vector<std::array<Byte, 64>>(1);
  std::array<std::uint8_t, 32> page_by_lead{};
  std::array<std::uint8_t, 16 * 64> page_by_lead_and_second{};
  // The pages with the most characters, looked up in every block without
  // a branch: lead bytes of two-byte pages, and lead and second bytes of
  // three-byte ones (0: none).
  std::array<Byte, 4> common_leads{};
  std::array<std::array<Byte, 2>, 2> common_three{};
};

// Fills the layout from the encoding's 128 code points for bytes 80 to FF
// (0 where unmapped).
void make_wide_single_byte(const std::uint16_t* index, WideSingleByte& wide);

// Bytes to UTF-8 while blocks of 64 hold only mapped bytes and the output
// has room for a block (kWideDecodeRoom).
void decode_single_byte_wide(const Byte*& in, const Byte* end, char*& out, char* out_end,
                             const WideSingleByte& table);

// Whether the bytes are all mapped, as far as whole blocks of 64 go: stops
// at the block that holds an unmapped byte.
void check_single_byte_wide(const Byte*& in, const Byte* end, const WideSingleByte& table);

// Valid UTF-8 text to bytes while each block of 64 holds only characters
// of the encoding; stops at the start of a character. The output room for
// encoders (one byte per byte of text, plus kEncodeTailRoom) suffices.
// With `out` null, only checks.
void encode_single_byte_wide(const char*& in, const char* end, char** out,
                             const WideSingleByte& table);

// UTF-16 to UTF-8 while blocks of 64 bytes hold no surrogates and the
// output has room for a block (kWideDecodeRoom).
void decode_utf16_wide(const Byte*& in, const Byte* end, char*& out, char* out_end,
                       bool big_endian);

// Skips the blocks of 64 bytes of UTF-16 whose surrogates pair up; stops
// at the block that holds a fault or ends in a lead surrogate.
void check_utf16_wide(const Byte*& in, const Byte* end, bool big_endian);

// Valid UTF-8 text to UTF-16 while each block of 64 bytes holds characters
// of up to three bytes; stops at the start of a character. The output room
// for encoders (two bytes per byte of text) suffices.
void encode_utf16_wide(const char*& in, const char* end, char*& out, bool big_endian);

// The output room the wide decoders want before each block.
inline constexpr std::size_t kWideDecodeRoom = 256;

}  // namespace encship::encoding
