#include "encoding/vector/cjk_blocks.h"
#include "encoding/vector/avx512_blocks.h"  // past_character_taken
#include "encoding/vector/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>

// g++ 12 takes the deliberately undefined start values inside the AVX-512
// intrinsics for uninitialised variables.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace encship::encoding {

#if defined(__x86_64__)

namespace {

// The code point of the character of `length` bytes (1 to 3) whose bytes
// are `word`, first byte lowest.
ENCSHIP_TARGET_AVX2 inline std::uint32_t code_point_of(std::uint32_t word, unsigned length) {
  static constexpr std::uint32_t kBits[5] = {0, 0x7F, 0x1F3F, 0x0F3F3F, 0};
  return _pext_u32(__builtin_bswap32(word) >> (32 - 8 * length), kBits[length]);
}

// The characters that start in the 32 bytes at `in`: bit i for byte i.
ENCSHIP_TARGET_AVX2 inline std::uint32_t character_starts(__m256i v) {
  // Every byte but a continuation byte (0x80 to 0xBF, -128 to -65).
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-65))));
}

// The length of the character whose first byte is the low byte of `word`.
ENCSHIP_TARGET_AVX2 inline unsigned character_length(std::uint32_t word) {
  unsigned ones = static_cast<unsigned>(std::countl_one(word << 24));
  return ones + (ones == 0);
}

// Bit i set where byte i of `v` leads a character of three bytes
// (E0 to EF), and where it leads one of another length beyond ASCII.
ENCSHIP_TARGET_AVX2 inline std::uint32_t three_byte_leads(__m256i v) {
  __m256i top = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xF0)));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(top, _mm256_set1_epi8(static_cast<char>(0xE0)))));
}

// Half of the 32 bytes, as 16-bit numbers.
ENCSHIP_TARGET_AVX2 inline __m256i widen(__m256i bytes, int half) {
  return _mm256_cvtepu8_epi16(half == 0 ? _mm256_castsi256_si128(bytes)
                                        : _mm256_extracti128_si256(bytes, 1));
}

// Per byte of the 32 at `in` (whose first byte is `v`): the code point of
// the character starting there, if it is ASCII or three bytes long.
ENCSHIP_TARGET_AVX2 inline void three_byte_code_points(const Byte* in, __m256i v,
                                                       std::uint16_t (&code_points)[32]) {
  __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
  __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2));
  const __m256i low4 = _mm256_set1_epi16(0x0F);
  const __m256i low6 = _mm256_set1_epi16(0x3F);
  const __m256i ascii_end = _mm256_set1_epi16(0x80);
  for (int half = 0; half < 2; ++half) {
    __m256i b0 = widen(v, half);
    __m256i c = _mm256_or_si256(
        _mm256_slli_epi16(_mm256_and_si256(b0, low4), 12),
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(widen(second, half), low6), 6),
                        _mm256_and_si256(widen(third, half), low6)));
    __m256i ascii = _mm256_cmpgt_epi16(ascii_end, b0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(code_points + 16 * half),
                        _mm256_blendv_epi8(c, b0, ascii));
  }
}

ENCSHIP_TARGET_AVX2 void encode_blocks(const Byte*& in, const Byte* end, char*& out,
                                       const std::uint16_t* table) {
  const Byte* i = in;
  char* o = out;
  while (end - i >= 32 + 3) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i));
    auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    if (high == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
      i += 32;
      o += 32;
      continue;
    }
    std::uint32_t starts = character_starts(v);
    std::uint32_t threes = three_byte_leads(v);
    char* w = o;
    std::uint32_t missing = 0;
    if ((starts & high) == threes) {
      // Only ASCII and characters of three bytes, the common case of CJK
      // text: no lengths to find, the code points all made at once.
      std::uint16_t code_points[32];
      three_byte_code_points(i, v, code_points);
      for (; starts != 0; starts &= starts - 1) {
        std::uint32_t c = code_points[std::countr_zero(starts)];
        std::uint32_t entry = table[c];
        missing |= entry - 1;
        std::memcpy(w, &entry, 2);
        w += 1 + (c >= 0x80);
      }
      if ((missing >> 31) != 0) break;
      unsigned last = 31 - static_cast<unsigned>(std::countl_zero(character_starts(v)));
      i += last + 1 + 2 * (threes >> last & 1);
      o = w;
      continue;
    }
    const Byte* after = i;
    for (; starts != 0; starts &= starts - 1) {
      const Byte* at = i + std::countr_zero(starts);
      std::uint32_t word;
      std::memcpy(&word, at, 4);
      unsigned length = character_length(word);
      // Four-byte characters are left to the codec: U+D800 is in no table.
      std::uint32_t c = length == 4 ? 0xD800 : code_point_of(word, length);
      std::uint32_t entry = table[c];
      missing |= entry - 1;
      std::memcpy(w, &entry, 2);
      w += 1 + (c >= 0x80);
      after = at + length;
    }
    if ((missing >> 31) != 0) break;
    i = after;
    o = w;
  }
  in = i;
  out = o;
}

ENCSHIP_TARGET_AVX2 void check_blocks(const Byte*& in, const Byte* end, const std::uint64_t* bits) {
  const Byte* i = in;
  while (end - i >= 32 + 3) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i));
    auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    if (high == 0) {
      i += 32;
      continue;
    }
    // ASCII is always encoded: only the other characters are looked up.
    std::uint32_t starts = character_starts(v);
    std::uint32_t others = starts & high;
    std::uint32_t threes = three_byte_leads(v);
    unsigned last = 31 - static_cast<unsigned>(std::countl_zero(starts));
    std::uint64_t ok = 1;
    if (others == threes) {
      std::uint16_t code_points[32];
      three_byte_code_points(i, v, code_points);
      for (; others != 0; others &= others - 1) {
        std::uint32_t c = code_points[std::countr_zero(others)];
        ok &= bits[c / 64] >> (c % 64);
      }
      if (ok == 0) break;
      i += last + 1 + 2 * (threes >> last & 1);
      continue;
    }
    for (; others != 0; others &= others - 1) {
      std::uint32_t word;
      std::memcpy(&word, i + std::countr_zero(others), 4);
      unsigned length = character_length(word);
      std::uint32_t c = length == 4 ? 0xD800 : code_point_of(word, length);
      ok &= bits[c / 64] >> (c % 64);
    }
    if (ok == 0) break;
    std::uint32_t word;
    std::memcpy(&word, i + last, 4);
    i += last + character_length(word);
  }
  in = i;
}

// The lanes of the first `count` of 16 numbers.
inline __mmask16 first_lanes(unsigned count) {
  return count >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << count) - 1);
}

// The next 16 of the bytes in `v` as 32-bit numbers; `v` moves on by 16.
ENCSHIP_TARGET_AVX512 inline __m512i take_16(__m512i& v) {
  __m512i numbers = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(v));
  v = _mm512_alignr_epi32(_mm512_setzero_si512(), v, 4);
  return numbers;
}

// Of 16 lanes each holding a character's bytes from the lowest on, the
// bytes that are its own: the first `lengths` of each lane, where every
// byte of a lane holds that lane's length.
ENCSHIP_TARGET_AVX512 inline __mmask64 leading_bytes(__m512i lengths) {
  return _mm512_cmplt_epu8_mask(_mm512_set1_epi32(0x03020100), lengths);
}

// Writes the bytes of the 16 lanes that `keep` names, one after another;
// all 64 bytes are stored.
ENCSHIP_TARGET_AVX512 inline char* put_kept(char* out, __m512i lanes, __mmask64 keep) {
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, lanes));
  return out + std::popcount(keep);
}

// The lookups are gathered 16 at a time: the written bytes depend on them,
// and one at a time they would wait on each other through the position.
ENCSHIP_TARGET_AVX512 char* decode_pairs(const Byte* at, std::uint64_t starts,
                                         const std::uint32_t* by_pair, char* out) {
  __m512i firsts = _mm512_maskz_compress_epi8(starts, _mm512_loadu_si512(at));
  __m512i seconds = _mm512_maskz_compress_epi8(starts, _mm512_loadu_si512(at + 1));
  // The length of each packed form, its top byte, into every byte of its lane.
  const __m512i top_byte = _mm512_set4_epi32(0x0F0F0F0F, 0x0B0B0B0B, 0x07070707, 0x03030303);
  auto count = static_cast<unsigned>(std::popcount(starts));
  for (unsigned done = 0; done < count; done += 16) {
    __mmask16 lanes = first_lanes(count - done);
    __m512i pairs = _mm512_or_si512(_mm512_slli_epi32(take_16(firsts), 8), take_16(seconds));
    __m512i packed = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, pairs, by_pair, 4);
    if (_mm512_mask_testn_epi32_mask(lanes, packed, packed) != 0) return nullptr;
    out = put_kept(out, packed, leading_bytes(_mm512_shuffle_epi8(packed, top_byte)));
  }
  return out;
}

ENCSHIP_TARGET_AVX512 bool pairs_mapped(const Byte* at, std::uint64_t leads,
                                        const PairTable& table) {
  __m512i firsts = _mm512_maskz_compress_epi8(leads, _mm512_loadu_si512(at));
  __m512i seconds = _mm512_maskz_compress_epi8(leads, _mm512_loadu_si512(at + 1));
  auto count = static_cast<unsigned>(std::popcount(leads));
  // Most text keeps to the runs of trail bytes of its lead bytes: a
  // lookup of each lead byte's runs in registers, none in memory.
  const Byte* runs = table.trail_runs.get();
  __mmask64 inside = 0;
  for (int k = 0; k < PairTable::kTrailRuns; ++k) {
    const Byte* firsts_of_run = runs + k * 128;
    const Byte* lasts_of_run = runs + (PairTable::kTrailRuns + k) * 128;
    __m512i first = _mm512_permutex2var_epi8(_mm512_loadu_si512(firsts_of_run), firsts,
                                             _mm512_loadu_si512(firsts_of_run + 64));
    __m512i last = _mm512_permutex2var_epi8(_mm512_loadu_si512(lasts_of_run), firsts,
                                            _mm512_loadu_si512(lasts_of_run + 64));
    inside |= _mm512_cmpge_epu8_mask(seconds, first) & _mm512_cmple_epu8_mask(seconds, last);
  }
  inside &= _mm512_movepi8_mask(firsts);  // the runs are of lead bytes from 0x80 up
  const __mmask64 all = count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
  if ((all & ~inside) == 0) return true;
  const std::uint64_t* mapped = table.mapped.get();
  for (unsigned done = 0; done < count; done += 16) {
    __mmask16 lanes = first_lanes(count - done);
    __m512i pairs = _mm512_or_si512(_mm512_slli_epi32(take_16(firsts), 8), take_16(seconds));
    // One bit per pair: the 32-bit word holding it, then the bit.
    __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes,
                                                _mm512_srli_epi32(pairs, 5), mapped, 4);
    __m512i bits = _mm512_srlv_epi32(words, _mm512_and_si512(pairs, _mm512_set1_epi32(31)));
    if (_mm512_mask_test_epi32_mask(lanes, bits, _mm512_set1_epi32(1)) != lanes) return false;
  }
  return true;
}

// The code points of the next 16 characters whose first bytes, second and
// third bytes are in `first`, `second` and `third` (ASCII, or two or three
// bytes long); they move on by 16. `ascii` gets the lanes of ASCII.
ENCSHIP_TARGET_AVX512 inline __m512i take_code_points(__m512i& first, __m512i& second,
                                                      __m512i& third, __mmask16& ascii) {
  __m512i b0 = take_16(first);
  __m512i b1 = _mm512_and_si512(take_16(second), _mm512_set1_epi32(0x3F));
  __m512i b2 = _mm512_and_si512(take_16(third), _mm512_set1_epi32(0x3F));
  __m512i two =
      _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x1F)), 6), b1);
  __m512i three =
      _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x0F)), 12),
                      _mm512_or_si512(_mm512_slli_epi32(b1, 6), b2));
  ascii = _mm512_cmplt_epu32_mask(b0, _mm512_set1_epi32(0x80));
  __mmask16 threes = _mm512_cmpge_epu32_mask(b0, _mm512_set1_epi32(0xE0));
  return _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(two, threes, three), ascii, b0);
}

// The first bytes of the characters in the 64 bytes `v`, if none of them
// is four bytes long.
ENCSHIP_TARGET_AVX512 inline bool character_starts_wide(__m512i v, std::uint64_t& starts) {
  // Every byte but a continuation byte (0x80 to 0xBF, -128 to -65).
  starts = _mm512_cmpgt_epi8_mask(v, _mm512_set1_epi8(-65));
  return (_mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF0))) & starts) == 0;
}

ENCSHIP_TARGET_AVX512 void encode_blocks_wide(const Byte*& in, const Byte* end, char*& out,
                                              const std::uint16_t* table) {
  const Byte* i = in;
  char* o = out;
  while (end - i >= 64 + 3) {
    __m512i v = _mm512_loadu_si512(i);
    if (_mm512_movepi8_mask(v) == 0) {
      _mm512_storeu_si512(o, v);
      i += 64;
      o += 64;
      continue;
    }
    std::uint64_t starts;
    if (!character_starts_wide(v, starts)) break;
    __m512i first = _mm512_maskz_compress_epi8(starts, v);
    __m512i second = _mm512_maskz_compress_epi8(starts, _mm512_loadu_si512(i + 1));
    __m512i third = _mm512_maskz_compress_epi8(starts, _mm512_loadu_si512(i + 2));
    auto count = static_cast<unsigned>(std::popcount(starts));
    char* w = o;
    bool missing = false;
    for (unsigned done = 0; done < count; done += 16) {
      __mmask16 lanes = first_lanes(count - done);
      __mmask16 ascii;
      __m512i c = take_code_points(first, second, third, ascii);
      // Four bytes from each entry: the two of the entry are the low ones.
      __m512i entries =
          _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, c, table, 2),
                           _mm512_set1_epi32(0xFFFF));
      if (_mm512_mask_testn_epi32_mask(lanes, entries, entries) != 0) {
        missing = true;
        break;
      }
      __m512i lengths =
          _mm512_maskz_mov_epi32(lanes, _mm512_mask_mov_epi32(_mm512_set1_epi32(0x02020202), ascii,
                                                              _mm512_set1_epi32(0x01010101)));
      w = put_kept(w, entries, leading_bytes(lengths));
    }
    if (missing) break;
    i += 64;
    o = w;
  }
  in = past_character_taken(i);
  out = o;
}

// The check needs one instruction more than the other 64-byte loops.
template <bool kWholeRows>
ENCSHIP_TARGET_AVX512_BITALG void check_blocks_wide(const Byte*& in, const Byte* end,
                                                    const CodePointTable& table) {
  const std::uint64_t* bits = table.bits.get();
  const __m512i rows_first = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.whole_rows_first)));
  const __m512i rows_last = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.whole_rows_last)));
  const Byte* i = in;
  while (end - i >= 64 + 3) {
    __m512i v = _mm512_loadu_si512(i);
    std::uint64_t high = _mm512_movepi8_mask(v);
    if (high == 0) {
      i += 64;
      continue;
    }
    std::uint64_t starts;
    if (!character_starts_wide(v, starts)) break;
    // ASCII is always encoded: only the other characters are looked up.
    std::uint64_t others = starts & high;
    __m512i next = _mm512_loadu_si512(i + 1);
    __m512i last = _mm512_loadu_si512(i + 2);
    if constexpr (kWholeRows) {
      // So are the characters of whole rows, and those that the bits of
      // the punctuation rows name: in a script that keeps to whole rows,
      // most blocks need no lookup at all.
      __m512i lead_low = _mm512_and_si512(v, _mm512_set1_epi8(0x0F));
      const __m512i top = _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xF0)));
      __mmask64 threes = _mm512_cmpeq_epi8_mask(top, _mm512_set1_epi8(static_cast<char>(0xE0)));
      others &= ~(threes & _mm512_cmpge_epu8_mask(next, _mm512_shuffle_epi8(rows_first, lead_low)) &
                  _mm512_cmple_epu8_mask(next, _mm512_shuffle_epi8(rows_last, lead_low)));
      for (unsigned k = 0; k < table.partial_row_count; ++k) {
        const CodePointTable::Row& row = table.partial_rows[k];
        __mmask64 in_row = _mm512_mask_cmpeq_epi8_mask(
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(row.lead))), next,
            _mm512_set1_epi8(static_cast<char>(row.second)));
        // Per byte, the bit of the row that its third byte picks.
        __m512i row_bits = _mm512_set1_epi64(static_cast<long long>(row.bits));
        others &= ~(in_row & _mm512_bitshuffle_epi64_mask(row_bits, last));
      }
      if (others == 0) {
        i += 64;
        continue;
      }
    }
    __m512i first = _mm512_maskz_compress_epi8(others, v);
    __m512i second = _mm512_maskz_compress_epi8(others, next);
    __m512i third = _mm512_maskz_compress_epi8(others, last);
    auto count = static_cast<unsigned>(std::popcount(others));
    // Bits looked up one at a time: quicker here than gathered.
    std::uint64_t ok = 1;
    for (unsigned done = 0; done < count; done += 16) {
      __mmask16 ascii;
      alignas(64) std::uint32_t code_points[16];
      _mm512_store_si512(code_points, take_code_points(first, second, third, ascii));
      for (unsigned k = 0; k < std::min(count - done, 16u); ++k)
        ok &= bits[code_points[k] / 64] >> (code_points[k] % 64);
    }
    if (ok == 0) break;
    i += 64;
  }
  in = past_character_taken(i);
}

}  // namespace

char* decode_pairs_wide(const Byte* at, std::uint64_t starts, const std::uint32_t* by_pair,
                        char* out) {
  return decode_pairs(at, starts, by_pair, out);
}

bool pairs_mapped_wide(const Byte* at, std::uint64_t leads, const PairTable& table) {
  return pairs_mapped(at, leads, table);
}

// The 32-byte loops take over only the end that the 64-byte ones leave:
// where those stopped before it, so would these.
void encode_table_blocks(const Byte*& in, const Byte* end, char*& out, const std::uint16_t* table) {
  if (vector_level_usable(VectorLevel::Avx512)) {
    encode_blocks_wide(in, end, out, table);
    if (end - in >= 64 + 3) return;
  }
  if (vector_level_usable(VectorLevel::Avx2)) encode_blocks(in, end, out, table);
}

void check_table_blocks(const Byte*& in, const Byte* end, const CodePointTable& table) {
  if (avx512_bitalg_usable()) {
    if (table.any_whole_rows) {
      check_blocks_wide<true>(in, end, table);
    } else {
      check_blocks_wide<false>(in, end, table);
    }
    if (end - in >= 64 + 3) return;
  }
  if (vector_level_usable(VectorLevel::Avx2)) check_blocks(in, end, table.bits.get());
}

#else

char* decode_pairs_wide(const Byte*, std::uint64_t, const std::uint32_t*, char*) { return nullptr; }
bool pairs_mapped_wide(const Byte*, std::uint64_t, const PairTable&) { return false; }
void encode_table_blocks(const Byte*&, const Byte*, char*&, const std::uint16_t*) {}
void check_table_blocks(const Byte*&, const Byte*, const CodePointTable&) {}

#endif

}  // namespace encship::encoding
