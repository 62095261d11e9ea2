// The lookup tables of the multi-byte CJK codecs, laid out for the loops
// of cjk_blocks.h: per pair of bytes for the decoders, per code point for
// the encoders.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>

#include "encoding/vector/packed_utf8.h"
#include "platform/memory.h"

namespace encship::encoding {

// Memory for a table of `count` entries, all filled at once: its pages are
// provided in one go (fresh pages one fault at a time cost more here than
// the filling).
template <typename T>
std::unique_ptr<T[]> table_memory(std::size_t count) {
  auto table = std::make_unique_for_overwrite<T[]>(count);
  platform::prepare_for_writing(table.get(), count * sizeof(T));
  std::fill_n(table.get(), count, T{0});
  return table;
}

// Per two bytes (pair_at) at the start of a sequence: the packed UTF-8 of
// that sequence where it is one byte, or two bytes starting with a lead
// byte as the classification of blocks sees it; 0 otherwise (a fault, or a
// sequence that the codec reads itself).
struct PairTable {
  std::unique_ptr<std::uint32_t[]> packed = table_memory<std::uint32_t>(1 << 16);
  // Per pair: whether `packed` holds something.
  std::unique_ptr<std::uint64_t[]> mapped = table_memory<std::uint64_t>((1 << 16) / 64);

  // Per lead byte from 0x80 up (at its low seven bits): kTrailRuns runs of
  // trail bytes whose pairs are all mapped, the longest; first the first
  // bytes of each run, then the last ones (an empty run ends before it
  // starts). Blocks whose pairs all fall in them need no lookup per pair.
  static constexpr int kTrailRuns = 4;
  std::unique_ptr<Byte[]> trail_runs = table_memory<Byte>(2 * kTrailRuns * 128);

  void set(std::uint32_t pair, std::uint32_t utf8) {
    packed[pair] = utf8;
    if (utf8 != 0) mapped[pair / 64] |= std::uint64_t{1} << (pair % 64);
  }

  bool is_mapped(std::uint32_t pair) const { return (mapped[pair / 64] >> (pair % 64)) & 1; }

  // Fills trail_runs from `mapped`.
  void find_trail_runs() {
    for (std::uint32_t lead = 0x80; lead < 0x100; ++lead) {
      struct Run {
        std::uint32_t first, last;
      };
      Run runs[kTrailRuns];
      for (Run& run : runs) run = {1, 0};  // empty
      for (std::uint32_t trail = 0; trail < 0x100;) {
        if (!is_mapped(lead << 8 | trail)) {
          ++trail;
          continue;
        }
        Run run{trail, trail};
        while (run.last + 1 < 0x100 && is_mapped(lead << 8 | (run.last + 1))) ++run.last;
        trail = run.last + 1;
        // Kept longest first.
        for (Run& kept : runs) {
          if (run.last - run.first + 1 > kept.last + 1 - kept.first) std::swap(run, kept);
        }
      }
      for (int k = 0; k < kTrailRuns; ++k) {
        trail_runs[k * 128 + (lead & 0x7F)] = static_cast<Byte>(runs[k].first);
        trail_runs[(kTrailRuns + k) * 128 + (lead & 0x7F)] = static_cast<Byte>(runs[k].last);
      }
    }
  }
};

// Per code point below U+10000: the two bytes that an encoder writes for
// it (first byte lowest), or the code point itself for ASCII; 0 where the
// codec writes the character itself (or cannot). The number of bytes
// follows from the code point, not from the lookup, so that the next
// place to write is known before the lookup ends. And the same as one bit
// per code point, for the checks, which then stay in the fastest cache.
struct CodePointTable {
  // Two entries more than code points: the wide lookups read four bytes
  // per entry.
  std::unique_ptr<std::uint16_t[]> entries = table_memory<std::uint16_t>(0x10000 + 2);
  std::unique_ptr<std::uint64_t[]> bits = table_memory<std::uint64_t>(0x10000 / 64);

  // Per lead byte E0 to EF of a three-byte character: the second bytes
  // that begin and end its longest run of rows of 64 code points that are
  // all in the table (the first above the last where there is none). The
  // checks pass the characters of such rows, most of a script's letters
  // in some encodings, without looking each one up.
  Byte whole_rows_first[16] = {};
  Byte whole_rows_last[16] = {};
  bool any_whole_rows = false;

  // The rows of punctuation and kana that East Asian text uses most, where
  // the table has some but not all of them: their first two bytes and their
  // bits, which the checks then test without a lookup.
  struct Row {
    Byte lead = 0, second = 0;
    std::uint64_t bits = 0;
  };
  static constexpr char32_t kPunctuationRows[] = {0x2000, 0x3000, 0x3040, 0x3080, 0x30C0, 0xFF00};
  Row partial_rows[std::size(kPunctuationRows)];
  unsigned partial_row_count = 0;

  void set(char32_t c, std::uint16_t entry) {
    entries[c] = entry;
    if (entry != 0) bits[c / 64] |= std::uint64_t{1} << (c % 64);
  }

  // Finds the whole and the partial rows, once every entry is set.
  void find_rows() {
    for (unsigned lead = 0; lead < 16; ++lead) {
      unsigned best_first = 1, best_length = 0;
      // After E0, a second byte below A0 would make an overlong form.
      for (unsigned row = lead == 0 ? 32 : 0; row < 64;) {
        unsigned end = row;
        while (end < 64 && bits[lead * 64 + end] == ~std::uint64_t{0}) ++end;
        if (end - row > best_length) best_first = row, best_length = end - row;
        row = end + 1;
      }
      whole_rows_first[lead] = static_cast<Byte>(0x80 + best_first);
      whole_rows_last[lead] = static_cast<Byte>(0x80 + best_first + best_length - 1);
      any_whole_rows |= best_length != 0;
    }
    for (char32_t start : kPunctuationRows) {
      std::uint64_t row = bits[start / 64];
      if (row == 0 || row == ~std::uint64_t{0}) continue;
      partial_rows[partial_row_count++] = {static_cast<Byte>(0xE0 | start >> 12),
                                           static_cast<Byte>(0x80 | (start >> 6 & 0x3F)), row};
    }
  }
};

}  // namespace encship::encoding
