// Conversions 16 bytes at a time, for the stretches of text that hold only
// ASCII and the common letters of an encoding. The codecs call them first
// and go on character by character where they stop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/vector/packed_utf8.h"

namespace encship::encoding {

// Code points below U+0800 that a single-byte encoding maps to consecutive
// bytes: `first` to `first + size - 1` are the bytes `byte` to
// `byte + size - 1`. In most of these encodings that is the alphabet.
struct LetterRange {
  char32_t first = 0;
  Byte byte = 0;
  std::size_t size = 0;  // 0: none
};

// Bytes of a single-byte encoding to UTF-8, as long as each block of 16
// holds only ASCII and bytes of the range; each block needs 32 bytes of
// output room.
void decode_letter_blocks(const Byte*& in, const Byte* end, char*& out, char* out_end,
                          const LetterRange& range);

// Valid UTF-8 text to a single-byte encoding, as long as each block of 16
// bytes holds only ASCII and characters of the range. Stops at the start
// of a character, with at least one byte of text left.
void encode_letter_blocks(const char*& in, const char* end, char*& out, const LetterRange& range);

// Valid UTF-8 text to UTF-16, as long as each block of 16 bytes holds only
// characters of one or two bytes. Stops at the start of a character, with
// at least one byte of text left.
void encode_utf16_blocks(const char*& in, const char* end, char*& out, bool big_endian);

// Where the byte sequences of 64 bytes of Shift_JIS start (bit i for byte
// i), and which of them are two bytes long.
struct ShiftJisBlock {
  std::uint64_t starts = 0;
  std::uint64_t leads = 0;
};

// Classifies the 64 bytes from `in` on, which start with a sequence (a
// lead byte at the end has its trail byte after them). False if a byte
// that starts a sequence is neither a lead byte nor a single byte; whether
// a lead byte and the byte after it stand for a character is left to the
// caller.
bool shift_jis_block(const Byte* in, ShiftJisBlock& block);

}  // namespace encship::encoding
