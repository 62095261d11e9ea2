// Runs of bytes of one kind, measured eight or sixteen bytes at a time:
// ASCII for the CJK decoders, and the runs between the escapes of
// ISO-2022 encodings.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding/vector/packed_utf8.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace encship::encoding {

// The number of bytes of the run of ASCII at `in`, up to 8, where 8 bytes
// can be read there.
inline std::size_t ascii_word(const Byte* in, std::uint64_t& word) {
  std::memcpy(&word, in, 8);
  static_assert(std::endian::native == std::endian::little);
  return static_cast<std::size_t>(std::countr_zero(word & 0x8080808080808080ull) >> 3);
}

// The bytes that switch states in ISO-2022 encodings.
inline constexpr Byte kShiftOut = 0x0E;
inline constexpr Byte kShiftIn = 0x0F;
inline constexpr Byte kEscape = 0x1B;

// The number of leading bytes of [in, end) that are ASCII other than the
// bytes that switch states in ISO-2022 encodings.
inline std::size_t plain_ascii_run(const Byte* in, const Byte* end) {
  const Byte* at = in;
#if defined(__x86_64__)
  const __m128i so = _mm_set1_epi8(kShiftOut);
  const __m128i si = _mm_set1_epi8(kShiftIn);
  const __m128i escape = _mm_set1_epi8(kEscape);
  while (end - at >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, so), _mm_cmpeq_epi8(v, si)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, escape), v));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0)
      return static_cast<std::size_t>(at - in) + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  while (at < end && *at < 0x80 && *at != kShiftOut && *at != kShiftIn && *at != kEscape) ++at;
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
    if (mask != 0)
      return static_cast<std::size_t>(at - in) + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  while (at < end && *at >= 0x21 && *at <= 0x7E) ++at;
  return static_cast<std::size_t>(at - in);
}

}  // namespace encship::encoding
