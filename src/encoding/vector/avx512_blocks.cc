// Each block is classified with a few mask comparisons. Decoding looks
// every byte's output up with byte permutes (128-entry tables in two
// registers), spreads the results three bytes apart and packs the used
// ones together with one compression. Encoding finds each character's
// last byte, looks it up in the 64-entry page that the bytes before it
// select (one permute per page present in the block; a text uses few), and
// packs the results the same way.
#include "encoding/vector/avx512_blocks.h"
#include "encoding/vector/cpu.h"

#include "core/utf8.h"

#include <algorithm>
#include <bit>

#if defined(__x86_64__)
// g++ 12 takes the deliberately undefined start values inside the AVX-512
// intrinsics for uninitialised variables.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace encship::encoding {

void make_wide_single_byte(const std::uint16_t* index, WideSingleByte& wide) {
  for (std::size_t b = 0; b < 128; ++b) {
    char32_t c = index[b];
    if (c < 0x80) continue;  // unmapped: length 0
    char text[4] = {};
    char* end = utf8::put(text, c);
    wide.first[b] = static_cast<Byte>(text[0]);
    wide.second[b] = static_cast<Byte>(text[1]);
    wide.third[b] = static_cast<Byte>(text[2]);
    wide.length[b] = static_cast<Byte>(end - text);
    std::uint8_t* page = c < 0x800
                             ? &wide.page_by_lead[(c >> 6) & 0x1F]
                             : &wide.page_by_lead_and_second[(c >> 12) * 64 + ((c >> 6) & 0x3F)];
    if (*page == 0) {
      *page = static_cast<std::uint8_t>(wide.pages.size());
      wide.pages.emplace_back();
    }
    // The first byte of a code point wins, as the index pointer is the first.
    Byte& slot = wide.pages[*page][c & 0x3F];
    if (slot == 0) slot = static_cast<Byte>(0x80 + b);
  }
  // The fullest pages of each kind, fullest first.
  auto count = [&](std::uint8_t page) {
    return page == 0 ? 0
                     : std::count_if(wide.pages[page].begin(), wide.pages[page].end(),
                                     [](Byte b) { return b != 0; });
  };
  std::vector<std::pair<long, unsigned>> two, three;
  for (unsigned lead = 0; lead < 32; ++lead)
    if (long n = count(wide.page_by_lead[lead])) two.emplace_back(-n, lead);
  for (unsigned key = 0; key < 16 * 64; ++key)
    if (long n = count(wide.page_by_lead_and_second[key])) three.emplace_back(-n, key);
  std::sort(two.begin(), two.end());
  std::sort(three.begin(), three.end());
  for (std::size_t i = 0; i < wide.common_leads.size() && i < two.size(); ++i)
    wide.common_leads[i] = static_cast<Byte>(0xC0 | two[i].second);
  for (std::size_t i = 0; i < wide.common_three.size() && i < three.size(); ++i)
    wide.common_three[i] = {static_cast<Byte>(0xE0 | three[i].second / 64),
                            static_cast<Byte>(0x80 | three[i].second % 64)};
}

#if defined(__x86_64__)

namespace {

using Table64 = std::array<Byte, 64>;

// For the decoder's quarter q of 16 bytes: where the output byte k = 3i + j
// (byte j of the UTF-8 form of input byte i) comes from. `spread` takes
// j = 0 from the first table's results and j = 1 from the second's (the
// third's are put in after); `source` is input byte 16q + i.
constexpr std::array<Table64, 4> make_spread() {
  std::array<Table64, 4> table{};
  for (unsigned q = 0; q < 4; ++q)
    for (unsigned k = 0; k < 48; ++k)
      table[q][k] = static_cast<Byte>((k % 3 == 1 ? 64 : 0) + 16 * q + k / 3);
  return table;
}
constexpr std::array<Table64, 4> make_source() {
  std::array<Table64, 4> table{};
  for (unsigned q = 0; q < 4; ++q)
    for (unsigned k = 0; k < 48; ++k) table[q][k] = static_cast<Byte>(16 * q + k / 3);
  return table;
}
// Per output byte: its place j in the UTF-8 form; kept where j < length.
constexpr Table64 make_place() {
  Table64 table{};
  for (unsigned k = 0; k < 64; ++k) table[k] = k < 48 ? static_cast<Byte>(k % 3) : 0xFF;
  return table;
}
// Byte k - n of a block, the first n taken from the end of the block
// before it (the second table of a two-table permute).
template <unsigned n>
constexpr Table64 make_back() {
  Table64 table{};
  for (unsigned k = 0; k < 64; ++k) table[k] = static_cast<Byte>(k >= n ? k - n : 128 - n + k);
  return table;
}
constexpr Table64 make_swap() {
  Table64 table{};
  for (unsigned k = 0; k < 64; ++k) table[k] = static_cast<Byte>((k % 16) ^ 1);
  return table;
}

alignas(64) constexpr auto kSpread = make_spread();
alignas(64) constexpr auto kSource = make_source();
alignas(64) constexpr auto kPlace = make_place();
alignas(64) constexpr auto kBack1 = make_back<1>();
alignas(64) constexpr auto kBack2 = make_back<2>();
alignas(64) constexpr auto kSwap = make_swap();
constexpr std::uint64_t kThirdPlaces = 0x0000924924924924ull;  // k % 3 == 2, k < 48

ENCSHIP_TARGET_AVX512 inline __m512i load(const void* at) { return _mm512_loadu_si512(at); }
ENCSHIP_TARGET_AVX512 inline __m512i bytes_of(unsigned byte) {
  return _mm512_set1_epi8(static_cast<char>(byte));
}

ENCSHIP_TARGET_AVX512 void decode_single(const Byte*& in, const Byte* end, char*& out,
                                         char* out_end, const WideSingleByte& t) {
  const __m512i first_low = load(t.first.data()), first_high = load(t.first.data() + 64);
  const __m512i second_low = load(t.second.data()), second_high = load(t.second.data() + 64);
  const __m512i third_low = load(t.third.data()), third_high = load(t.third.data() + 64);
  const __m512i length_low = load(t.length.data()), length_high = load(t.length.data() + 64);
  const __m512i place = load(kPlace.data());
  while (end - in >= 64 && out_end - out >= static_cast<std::ptrdiff_t>(kWideDecodeRoom)) {
    __m512i v = load(in);
    __mmask64 high = _mm512_movepi8_mask(v);
    if (high == 0) {
      _mm512_storeu_si512(out, v);
      in += 64;
      out += 64;
      continue;
    }
    __m512i length = _mm512_permutex2var_epi8(length_low, v, length_high);
    if (_mm512_mask_testn_epi8_mask(high, length, length) != 0) return;  // an unmapped byte
    length = _mm512_mask_mov_epi8(length, ~high, bytes_of(1));
    __m512i first =
        _mm512_mask_mov_epi8(_mm512_permutex2var_epi8(first_low, v, first_high), ~high, v);
    __m512i second = _mm512_permutex2var_epi8(second_low, v, second_high);
    __m512i third = _mm512_permutex2var_epi8(third_low, v, third_high);
    for (unsigned q = 0; q < 4; ++q) {
      __m512i source = load(kSource[q].data());
      __m512i spread = _mm512_permutex2var_epi8(first, load(kSpread[q].data()), second);
      spread = _mm512_mask_permutexvar_epi8(spread, kThirdPlaces, source, third);
      __mmask64 keep = _mm512_cmplt_epu8_mask(place, _mm512_permutexvar_epi8(source, length));
      _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, spread));
      out += std::popcount(keep);
    }
    in += 64;
  }
}

ENCSHIP_TARGET_AVX512 void check_single(const Byte*& in, const Byte* end, const WideSingleByte& t) {
  const __m512i length_low = load(t.length.data()), length_high = load(t.length.data() + 64);
  while (end - in >= 64) {
    __m512i v = load(in);
    __m512i length = _mm512_permutex2var_epi8(length_low, v, length_high);
    if (_mm512_mask_testn_epi8_mask(_mm512_movepi8_mask(v), length, length) != 0) return;
    in += 64;
  }
}

// The blocks are taken 64 bytes apart, each writing the characters whose
// last byte it holds (the bytes before them may be in the block before),
// so that where a block starts does not wait on the one before. Stops at
// the start of a character, before the block that holds a character
// beyond the Basic Multilingual Plane or one the encoding lacks.
template <bool kWrite>
ENCSHIP_TARGET_AVX512 void encode_single(const Byte*& in, const Byte* end, char*& out,
                                         const WideSingleByte& t) {
  const __m512i back1 = load(kBack1.data()), back2 = load(kBack2.data());
  // A missing common page has lead byte 0, which matches nothing, and
  // page 0, which is empty.
  __m512i common_lead[4], common_page[4], three_lead[2], three_second[2], three_page[2];
  for (unsigned i = 0; i < 4; ++i) {
    Byte lead = t.common_leads[i];
    common_lead[i] = bytes_of(lead);
    common_page[i] = load(t.pages[lead == 0 ? 0 : t.page_by_lead[lead & 0x1F]].data());
  }
  for (unsigned i = 0; i < 2; ++i) {
    auto [lead, second] = t.common_three[i];
    three_lead[i] = bytes_of(lead);
    three_second[i] = bytes_of(second);
    three_page[i] = load(
        t.pages[lead == 0 ? 0 : t.page_by_lead_and_second[(lead & 0x0F) * 64 + (second & 0x3F)]]
            .data());
  }
  const Byte* start = in;
  // The block before: none yet, and `in` starts a character.
  __m512i before = _mm512_setzero_si512();
  // One byte beyond each block is read, to find the characters' last bytes.
  while (end - in > 64) {
    __m512i v = load(in);
    __mmask64 high = _mm512_movepi8_mask(v);
    if (high == 0) {
      if (kWrite) _mm512_storeu_si512(out, v);
      in += 64;
      out += 64;
      before = v;
      continue;
    }
    __m512i next = load(in + 1);
    const __m512i top = bytes_of(0xC0), continuation = bytes_of(0x80);
    __mmask64 last = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, top), continuation) &
                     ~_mm512_cmpeq_epi8_mask(_mm512_and_si512(next, top), continuation);
    __m512i prev1 = _mm512_permutex2var_epi8(v, back1, before);
    __m512i prev2 = _mm512_permutex2var_epi8(v, back2, before);
    __mmask64 two = last & _mm512_cmpge_epu8_mask(prev1, bytes_of(0xC0));
    __mmask64 three = last & ~two & _mm512_cmpge_epu8_mask(prev2, bytes_of(0xE0));
    if ((last & ~two & ~three) != 0) break;  // beyond the BMP
    __m512i bytes = v;
    __mmask64 done = 0;
    for (unsigned i = 0; i < 4; ++i) {
      __mmask64 same = two & _mm512_cmpeq_epi8_mask(prev1, common_lead[i]);
      bytes = _mm512_mask_permutexvar_epi8(bytes, same, v, common_page[i]);
      done |= same;
    }
    for (unsigned i = 0; i < 2; ++i) {
      __mmask64 same = three & _mm512_cmpeq_epi8_mask(prev2, three_lead[i]) &
                       _mm512_cmpeq_epi8_mask(prev1, three_second[i]);
      bytes = _mm512_mask_permutexvar_epi8(bytes, same, v, three_page[i]);
      done |= same;
    }
    // Characters of the other pages, a page at a time. Their first bytes
    // may be in the block before, never before `start`.
    bool unmapped = false;
    for (__mmask64 pending = two & ~done; pending != 0;) {
      unsigned at = static_cast<unsigned>(std::countr_zero(pending));
      Byte lead = in[static_cast<std::ptrdiff_t>(at) - 1];
      std::uint8_t page = t.page_by_lead[lead & 0x1F];
      if (page == 0) {
        unmapped = true;
        break;
      }
      __mmask64 same = pending & _mm512_cmpeq_epi8_mask(prev1, bytes_of(lead));
      bytes = _mm512_mask_permutexvar_epi8(bytes, same, v, load(t.pages[page].data()));
      pending &= ~same;
    }
    for (__mmask64 pending = three & ~done; pending != 0 && !unmapped;) {
      unsigned at = static_cast<unsigned>(std::countr_zero(pending));
      Byte lead = in[static_cast<std::ptrdiff_t>(at) - 2];
      Byte second = in[static_cast<std::ptrdiff_t>(at) - 1];
      std::uint8_t page = t.page_by_lead_and_second[(lead & 0x0F) * 64 + (second & 0x3F)];
      if (page == 0) {
        unmapped = true;
        break;
      }
      __mmask64 same = pending & _mm512_cmpeq_epi8_mask(prev2, bytes_of(lead)) &
                       _mm512_cmpeq_epi8_mask(prev1, bytes_of(second));
      bytes = _mm512_mask_permutexvar_epi8(bytes, same, v, load(t.pages[page].data()));
      pending &= ~same;
    }
    if (unmapped || _mm512_mask_testn_epi8_mask(last, bytes, bytes) != 0)
      break;  // not in the encoding
    __mmask64 keep = ~high | last;
    if (kWrite) _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, bytes));
    in += 64;
    out += std::popcount(keep);
    before = v;
  }
  // Back to the start of the character that the last block left unfinished.
  while (in > start && (*in & 0xC0) == 0x80) --in;
}

ENCSHIP_TARGET_AVX512 void utf16_to_utf8(const Byte*& in, const Byte* end, char*& out,
                                         char* out_end, bool big_endian) {
  const __m512i swap = load(kSwap.data());
  const __m512i place = _mm512_set1_epi32(0x03020100);
  while (end - in >= 64 && out_end - out >= static_cast<std::ptrdiff_t>(kWideDecodeRoom)) {
    __m512i v = load(in);
    if (big_endian) v = _mm512_shuffle_epi8(v, swap);
    if (_mm512_cmplt_epu16_mask(v, _mm512_set1_epi16(0x80)) == 0xFFFFFFFFu) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi16_epi8(v));
      in += 64;
      out += 32;
      continue;
    }
    __m512i top = _mm512_and_si512(v, _mm512_set1_epi16(static_cast<short>(0xF800)));
    if (_mm512_cmpeq_epi16_mask(top, _mm512_set1_epi16(static_cast<short>(0xD800))) != 0) return;
    for (unsigned half = 0; half < 2; ++half) {
      __m512i c = _mm512_cvtepu16_epi32(half == 0 ? _mm512_castsi512_si256(v)
                                                  : _mm512_extracti64x4_epi64(v, 1));
      __m512i low6 = _mm512_and_si512(c, _mm512_set1_epi32(0x3F));
      __m512i mid6 = _mm512_and_si512(_mm512_srli_epi32(c, 6), _mm512_set1_epi32(0x3F));
      __m512i two =
          _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(c, 6), _mm512_slli_epi32(low6, 8)),
                          _mm512_set1_epi32(0x80C0));
      __m512i three = _mm512_or_si512(
          _mm512_or_si512(_mm512_srli_epi32(c, 12), _mm512_slli_epi32(mid6, 8)),
          _mm512_or_si512(_mm512_slli_epi32(low6, 16), _mm512_set1_epi32(0x8080E0)));
      __mmask16 below_80 = _mm512_cmplt_epu32_mask(c, _mm512_set1_epi32(0x80));
      __mmask16 below_800 = _mm512_cmplt_epu32_mask(c, _mm512_set1_epi32(0x800));
      __m512i packed =
          _mm512_mask_blend_epi32(below_80, _mm512_mask_blend_epi32(below_800, three, two), c);
      __m512i length =
          _mm512_mask_blend_epi32(below_80,
                                  _mm512_mask_blend_epi32(below_800, _mm512_set1_epi32(0x03030303),
                                                          _mm512_set1_epi32(0x02020202)),
                                  _mm512_set1_epi32(0x01010101));
      __mmask64 keep = _mm512_cmplt_epu8_mask(place, length);
      _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, packed));
      out += std::popcount(keep);
    }
    in += 64;
  }
}

ENCSHIP_TARGET_AVX512 void check_utf16(const Byte*& in, const Byte* end, bool big_endian) {
  const __m512i swap = load(kSwap.data());
  std::uint32_t lead_before = 0;
  while (end - in >= 64) {
    __m512i v = load(in);
    if (big_endian) v = _mm512_shuffle_epi8(v, swap);
    __m512i top = _mm512_and_si512(v, _mm512_set1_epi16(static_cast<short>(0xFC00)));
    std::uint32_t lead =
        _mm512_cmpeq_epi16_mask(top, _mm512_set1_epi16(static_cast<short>(0xD800)));
    std::uint32_t trail =
        _mm512_cmpeq_epi16_mask(top, _mm512_set1_epi16(static_cast<short>(0xDC00)));
    // Every trail right after a lead and nowhere else, the first one
    // after a lead in the last unit of the block before. The blocks are
    // 64 bytes apart, so that none waits to learn where the last ended.
    if ((trail ^ (lead << 1 | lead_before)) != 0) break;
    lead_before = lead >> 31;
    in += 64;
  }
  // A lead not yet seen with its trail is left for what follows.
  if (lead_before != 0) in -= 2;
}

// Each block writes the characters that start in it.
ENCSHIP_TARGET_AVX512 void utf8_to_utf16(const Byte*& in, const Byte* end, char*& out,
                                         bool big_endian) {
  const __m512i swap = load(kSwap.data());
  while (end - in >= 66) {
    __m512i v = load(in);
    __mmask64 high = _mm512_movepi8_mask(v);
    if (high == 0) {
      __m512i low_units = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
      __m512i high_units = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
      if (big_endian) {
        low_units = _mm512_shuffle_epi8(low_units, swap);
        high_units = _mm512_shuffle_epi8(high_units, swap);
      }
      _mm512_storeu_si512(out, low_units);
      _mm512_storeu_si512(out + 64, high_units);
      in += 64;
      out += 128;
      continue;
    }
    if (_mm512_cmpge_epu8_mask(v, bytes_of(0xF0)) != 0) break;  // surrogate pairs: the caller's
    // Every character that starts in the block, its last bytes read from
    // beyond it where it ends beyond it.
    __mmask64 taken = ~_mm512_cmpeq_epi8_mask(_mm512_and_si512(v, bytes_of(0xC0)), bytes_of(0x80));
    __m512i next1 = load(in + 1);
    __m512i next2 = load(in + 2);
    __mmask64 lead3 = _mm512_cmpge_epu8_mask(v, bytes_of(0xE0));
    __mmask64 lead2 = _mm512_cmpge_epu8_mask(v, bytes_of(0xC0)) & ~lead3;
    // The code point's low and high byte, per kind of character. Shifts by
    // 16-bit lanes, masked so that nothing crosses from the next byte.
    const __m512i low6 = bytes_of(0x3F);
    __m512i low2 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(v, bytes_of(0x03)), 6),
                                   _mm512_and_si512(next1, low6));
    __m512i high2 = _mm512_and_si512(_mm512_srli_epi16(v, 2), bytes_of(0x07));
    __m512i low3 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(next1, bytes_of(0x03)), 6),
                                   _mm512_and_si512(next2, low6));
    __m512i high3 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(v, bytes_of(0x0F)), 4),
                                    _mm512_and_si512(_mm512_srli_epi16(next1, 2), bytes_of(0x0F)));
    __m512i low = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(v, lead2, low2), lead3, low3);
    __m512i high_byte = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(lead2, high2), lead3, high3);
    __m512i lows = _mm512_maskz_compress_epi8(taken, low);
    __m512i highs = _mm512_maskz_compress_epi8(taken, high_byte);
    auto count = static_cast<unsigned>(std::popcount(taken));
    for (unsigned half = 0; half < 2 && 32 * half < count; ++half) {
      __m256i l = half == 0 ? _mm512_castsi512_si256(lows) : _mm512_extracti64x4_epi64(lows, 1);
      __m256i h = half == 0 ? _mm512_castsi512_si256(highs) : _mm512_extracti64x4_epi64(highs, 1);
      __m512i units =
          _mm512_or_si512(_mm512_cvtepu8_epi16(l), _mm512_slli_epi16(_mm512_cvtepu8_epi16(h), 8));
      if (big_endian) units = _mm512_shuffle_epi8(units, swap);
      _mm512_storeu_si512(out + 64 * half, units);
    }
    in += 64;
    out += 2 * count;
  }
  in = past_character_taken(in);
}

}  // namespace

void decode_single_byte_wide(const Byte*& in, const Byte* end, char*& out, char* out_end,
                             const WideSingleByte& table) {
  if (vector_level_usable(VectorLevel::Avx512)) decode_single(in, end, out, out_end, table);
}

void check_single_byte_wide(const Byte*& in, const Byte* end, const WideSingleByte& table) {
  if (vector_level_usable(VectorLevel::Avx512)) check_single(in, end, table);
}

void encode_single_byte_wide(const char*& in, const char* end, char** out,
                             const WideSingleByte& table) {
  if (!vector_level_usable(VectorLevel::Avx512)) return;
  auto bytes = reinterpret_cast<const Byte*>(in);
  auto bytes_end = reinterpret_cast<const Byte*>(end);
  if (out != nullptr) {
    encode_single<true>(bytes, bytes_end, *out, table);
  } else {
    char* nowhere = nullptr;
    encode_single<false>(bytes, bytes_end, nowhere, table);
  }
  in = reinterpret_cast<const char*>(bytes);
}

void decode_utf16_wide(const Byte*& in, const Byte* end, char*& out, char* out_end,
                       bool big_endian) {
  if (vector_level_usable(VectorLevel::Avx512)) utf16_to_utf8(in, end, out, out_end, big_endian);
}

void check_utf16_wide(const Byte*& in, const Byte* end, bool big_endian) {
  if (vector_level_usable(VectorLevel::Avx512)) check_utf16(in, end, big_endian);
}

void encode_utf16_wide(const char*& in, const char* end, char*& out, bool big_endian) {
  if (!vector_level_usable(VectorLevel::Avx512)) return;
  auto bytes = reinterpret_cast<const Byte*>(in);
  utf8_to_utf16(bytes, reinterpret_cast<const Byte*>(end), out, big_endian);
  in = reinterpret_cast<const char*>(bytes);
}

#else

void decode_single_byte_wide(const Byte*&, const Byte*, char*&, char*, const WideSingleByte&) {}
void check_single_byte_wide(const Byte*&, const Byte*, const WideSingleByte&) {}
void encode_single_byte_wide(const char*&, const char*, char**, const WideSingleByte&) {}
void decode_utf16_wide(const Byte*&, const Byte*, char*&, char*, bool) {}
void check_utf16_wide(const Byte*&, const Byte*, bool) {}
void encode_utf16_wide(const char*&, const char*, char*&, bool) {}

#endif

}  // namespace encship::encoding
