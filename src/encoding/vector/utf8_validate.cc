// UTF-8 validated 64 bytes at a time with AVX-512, else 32 with AVX2; the
// rest, and every text on a processor without them, one character at a
// time (sixteen bytes at a time where the bytes are ASCII).
#if defined(__x86_64__)
// g++ 12 takes the deliberately undefined start values inside the AVX-512
// intrinsics for uninitialised variables.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

#include "encoding/vector/cpu.h"
#include "encoding/vector/utf8_validate.h"

#include "core/utf8.h"

namespace encship::encoding {
namespace {

// The rest after whole blocks ending at `in`, from the start of a
// character the last block cut (where that block was not all ASCII).
const Byte* rest_after_blocks(const Byte* in, const Byte* end, bool prior_ascii) {
  if (!prior_ascii) {
    if (in[-1] >= 0xC0) {
      in -= 1;
    } else if (in[-2] >= 0xE0) {
      in -= 2;
    } else if (in[-3] >= 0xF0) {
      in -= 3;
    }
  }
  return utf8::valid_prefix(in, end);
}

#if defined(__x86_64__)

// The lookup method of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte", 2021): three table lookups on the nibbles of each
// byte and of the byte before it classify every pair of bytes, and the
// bytes two and three back say where continuation bytes must be.
namespace avx2 {

constexpr Byte kTooShort = 1 << 0;
constexpr Byte kTooLong = 1 << 1;
constexpr Byte kOverlong3 = 1 << 2;
constexpr Byte kTooLarge = 1 << 3;
constexpr Byte kSurrogate = 1 << 4;
constexpr Byte kOverlong2 = 1 << 5;
constexpr Byte kTooLarge1000 = 1 << 6;
constexpr Byte kOverlong4 = 1 << 6;
constexpr Byte kTwoConts = 1 << 7;
constexpr Byte kCarry = kTooShort | kTooLong | kTwoConts;

// Lookup tables of the classification, by the first byte's high and low
// nibble and the second byte's high nibble; both vector widths use them.
inline constexpr Byte first_high[16] = {kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTwoConts,
                                        kTwoConts,
                                        kTwoConts,
                                        kTwoConts,
                                        kTooShort | kOverlong2,
                                        kTooShort,
                                        kTooShort | kOverlong3 | kSurrogate,
                                        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
inline constexpr Byte first_low[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                       kCarry | kOverlong2,
                                       kCarry,
                                       kCarry,
                                       kCarry | kTooLarge,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000};
inline constexpr Byte second_high[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

ENCSHIP_TARGET_AVX2 inline __m256i table(const Byte (&t)[16]) {
  __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  return _mm256_broadcastsi128_si256(half);
}

// The 32 bytes that end `n` bytes before `input` starts (n = 1, 2, 3).
template <int n>
ENCSHIP_TARGET_AVX2 inline __m256i previous(__m256i input, __m256i prior) {
  __m256i shifted = _mm256_permute2x128_si256(prior, input, 0x21);
  return _mm256_alignr_epi8(input, shifted, 16 - n);
}

ENCSHIP_TARGET_AVX2 const Byte* valid_prefix(const Byte* in, const Byte* end) {
  const __m256i t_first_high = table(first_high);
  const __m256i t_first_low = table(first_low);
  const __m256i t_second_high = table(second_high);
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i third_limit = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m256i fourth_limit = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m256i high_bit = _mm256_set1_epi8(static_cast<char>(0x80));

  __m256i prior = _mm256_setzero_si256();  // the input starts a character
  bool prior_ascii = true;
  while (end - in >= 32) {
    __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    bool ascii = _mm256_movemask_epi8(input) == 0;
    if (!(ascii && prior_ascii)) {
      __m256i prev1 = previous<1>(input, prior);
      __m256i cases = _mm256_and_si256(
          _mm256_and_si256(
              _mm256_shuffle_epi8(t_first_high,
                                  _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble)),
              _mm256_shuffle_epi8(t_first_low, _mm256_and_si256(prev1, low_nibble))),
          _mm256_shuffle_epi8(t_second_high,
                              _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble)));
      __m256i must_continue = _mm256_and_si256(
          _mm256_or_si256(_mm256_subs_epu8(previous<2>(input, prior), third_limit),
                          _mm256_subs_epu8(previous<3>(input, prior), fourth_limit)),
          high_bit);
      __m256i error = _mm256_xor_si256(must_continue, cases);
      if (!_mm256_testz_si256(error, error)) break;
    }
    prior = input;
    prior_ascii = ascii;
    in += 32;
  }
  return rest_after_blocks(in, end, prior_ascii);
}

}  // namespace avx2

// The same 64 bytes at a time, where AVX-512 runs.
namespace avx512 {

ENCSHIP_TARGET_AVX512 inline __m512i table(const Byte (&t)[16]) {
  alignas(64) Byte repeated[64];
  for (int k = 0; k < 64; ++k) repeated[k] = t[k % 16];
  return _mm512_load_si512(repeated);
}

// The 64 bytes that end `n` bytes before `input` starts, from `shift`
// (byte k: 64 + k - n of prior and input together).
ENCSHIP_TARGET_AVX512 inline __m512i previous(__m512i input, __m512i prior, __m512i shift) {
  return _mm512_permutex2var_epi8(prior, shift, input);
}

ENCSHIP_TARGET_AVX512 inline __m512i shift_by(int n) {
  alignas(64) Byte index[64];
  for (int k = 0; k < 64; ++k) index[k] = static_cast<Byte>(64 + k - n);
  return _mm512_load_si512(index);
}

ENCSHIP_TARGET_AVX512 const Byte* valid_prefix(const Byte* in, const Byte* end) {
  using namespace avx2;  // the same tables
  const __m512i t_first_high = table(first_high);
  const __m512i t_first_low = table(first_low);
  const __m512i t_second_high = table(second_high);
  const __m512i shift1 = shift_by(1), shift2 = shift_by(2), shift3 = shift_by(3);
  const __m512i low_nibble = _mm512_set1_epi8(0x0F);
  const __m512i third_limit = _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m512i fourth_limit = _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m512i high_bit = _mm512_set1_epi8(static_cast<char>(0x80));

  __m512i prior = _mm512_setzero_si512();  // the input starts a character
  bool prior_ascii = true;
  while (end - in >= 64) {
    __m512i input = _mm512_loadu_si512(in);
    bool ascii = _mm512_movepi8_mask(input) == 0;
    if (!(ascii && prior_ascii)) {
      __m512i prev1 = previous(input, prior, shift1);
      __m512i cases = _mm512_ternarylogic_epi32(
          _mm512_shuffle_epi8(t_first_high,
                              _mm512_and_si512(_mm512_srli_epi16(prev1, 4), low_nibble)),
          _mm512_shuffle_epi8(t_first_low, _mm512_and_si512(prev1, low_nibble)),
          _mm512_shuffle_epi8(t_second_high,
                              _mm512_and_si512(_mm512_srli_epi16(input, 4), low_nibble)),
          0x80);  // a & b & c
      __m512i must_continue = _mm512_and_si512(
          _mm512_or_si512(_mm512_subs_epu8(previous(input, prior, shift2), third_limit),
                          _mm512_subs_epu8(previous(input, prior, shift3), fourth_limit)),
          high_bit);
      if (_mm512_test_epi8_mask(_mm512_xor_si512(must_continue, cases), _mm512_set1_epi8(-1)) != 0)
        break;
    }
    prior = input;
    prior_ascii = ascii;
    in += 64;
  }
  return rest_after_blocks(in, end, prior_ascii);
}

}  // namespace avx512

#endif

}  // namespace

const Byte* valid_utf8_prefix(const Byte* in, const Byte* end) {
#if defined(__x86_64__)
  if (end - in >= 128 && vector_level_usable(VectorLevel::Avx512))
    return avx512::valid_prefix(in, end);
  if (end - in >= 64 && vector_level_usable(VectorLevel::Avx2)) return avx2::valid_prefix(in, end);
#endif
  return utf8::valid_prefix(in, end);
}

}  // namespace encship::encoding
