// Each block of 16 bytes is classified with a few vector comparisons; where
// it qualifies, every byte position gives its output (one byte or unit, or
// two), and a shuffle from a table indexed by the positions' kinds moves
// the results together. Shift_JIS blocks of 64 bytes are only classified:
// the decoder looks the characters up itself.
#include "encoding/vector/avx2_blocks.h"
#include "encoding/vector/cpu.h"
#include "encoding/vector/sequence_starts.h"  // trail_bytes

#include <array>
#include <bit>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace encship::encoding {

#if defined(__x86_64__)

namespace {

// Per mask of 8 byte positions: the positions whose bit is set, in order,
// then "none" (0x80, which a shuffle turns into a zero byte).
constexpr std::array<std::array<Byte, 16>, 256> make_keep_bytes() {
  std::array<std::array<Byte, 16>, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (mask & (1u << i)) table[mask][at++] = static_cast<Byte>(i);
    while (at < 16) table[mask][at++] = 0x80;
  }
  return table;
}

// Per mask of 8 two-byte units: the units whose bit is set, in order.
constexpr std::array<std::array<Byte, 16>, 256> make_keep_units() {
  std::array<std::array<Byte, 16>, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (mask & (1u << i)) {
        table[mask][at++] = static_cast<Byte>(2 * i);
        table[mask][at++] = static_cast<Byte>(2 * i + 1);
      }
    }
    while (at < 16) table[mask][at++] = 0x80;
  }
  return table;
}

// Per mask of 8 units: the first byte of every unit, and the second one
// too where the mask's bit is set.
constexpr std::array<std::array<Byte, 16>, 256> make_unit_bytes() {
  std::array<std::array<Byte, 16>, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      table[mask][at++] = static_cast<Byte>(2 * i);
      if (mask & (1u << i)) table[mask][at++] = static_cast<Byte>(2 * i + 1);
    }
    while (at < 16) table[mask][at++] = 0x80;
  }
  return table;
}

alignas(16) constexpr auto kKeepBytes = make_keep_bytes();
alignas(16) constexpr auto kKeepUnits = make_keep_units();
alignas(16) constexpr auto kUnitBytes = make_unit_bytes();

ENCSHIP_TARGET_AVX2 inline __m128i table_row(const std::array<std::array<Byte, 16>, 256>& table,
                                             unsigned mask) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(table[mask].data()));
}

ENCSHIP_TARGET_AVX2 inline __m128i splat(unsigned byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}

// Unsigned byte comparisons, all ones where true.
ENCSHIP_TARGET_AVX2 inline __m128i at_least(__m128i a, __m128i b) {
  return _mm_cmpeq_epi8(_mm_max_epu8(a, b), a);
}
ENCSHIP_TARGET_AVX2 inline __m128i at_most(__m128i a, __m128i b) {
  return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a);
}

ENCSHIP_TARGET_AVX2 inline unsigned mask_of(__m128i bytes) {
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

ENCSHIP_TARGET_AVX2 inline __m128i continuation_bytes(__m128i v) {
  return _mm_cmpeq_epi8(_mm_and_si128(v, splat(0xC0)), splat(0x80));
}

ENCSHIP_TARGET_AVX2 inline __m128i ascii_bytes(__m128i v) {
  return _mm_cmpgt_epi8(v, _mm_set1_epi8(-1));
}

// After the blocks, `in` may point at the second byte of a character that
// the last block wrote.
inline void to_character_start(const Byte*& in, const Byte* end) {
  if (in < end && (*in & 0xC0) == 0x80) ++in;
}

ENCSHIP_TARGET_AVX2 void decode_letters(const Byte*& in, const Byte* end, char*& out, char* out_end,
                                        const LetterRange& range) {
  const __m128i first_byte = splat(range.byte);
  const __m128i last_offset = splat(static_cast<unsigned>(range.size - 1));
  const __m256i to_code_point = _mm256_set1_epi16(static_cast<short>(range.first - range.byte));
  while (end - in >= 16 && out_end - out >= 32) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i ascii = ascii_bytes(v);
    __m128i letter = at_most(_mm_sub_epi8(v, first_byte), last_offset);
    if (mask_of(_mm_or_si128(ascii, letter)) != 0xFFFF) break;
    // Each byte as a unit of its UTF-8: the byte itself, or the two bytes
    // of its letter (first byte lowest).
    __m256i wide = _mm256_cvtepu8_epi16(v);
    __m256i c = _mm256_add_epi16(wide, to_code_point);
    __m256i lead = _mm256_or_si256(_mm256_srli_epi16(c, 6), _mm256_set1_epi16(0xC0));
    __m256i trail =
        _mm256_or_si256(_mm256_and_si256(c, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80));
    __m256i pair = _mm256_or_si256(lead, _mm256_slli_epi16(trail, 8));
    __m256i units = _mm256_blendv_epi8(pair, wide, _mm256_cvtepi8_epi16(ascii));
    unsigned letters = ~mask_of(ascii) & 0xFFFF;
    unsigned low = letters & 0xFF;
    unsigned high = letters >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm256_castsi256_si128(units), table_row(kUnitBytes, low)));
    out += 8 + std::popcount(low);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(_mm256_extracti128_si256(units, 1), table_row(kUnitBytes, high)));
    out += 8 + std::popcount(high);
    in += 16;
  }
}

ENCSHIP_TARGET_AVX2 void encode_letters(const Byte*& in, const Byte* end, char*& out,
                                        const LetterRange& range) {
  // The range as pairs of UTF-8 bytes, from (first_lead, first_trail) to
  // (last_lead, last_trail).
  const char32_t last = range.first + static_cast<char32_t>(range.size) - 1;
  const __m128i first_lead = splat(0xC0 | (range.first >> 6));
  const __m128i first_trail = splat(0x80 | (range.first & 0x3F));
  const __m128i last_lead = splat(0xC0 | (last >> 6));
  const __m128i last_trail = splat(0x80 | (last & 0x3F));
  // The low eight bits of a letter's code point, plus this, give its byte.
  const __m128i to_byte = splat((range.byte - range.first) & 0xFF);
  while (end - in >= 17) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
    __m128i ascii = ascii_bytes(v);
    __m128i trail = continuation_bytes(v);
    __m128i on_first = _mm_cmpeq_epi8(v, first_lead);
    __m128i on_last = _mm_cmpeq_epi8(v, last_lead);
    __m128i from_first = _mm_or_si128(_mm_andnot_si128(on_first, at_least(v, first_lead)),
                                      _mm_and_si128(on_first, at_least(next, first_trail)));
    __m128i to_last = _mm_or_si128(_mm_andnot_si128(on_last, at_most(v, last_lead)),
                                   _mm_and_si128(on_last, at_most(next, last_trail)));
    __m128i letter = _mm_and_si128(from_first, to_last);
    if (mask_of(_mm_or_si128(_mm_or_si128(ascii, trail), letter)) != 0xFFFF) break;
    // Bits 6 and 7 from the lead (the shift carries nothing into them from
    // the byte before), bits 0 to 5 from the trail.
    __m128i low_bits = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 6), splat(0xC0)),
                                    _mm_and_si128(next, splat(0x3F)));
    __m128i bytes = _mm_blendv_epi8(_mm_add_epi8(low_bits, to_byte), v, ascii);
    unsigned keep = ~mask_of(trail) & 0xFFFF;
    unsigned low = keep & 0xFF;
    unsigned high = keep >> 8;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(bytes, table_row(kKeepBytes, low)));
    out += std::popcount(low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_srli_si128(bytes, 8), table_row(kKeepBytes, high)));
    out += std::popcount(high);
    in += 16;
  }
  to_character_start(in, end);
}

ENCSHIP_TARGET_AVX2 void encode_utf16(const Byte*& in, const Byte* end, char*& out,
                                      bool big_endian) {
  while (end - in >= 17) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    // Characters of three or four bytes are left to the caller.
    if (mask_of(at_most(v, splat(0xDF))) != 0xFFFF) break;
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
    __m256i wide = _mm256_cvtepu8_epi16(v);
    __m256i c =
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(wide, _mm256_set1_epi16(0x1F)), 6),
                        _mm256_and_si256(_mm256_cvtepu8_epi16(next), _mm256_set1_epi16(0x3F)));
    __m256i units = _mm256_blendv_epi8(c, wide, _mm256_cvtepi8_epi16(ascii_bytes(v)));
    if (big_endian)
      units = _mm256_or_si256(_mm256_slli_epi16(units, 8), _mm256_srli_epi16(units, 8));
    unsigned keep = ~mask_of(continuation_bytes(v)) & 0xFFFF;
    unsigned low = keep & 0xFF;
    unsigned high = keep >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm256_castsi256_si128(units), table_row(kKeepUnits, low)));
    out += 2 * std::popcount(low);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(_mm256_extracti128_si256(units, 1), table_row(kKeepUnits, high)));
    out += 2 * std::popcount(high);
    in += 16;
  }
  to_character_start(in, end);
}

ENCSHIP_TARGET_AVX2 inline std::uint64_t mask_of(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// The classes of Shift_JIS bytes, as bits that a lookup by the high half
// of a byte and one by its low half both hold: lead bytes 81-9F and E0-FC,
// single bytes 00-80 and A1-DF.
constexpr Byte kLeadRow = 1 << 0;    // 90-9F, E0-EF
constexpr Byte kLead8 = 1 << 1;      // 81-8F
constexpr Byte kLeadF = 1 << 2;      // F0-FC
constexpr Byte kSingleRow = 1 << 3;  // 00-7F, B0-DF
constexpr Byte kSingle80 = 1 << 4;   // 80
constexpr Byte kSingleA = 1 << 5;    // A1-AF
constexpr Byte kLeads = kLeadRow | kLead8 | kLeadF;
constexpr Byte kSingles = kSingleRow | kSingle80 | kSingleA;

ENCSHIP_TARGET_AVX2 inline __m256i shift_jis_classes(__m256i v) {
  static const Byte by_high[16] = {kSingleRow,         kSingleRow, kSingleRow, kSingleRow,
                                   kSingleRow,         kSingleRow, kSingleRow, kSingleRow,
                                   kLead8 | kSingle80, kLeadRow,   kSingleA,   kSingleRow,
                                   kSingleRow,         kSingleRow, kLeadRow,   kLeadF};
  static const Byte by_low[16] = {kLeadRow | kLeadF | kSingleRow | kSingle80,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kLeadF | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kSingleRow | kSingleA,
                                  kLeadRow | kLead8 | kSingleRow | kSingleA};
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i high =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(by_high)));
  __m256i low =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(by_low)));
  return _mm256_and_si256(
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)),
      _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)));
}

// The bytes of 64 whose classes hold none of `bits`.
ENCSHIP_TARGET_AVX2 inline std::uint64_t none_of(__m256i low, __m256i high, Byte bits) {
  const __m256i mask = _mm256_set1_epi8(static_cast<char>(bits));
  const __m256i zero = _mm256_setzero_si256();
  return mask_of(_mm256_cmpeq_epi8(_mm256_and_si256(low, mask), zero),
                 _mm256_cmpeq_epi8(_mm256_and_si256(high, mask), zero));
}

ENCSHIP_TARGET_AVX2 bool classify_shift_jis(const Byte* in, ShiftJisBlock& block) {
  __m256i low = shift_jis_classes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
  __m256i high = shift_jis_classes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32)));
  std::uint64_t lead_range = ~none_of(low, high, kLeads);
  std::uint64_t starts = ~trail_bytes(lead_range);
  if ((starts & ~lead_range & none_of(low, high, kSingles)) != 0) return false;
  block = ShiftJisBlock{starts, lead_range & starts};
  return true;
}

}  // namespace

void decode_letter_blocks(const Byte*& in, const Byte* end, char*& out, char* out_end,
                          const LetterRange& range) {
  if (range.size != 0 && vector_level_usable(VectorLevel::Avx2))
    decode_letters(in, end, out, out_end, range);
}

void encode_letter_blocks(const char*& in, const char* end, char*& out, const LetterRange& range) {
  if (range.size == 0 || !vector_level_usable(VectorLevel::Avx2)) return;
  auto bytes = reinterpret_cast<const Byte*>(in);
  encode_letters(bytes, reinterpret_cast<const Byte*>(end), out, range);
  in = reinterpret_cast<const char*>(bytes);
}

void encode_utf16_blocks(const char*& in, const char* end, char*& out, bool big_endian) {
  if (!vector_level_usable(VectorLevel::Avx2)) return;
  auto bytes = reinterpret_cast<const Byte*>(in);
  encode_utf16(bytes, reinterpret_cast<const Byte*>(end), out, big_endian);
  in = reinterpret_cast<const char*>(bytes);
}

bool shift_jis_block(const Byte* in, ShiftJisBlock& block) {
  return vector_level_usable(VectorLevel::Avx2) && classify_shift_jis(in, block);
}

#else

bool shift_jis_block(const Byte*, ShiftJisBlock&) { return false; }
void decode_letter_blocks(const Byte*&, const Byte*, char*&, char*, const LetterRange&) {}
void encode_letter_blocks(const char*&, const char*, char*&, const LetterRange&) {}
void encode_utf16_blocks(const char*&, const char*, char*&, bool) {}

#endif

}  // namespace encship::encoding
