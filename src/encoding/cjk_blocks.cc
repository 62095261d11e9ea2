#include "encoding/cjk_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace encship::encoding {

#if defined(__x86_64__)

namespace {

#define ENCSHIP_CJK_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt")))

bool table_blocks_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
  }();
  return available;
}

// The code point of the character of `length` bytes (1 to 3) whose bytes
// are `word`, first byte lowest.
ENCSHIP_CJK_TARGET inline std::uint32_t code_point_of(std::uint32_t word, unsigned length) {
  static constexpr std::uint32_t kBits[5] = {0, 0x7F, 0x1F3F, 0x0F3F3F, 0};
  return _pext_u32(__builtin_bswap32(word) >> (32 - 8 * length), kBits[length]);
}

// The characters that start in the 32 bytes at `in`: bit i for byte i.
ENCSHIP_CJK_TARGET inline std::uint32_t character_starts(__m256i v) {
  // Every byte but a continuation byte (0x80 to 0xBF, -128 to -65).
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-65))));
}

// The length of the character whose first byte is the low byte of `word`.
ENCSHIP_CJK_TARGET inline unsigned character_length(std::uint32_t word) {
  unsigned ones = static_cast<unsigned>(std::countl_one(word << 24));
  return ones + (ones == 0);
}

// Bit i set where byte i of `v` leads a character of three bytes
// (E0 to EF), and where it leads one of another length beyond ASCII.
ENCSHIP_CJK_TARGET inline std::uint32_t three_byte_leads(__m256i v) {
  __m256i top = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xF0)));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(top, _mm256_set1_epi8(static_cast<char>(0xE0)))));
}

// Half of the 32 bytes, as 16-bit numbers.
ENCSHIP_CJK_TARGET inline __m256i widen(__m256i bytes, int half) {
  return _mm256_cvtepu8_epi16(half == 0 ? _mm256_castsi256_si128(bytes)
                                        : _mm256_extracti128_si256(bytes, 1));
}

// Per byte of the 32 at `in` (whose first byte is `v`): the code point of
// the character starting there, if it is ASCII or three bytes long.
ENCSHIP_CJK_TARGET inline void three_byte_code_points(const Byte* in, __m256i v,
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
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(code_points + 16 * half), _mm256_blendv_epi8(c, b0, ascii));
  }
}

ENCSHIP_CJK_TARGET void encode_blocks(const Byte*& in, const Byte* end, char*& out,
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

ENCSHIP_CJK_TARGET void check_blocks(const Byte*& in, const Byte* end, const std::uint64_t* bits) {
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

}  // namespace

void encode_table_blocks(const Byte*& in, const Byte* end, char*& out, const std::uint16_t* table) {
  if (table_blocks_available()) encode_blocks(in, end, out, table);
}

void check_table_blocks(const Byte*& in, const Byte* end, const std::uint64_t* bits) {
  if (table_blocks_available()) check_blocks(in, end, bits);
}

#else

void encode_table_blocks(const Byte*&, const Byte*, char*&, const std::uint16_t*) {}
void check_table_blocks(const Byte*&, const Byte*, const std::uint64_t*) {}

#endif

}  // namespace encship::encoding
