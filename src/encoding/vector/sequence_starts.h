// Where the byte sequences of a multi-byte CJK encoding start, found 64
// bytes at a time (SSE2 where there is x86-64, eight-byte words elsewhere).
#pragma once

#include <cstdint>
#include <cstring>

#include "encoding/vector/packed_utf8.h"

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

}  // namespace encship::encoding
