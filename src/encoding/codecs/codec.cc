/*
 * Gives Decoder and Encoder their default check, picks the codec for an encoding id, and measures
 * runs of ASCII for copy_ascii. Both checks run the codec's own decode or encode into scratch
 * memory that each round overwrites, so the state of a stateful codec moves on as in a real
 * conversion. The decoder stops whenever the scratch room runs out and is called again from there,
 * while the encoder is handed one piece at a time. The first failure ends a check.
 */
#include "encoding/codecs/codec.h"

#include <cstdint>
#include <cstring>

namespace encship::encoding {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Copied because `at` may have any alignment. Byte order does not matter, as the mask is the same
// in every byte.
std::uint64_t load64(const Byte* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

}  // namespace

// Steps over 16 bytes at a time while none has its top bit set, then byte by byte to the exact
// end: with 20 bytes and the first other one at 18, it takes 16, then 2.
std::size_t ascii_prefix(const Byte* in, const Byte* end) {
  const Byte* start = in;
  while (end - in >= 16 && ((load64(in) | load64(in + 8)) & kHighBits) == 0) in += 16;
  while (in < end && *in < 0x80) ++in;
  return static_cast<std::size_t>(in - start);
}

bool Decoder::check(const Byte*& in, const Byte* stop, const Byte* in_end) {
  // Small enough to stay in the fastest cache.
  char scratch[4096];
  while (in < stop) {
    char* out = scratch;
    if (!decode(in, stop, in_end, out, scratch + sizeof scratch)) return false;
  }
  return true;
}

bool Encoder::check(std::string_view text) {
  // Pieces small enough that their bytes stay in the cache.
  constexpr std::size_t kPiece = 16 * 1024;
  ByteBuffer scratch;
  while (!text.empty()) {
    // encode needs whole characters, so the piece grows over continuation bytes: a three-byte
    // character starting at 16383 makes it 16386 bytes long.
    std::size_t size = std::min(text.size(), kPiece);
    while (size < text.size() && (static_cast<Byte>(text[size]) & 0xC0) == 0x80) ++size;
    scratch.clear();
    // encode relies on this room being there already. The buffer keeps its memory between pieces.
    scratch.reserve(size * max_growth() + kEncodeTailRoom);
    if (!encode(text.substr(0, size), scratch)) return false;
    text.remove_prefix(size);
  }
  return true;
}

std::unique_ptr<Decoder> make_decoder(EncodingId id) {
  switch (id) {
    case EncodingId::Utf8: return make_utf8_decoder();
    case EncodingId::Gbk:
    case EncodingId::Gb18030: return make_gb18030_decoder();
    case EncodingId::Big5: return make_big5_decoder();
    case EncodingId::EucJp: return make_euc_jp_decoder();
    case EncodingId::Iso2022Jp: return make_iso_2022_jp_decoder();
    case EncodingId::ShiftJis: return make_shift_jis_decoder();
    case EncodingId::EucKr: return make_euc_kr_decoder();
    case EncodingId::Replacement: return make_replacement_decoder();
    case EncodingId::Utf16Be: return make_utf16_decoder(true);
    case EncodingId::Utf16Le: return make_utf16_decoder(false);
    // A new multi-byte encoding needs its own case, or it silently ends up here.
    default: return make_single_byte_decoder(id);  // x-user-defined included
  }
}

std::unique_ptr<Encoder> make_encoder(EncodingId id) {
  switch (id) {
    // Replacement has a decoder of its own, but its text is written as UTF-8.
    case EncodingId::Utf8:
    case EncodingId::Replacement: return make_utf8_encoder();
    case EncodingId::Gbk: return make_gb18030_encoder(true);
    case EncodingId::Gb18030: return make_gb18030_encoder(false);
    case EncodingId::Big5: return make_big5_encoder();
    case EncodingId::EucJp: return make_euc_jp_encoder();
    case EncodingId::Iso2022Jp: return make_iso_2022_jp_encoder();
    case EncodingId::ShiftJis: return make_shift_jis_encoder();
    case EncodingId::EucKr: return make_euc_kr_encoder();
    case EncodingId::Utf16Be: return make_utf16_encoder(true);
    case EncodingId::Utf16Le: return make_utf16_encoder(false);
    default: return make_single_byte_encoder(id);
  }
}

bool encoder_checks_whole_rows(EncodingId id) {
  return id == EncodingId::EucKr || id == EncodingId::Gbk;
}

}  // namespace encship::encoding
