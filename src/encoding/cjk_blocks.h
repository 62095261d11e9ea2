// The loops shared by the multi-byte CJK codecs. Decoding reads 64 bytes
// at a time where the sequences can be found in advance (then each one is
// looked up by its first two bytes, independently of the others), and one
// sequence at a time elsewhere. Encoding looks each character up by its
// code point in one table, and leaves the rare rest to the codec.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "encoding/codec.h"
#include "platform/memory.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace encship::encoding {

// Where the byte sequences of 64 bytes start (bit i for byte i), and which
// of those starts are lead bytes of two-byte sequences.
struct SequenceStarts {
  std::uint64_t starts = 0;
  std::uint64_t leads = 0;
  bool ascii = false;  // all 64 bytes are ASCII
};

// Bit i set where byte i of the 64 from `in` on is 0x80 or above.
inline std::uint64_t high_bytes(const Byte* in) {
  std::uint64_t mask = 0;
#if defined(__x86_64__)
  for (int part = 0; part < 4; ++part) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * part));
    mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))} << (16 * part);
  }
#else
  for (int part = 0; part < 8; ++part) {
    std::uint64_t word;
    std::memcpy(&word, in + 8 * part, 8);
    // The top bit of each byte, gathered into the top byte in order.
    std::uint64_t bits = ((word & 0x8080808080808080ull) >> 7) * 0x0102040810204080ull >> 56;
    mask |= bits << (8 * part);
  }
#endif
  return mask;
}

// Given the bytes that would be lead bytes where a sequence starts, the
// bytes that are trails: in a run of such bytes that follows the start of
// a sequence, every second one is the trail of the one before it, and so
// is the byte after a run of odd length. The sum carries through the runs
// that start on odd bits, so that one expression serves both parities.
inline std::uint64_t trail_bytes(std::uint64_t lead_range) {
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ull;
  std::uint64_t follows_lead = lead_range << 1;
  std::uint64_t odd_starts = lead_range & ~kEvenBits & ~follows_lead;
  std::uint64_t even_starts = odd_starts + lead_range;
  return (kEvenBits ^ (even_starts << 1)) & follows_lead;
}

// For encodings where every byte from 0x80 up that starts a sequence leads
// a two-byte one (in valid text; the lookups find every other case):
// classifies the 64 bytes from `in` on, which start with a sequence.
inline bool high_bit_starts(const Byte* in, SequenceStarts& block) {
  std::uint64_t lead_range = high_bytes(in);
  std::uint64_t starts = ~trail_bytes(lead_range);
  block = SequenceStarts{starts, lead_range & starts, lead_range == 0};
  return true;
}

// Bit i set where byte i of the 64 from `in` on is below `low`, or is `x`
// or `y`.
inline std::uint64_t bytes_below_or_at(const Byte* in, Byte low, Byte x, Byte y) {
  std::uint64_t mask = 0;
#if defined(__x86_64__)
  const __m128i lows = _mm_set1_epi8(static_cast<char>(low));
  const __m128i xs = _mm_set1_epi8(static_cast<char>(x));
  const __m128i ys = _mm_set1_epi8(static_cast<char>(y));
  for (int part = 0; part < 4; ++part) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * part));
    __m128i at_least = _mm_cmpeq_epi8(_mm_max_epu8(v, lows), v);
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, xs), _mm_cmpeq_epi8(v, ys));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(hits)) |
                (~static_cast<unsigned>(_mm_movemask_epi8(at_least)) & 0xFFFFu);
    mask |= std::uint64_t{bits} << (16 * part);
  }
#else
  for (int k = 0; k < 64; ++k)
    if (in[k] < low || in[k] == x || in[k] == y) mask |= std::uint64_t{1} << k;
#endif
  return mask;
}

// The two bytes at `at` as one number, the first byte highest: the
// characters of one lead byte then sit side by side in the tables.
inline std::uint32_t pair_at(const Byte* at) {
  return std::uint32_t{at[0]} << 8 | std::uint32_t{at[1]};
}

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

// The PairTable of a decoder, read off its own `sequence` (see
// PairDecoder): `is_lead` names the bytes that its blocks take for lead
// bytes of two-byte sequences, the others being sequences of one byte.
template <typename Decoder, typename IsLead>
PairTable pairs_of(const Decoder& decoder, IsLead is_lead) {
  PairTable table;
  for (std::uint32_t first = 0; first < 0x100; ++first) {
    std::ptrdiff_t length = is_lead(static_cast<Byte>(first)) ? 2 : 1;
    for (std::uint32_t second = 0; second < 0x100; ++second) {
      std::uint32_t pair = first << 8 | second;
      if (first < 0x80) {
        table.set(pair, packed_utf8(first));
        continue;
      }
      const Byte bytes[2] = {static_cast<Byte>(first), static_cast<Byte>(second)};
      const Byte* in = bytes;
      char text[kDecodeStepRoom];
      char* out = text;
      if (!decoder.sequence(in, bytes + 2, out) || in != bytes + length || out - text > 3) continue;
      std::uint32_t packed = static_cast<std::uint32_t>(out - text) << 24;
      for (int k = 0; k < out - text; ++k) packed |= std::uint32_t{static_cast<Byte>(text[k])} << (8 * k);
      table.set(pair, packed);
    }
  }
  table.find_trail_runs();
  return table;
}

// The PairTable of a decoder whose blocks high_bit_starts classifies.
template <typename Decoder>
PairTable high_bit_pairs(const Decoder& decoder) {
  return pairs_of(decoder, [](Byte b) { return b >= 0x80; });
}

inline constexpr std::ptrdiff_t kSequenceBlock = 64;

// Whether the processor runs the 64-byte lookups below (AVX-512).
bool pair_lookups_wide();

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
  const bool wide = pair_lookups_wide();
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
  const bool wide = pair_lookups_wide();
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

// The number of bytes of the run of ASCII at `in`, up to 8, where 8 bytes
// can be read there.
inline std::size_t ascii_word(const Byte* in, std::uint64_t& word) {
  std::memcpy(&word, in, 8);
  static_assert(std::endian::native == std::endian::little);
  return static_cast<std::size_t>(std::countr_zero(word & 0x8080808080808080ull) >> 3);
}

// The number of leading bytes of [in, end) that are ASCII other than the
// bytes that switch states in ISO-2022 encodings (0E, 0F and escape).
inline std::size_t plain_ascii_run(const Byte* in, const Byte* end) {
  const Byte* at = in;
#if defined(__x86_64__)
  const __m128i so = _mm_set1_epi8(0x0E);
  const __m128i si = _mm_set1_epi8(0x0F);
  const __m128i escape = _mm_set1_epi8(0x1B);
  while (end - at >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, so), _mm_cmpeq_epi8(v, si)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, escape), v));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return static_cast<std::size_t>(at - in) + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  while (at < end && *at < 0x80 && *at != 0x0E && *at != 0x0F && *at != 0x1B) ++at;
  return static_cast<std::size_t>(at - in);
}

// The number of leading bytes of [in, end) from 21 to 7E, the bytes of
// two-byte characters in ISO-2022 encodings.
inline std::size_t graphic_run(const Byte* in, const Byte* end) {
  const Byte* at = in;
#if defined(__x86_64__)
  const __m128i below = _mm_set1_epi8(0x21);
  const __m128i above = _mm_set1_epi8(0x7E);
  while (end - at >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Signed: the bytes from 0x80 on are below 0x21.
    __m128i stops = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpgt_epi8(v, above));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return static_cast<std::size_t>(at - in) + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  while (at < end && *at >= 0x21 && *at <= 0x7E) ++at;
  return static_cast<std::size_t>(at - in);
}

// The decoder of a CJK encoding in which the bytes below 0x80 are ASCII:
// blocks where they can be read whole, `Derived::sequence` for every
// other sequence. `Derived` gives `pairs()` (its PairTable), `classify`
// (for decode_pair_blocks) and `sequence(in, in_end, out)`, which reads one
// sequence at a byte from 0x80 on (or returns false) like AsciiDecoder's.
template <typename Derived>
class PairDecoder : public Decoder {
 public:
  using Decoder::decode;

  bool decode(const Byte*& in, const Byte* stop, const Byte* in_end, char*& out,
              char* out_end) final {
    Derived& self = static_cast<Derived&>(*this);
    const PairTable& table = self.pairs();
    const Byte* i = in;
    char* o = out;
    bool ok = true;
    for (;;) {
      decode_pair_blocks(i, stop, in_end, o, out_end, table, Derived::classify);
      // A stretch one sequence at a time, then the blocks again.
      const Byte* until = i + std::min(stop - i, kStretch);
      while (i < until && out_end - o >= static_cast<std::ptrdiff_t>(kDecodeStepRoom)) {
        if (*i < 0x80) {
          std::uint64_t word;
          if (in_end - i >= 8) {
            std::size_t count = ascii_word(i, word);
            std::memcpy(o, &word, 8);  // the room holds eight bytes
            i += count;
            o += count;
          } else {
            *o++ = static_cast<char>(*i++);
          }
        } else if (!self.sequence(i, in_end, o)) {
          ok = false;
          break;
        }
      }
      if (!ok || i >= stop || out_end - o < static_cast<std::ptrdiff_t>(kDecodeStepRoom)) break;
    }
    in = i;
    out = o;
    return ok;
  }

  bool check(const Byte*& in, const Byte* stop, const Byte* in_end) final {
    Derived& self = static_cast<Derived&>(*this);
    const PairTable& table = self.pairs();
    const Byte* i = in;
    bool ok = true;
    while (ok) {
      if constexpr (requires(const Byte* at, std::uint64_t leads) { Derived::pairs_of_shape(at, leads); }) {
        check_shaped_blocks(i, stop, in_end, Derived::classify, Derived::pairs_of_shape);
      } else {
        check_pair_blocks(i, stop, in_end, table, Derived::classify);
      }
      const Byte* until = i + std::min(stop - i, kStretch);
      while (i < until) {
        if (*i < 0x80) {
          std::uint64_t word;
          i += in_end - i >= 8 ? ascii_word(i, word) : 1;
          continue;
        }
        char scratch[kDecodeStepRoom];
        char* o = scratch;
        if (!self.sequence(i, in_end, o)) {
          ok = false;
          break;
        }
      }
      if (i >= stop) break;
    }
    in = i;
    return ok;
  }

 private:
  static constexpr std::ptrdiff_t kStretch = 2 * kSequenceBlock;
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

// The table of an encoder in which ASCII stands for itself and whose
// `character(c, out)` writes any other code point or returns false; of
// these, only the code points `candidate` names are tried.
template <typename Encoder, typename Candidate>
CodePointTable code_point_table_of(const Encoder& encoder, Candidate candidate) {
  CodePointTable table;
  for (char32_t c = 1; c < 0x80; ++c) table.set(c, static_cast<std::uint16_t>(c));
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if ((c >= 0xD800 && c < 0xE000) || !candidate(c)) continue;
    char bytes[kEncodeTailRoom];
    char* end = bytes;
    if (!encoder.character(c, end) || end - bytes != 2) continue;
    table.set(c, static_cast<std::uint16_t>(static_cast<Byte>(bytes[0]) | static_cast<Byte>(bytes[1]) << 8));
  }
  table.find_rows();
  return table;
}

// Valid UTF-8 text through a CodePointTable, 32 bytes at a time as long as
// every character in them is in the table; stops at the start of a
// character. Needs two bytes of output room per byte of text, and eight
// more.
void encode_table_blocks(const Byte*& in, const Byte* end, char*& out, const std::uint16_t* table);

// Like encode_table_blocks, writing nothing: looks the characters up in
// the table's bits, where their rows are not whole.
void check_table_blocks(const Byte*& in, const Byte* end, const CodePointTable& table);

// The encoder of a CJK encoding in which ASCII stands for itself: most
// characters from the table of `Derived::code_points()`, the others from
// `Derived::character(c, out)`, which writes one or returns false.
template <typename Derived>
class PairEncoder : public Encoder {
 public:
  std::size_t max_growth() const override { return 2; }

  bool encode(std::string_view text, ByteBuffer& buffer) final {
    char* out = buffer.end();
    bool ok = run<true>(text, out);
    buffer.commit(out);
    return ok;
  }

  bool check(std::string_view text) final {
    // Where a single character is all that fails, finding it is enough.
    if constexpr (requires(const Derived& self) { self.only_unencodable(); }) {
      if (auto only = static_cast<const Derived&>(*this).only_unencodable())
        return text.find(*only) == std::string_view::npos;
    }
    char scratch[kEncodeTailRoom];
    char* out = scratch;
    return run<false>(text, out);
  }

 private:
  // Encodes the text, or with kWrite false only finds whether it can be
  // (`out` then names scratch room for one character).
  template <bool kWrite>
  bool run(std::string_view text, char*& out) const {
    const Derived& self = static_cast<const Derived&>(*this);
    const CodePointTable& code_points = self.code_points();
    const std::uint16_t* table = code_points.entries.get();
    auto i = reinterpret_cast<const Byte*>(text.data());
    const Byte* end = i + text.size();
    char* o = out;
    bool ok = true;
    while (ok && i < end) {
      if constexpr (kWrite) {
        encode_table_blocks(i, end, o, table);
      } else {
        check_table_blocks(i, end, code_points);
      }
      // A stretch one character at a time, then the blocks again.
      const Byte* until = i + std::min<std::ptrdiff_t>(end - i, 32);
      while (i < until) {
        Byte b = *i;
        if (b < 0x80) {
          if constexpr (kWrite) *o++ = static_cast<char>(b);
          ++i;
          continue;
        }
        std::uint16_t entry = 0;
        std::size_t length = 0;
        if (b < 0xE0) {
          entry = table[(b & 0x1Fu) << 6 | (i[1] & 0x3Fu)];
          length = 2;
        } else if (b < 0xF0) {
          entry = table[(b & 0x0Fu) << 12 | (i[1] & 0x3Fu) << 6 | (i[2] & 0x3Fu)];
          length = 3;
        }
        if (entry != 0) {
          if constexpr (kWrite) {
            std::memcpy(o, &entry, 2);
            o += 2;
          }
          i += length;
          continue;
        }
        auto at = reinterpret_cast<const char*>(i);
        char32_t c = take_utf8(at);
        i = reinterpret_cast<const Byte*>(at);
        if constexpr (!kWrite) o = out;
        if (!self.character(c, o)) {
          ok = false;
          break;
        }
      }
    }
    if constexpr (kWrite) out = o;
    return ok;
  }
};

}  // namespace encship::encoding
