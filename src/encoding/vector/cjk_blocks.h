// The loops shared by the multi-byte CJK codecs. Decoding reads 64 bytes
// at a time where the sequences can be found in advance (then each one is
// looked up by its first two bytes, independently of the others). Encoding
// looks each character up by its code point in one table. Where a loop
// stops, the codec goes on one sequence or one character at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding/vector/cjk_tables.h"
#include "encoding/vector/cpu.h"
#include "encoding/vector/packed_utf8.h"
#include "encoding/vector/sequence_starts.h"

namespace encship::encoding {

inline constexpr std::ptrdiff_t kSequenceBlock = 64;

// The sequences that start at the bits of `starts` in the 64 bytes at `at`
// (at[64] may be read too), looked up in `by_pair` (PairTable::packed) all
// at once and written from `out` on. Returns the end of what was written,
// or nullptr where a sequence is not in the table. Needs 4 * 64 bytes of
// room.
char* decode_pairs_wide(const Byte* at, std::uint64_t starts, const std::uint32_t* by_pair,
                        char* out);

// Whether the two-byte sequences that start at the bits of `leads` in the
// 64 bytes at `at` (at[64] may be read too) are all in `table`.
bool pairs_mapped_wide(const Byte* at, std::uint64_t leads, const PairTable& table);

// Decodes whole blocks of 64 bytes from `in` on, as long as `classify`
// takes them and every sequence in them is in the table; stops before the
// first block that is not, or where `stop` or the room is reached.
template <typename Classify>
inline void decode_pair_blocks(const Byte*& in, const Byte* stop, const Byte* in_end, char*& out,
                               char* out_end, const PairTable& table, Classify classify) {
  // Local copies: the compiler cannot know that the text written leaves
  // them alone.
  const std::uint32_t* by_pair = table.packed.get();
  const Byte* next = in;
  char* written = out;
  const bool wide = vector_level_usable(VectorLevel::Avx512);
  SequenceStarts block;
  while (next < stop && in_end - next > kSequenceBlock &&
         out_end - written >= 4 * kSequenceBlock + 8 && classify(next, block)) {
    if (block.ascii) {
      std::memcpy(written, next, kSequenceBlock);
      written += kSequenceBlock;
      next += kSequenceBlock;
      continue;
    }
    if (wide) {
      char* end = decode_pairs_wide(next, block.starts, by_pair, written);
      if (end == nullptr) break;
      written = end;
      next += kSequenceBlock + static_cast<std::ptrdiff_t>(block.leads >> 63);
      continue;
    }
    char* o = written;
    // packed - 1 has its top bit set only where packed is 0: a packed
    // form's top byte is its length, 1 to 3.
    std::uint32_t missing = 0;
    for (std::uint64_t starts = block.starts; starts != 0; starts &= starts - 1) {
      std::uint32_t packed = by_pair[pair_at(next + std::countr_zero(starts))];
      missing |= packed - 1;
      o = put_packed(o, packed);
    }
    if ((missing >> 31) != 0) break;
    written = o;
    next += kSequenceBlock + static_cast<std::ptrdiff_t>(block.leads >> 63);
  }
  in = next;
  out = written;
}

// Like decode_pair_blocks, writing nothing: stops before the first block
// whose two-byte sequences are not all in the table.
template <typename Classify>
inline void check_pair_blocks(const Byte*& in, const Byte* stop, const Byte* in_end,
                              const PairTable& table, Classify classify) {
  const std::uint64_t* mapped = table.mapped.get();
  const Byte* next = in;
  const bool wide = vector_level_usable(VectorLevel::Avx512);
  SequenceStarts block;
  while (next < stop && in_end - next > kSequenceBlock && classify(next, block)) {
    if (wide) {
      if (block.leads != 0 && !pairs_mapped_wide(next, block.leads, table)) break;
      next += kSequenceBlock + static_cast<std::ptrdiff_t>(block.leads >> 63);
      continue;
    }
    std::uint64_t ok = 1;
    for (std::uint64_t leads = block.leads; leads != 0; leads &= leads - 1) {
      std::uint32_t pair = pair_at(next + std::countr_zero(leads));
      ok &= mapped[pair / 64] >> (pair % 64);
    }
    if (ok == 0) break;
    next += kSequenceBlock + static_cast<std::ptrdiff_t>(block.leads >> 63);
  }
  in = next;
}

// Like check_pair_blocks, for a decoder whose table holds every two-byte
// sequence of the right shape: `shaped` tells whether the sequences whose
// lead bytes are at the bits of `leads` in the 64 bytes at `at` (at[64]
// may be read too) all have it, with no lookup.
template <typename Classify, typename Shaped>
inline void check_shaped_blocks(const Byte*& in, const Byte* stop, const Byte* in_end,
                                Classify classify, Shaped shaped) {
  const Byte* next = in;
  SequenceStarts block;
  while (next < stop && in_end - next > kSequenceBlock && classify(next, block)) {
    if (block.leads != 0 && !shaped(next, block.leads)) break;
    next += kSequenceBlock + static_cast<std::ptrdiff_t>(block.leads >> 63);
  }
  in = next;
}

// Valid UTF-8 text through a CodePointTable, 32 bytes at a time as long as
// every character in them is in the table; stops at the start of a
// character. Needs two bytes of output room per byte of text, and eight
// more.
void encode_table_blocks(const Byte*& in, const Byte* end, char*& out, const std::uint16_t* table);

// Like encode_table_blocks, writing nothing: looks the characters up in
// the table's bits, where their rows are not whole.
void check_table_blocks(const Byte*& in, const Byte* end, const CodePointTable& table);

}  // namespace encship::encoding
