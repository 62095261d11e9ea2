// The decoders and encoders behind TextEncoding, and what they share.
//
// Decoders turn bytes into UTF-8 text a piece at a time, encoders turn
// such pieces into bytes, so that a whole file is never held as text.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding/codecs/byte_buffer.h"
#include "encoding/codecs/encoding_id.h"
#include "encoding/vector/packed_utf8.h"

namespace encship::encoding {

// Output room a decoder keeps free before each step: the longest text one
// byte sequence can decode to (two code points).
inline constexpr std::size_t kDecodeStepRoom = 8;

// The longest byte sequence of any decoder.
inline constexpr std::size_t kLongestSequence = 4;

class Decoder {
 public:
  virtual ~Decoder() = default;

  // Decodes from `in` on, writing UTF-8 from `out` on, until no byte
  // sequence starts before `stop` or fewer than kDecodeStepRoom bytes of
  // output room are left. A sequence that starts before `stop` is read
  // whole, looking up to `in_end`: either `stop` is `in_end` (the input is
  // the complete rest of the text) or at least kLongestSequence - 1 bytes
  // lie between them, so that such a sequence is never cut. Whole sequences
  // past `stop` may be read too. Advances `in` and `out` past what was
  // done; false at the first error.
  virtual bool decode(const Byte*& in, const Byte* stop, const Byte* in_end, char*& out,
                      char* out_end) = 0;

  // The same over the whole rest of the text, [in, in_end).
  bool decode(const Byte*& in, const Byte* in_end, char*& out, char* out_end) {
    return decode(in, in_end, in_end, out, out_end);
  }

  // Like decode with unlimited room, but only finds whether the bytes
  // decode: nothing is written.
  virtual bool check(const Byte*& in, const Byte* stop, const Byte* in_end);

  // Whether the input may end in the decoder's present state.
  virtual bool finish() { return true; }

  // The most bytes of text that one input byte can become.
  virtual std::size_t max_growth() const { return 3; }

  // Whether every byte sequence decodes, so that decoding cannot fail.
  virtual bool total() const { return false; }
};

class Encoder {
 public:
  virtual ~Encoder() = default;

  // The most bytes that one byte of text can become, state switches
  // included.
  virtual std::size_t max_growth() const { return 1; }

  // Encodes the text, valid UTF-8 of whole characters, appending to `out`,
  // which has room for text.size() * max_growth() + kEncodeTailRoom more
  // bytes. False at the first character that cannot be encoded.
  virtual bool encode(std::string_view text, ByteBuffer& out) = 0;

  // Ends the output (a stateful encoder returns to its initial state);
  // needs kEncodeTailRoom bytes of room.
  virtual void finish(ByteBuffer&) {}

  // Whether the text, valid UTF-8 of whole characters, could be encoded,
  // writing nothing: the first pass over a file asks only this. The state of
  // a stateful encoder moves as if the text had been encoded. By default it
  // encodes into a small scratch buffer; codecs with a cheaper test override
  // it.
  virtual bool check(std::string_view text);

  // Whether every Unicode scalar value can be encoded, so that encoding
  // cannot fail.
  virtual bool total() const { return false; }
};

inline constexpr std::size_t kEncodeTailRoom = 8;

std::unique_ptr<Decoder> make_decoder(EncodingId id);
std::unique_ptr<Encoder> make_encoder(EncodingId id);

// Whether the encoder's check passes most characters of its script by
// their first bytes, without a lookup: the rows of 64 code points that its
// table holds whole (Hangul syllables in EUC-KR, the common ideographs in
// GBK). gb18030's check only looks for the one character it lacks.
bool encoder_checks_whole_rows(EncodingId id);

// Per family, for make_decoder and make_encoder.
std::unique_ptr<Decoder> make_utf8_decoder();
std::unique_ptr<Decoder> make_utf16_decoder(bool big_endian);
std::unique_ptr<Decoder> make_replacement_decoder();
std::unique_ptr<Encoder> make_utf8_encoder();
std::unique_ptr<Encoder> make_utf16_encoder(bool big_endian);
std::unique_ptr<Decoder> make_single_byte_decoder(EncodingId id);
std::unique_ptr<Encoder> make_single_byte_encoder(EncodingId id);
std::unique_ptr<Decoder> make_gb18030_decoder();
std::unique_ptr<Encoder> make_gb18030_encoder(bool is_gbk);
std::unique_ptr<Decoder> make_big5_decoder();
std::unique_ptr<Encoder> make_big5_encoder();
std::unique_ptr<Decoder> make_euc_jp_decoder();
std::unique_ptr<Encoder> make_euc_jp_encoder();
std::unique_ptr<Decoder> make_iso_2022_jp_decoder();
std::unique_ptr<Encoder> make_iso_2022_jp_encoder();
std::unique_ptr<Decoder> make_shift_jis_decoder();
std::unique_ptr<Encoder> make_shift_jis_encoder();
std::unique_ptr<Decoder> make_euc_kr_decoder();
std::unique_ptr<Encoder> make_euc_kr_encoder();

// Reads one code point of valid UTF-8 and advances past it (core/utf8.h
// has the writer, utf8::put).
inline char32_t take_utf8(const char*& in) {
  auto b0 = static_cast<Byte>(*in++);
  if (b0 < 0x80) return b0;
  if (b0 < 0xE0) return (char32_t{b0} & 0x1F) << 6 | (static_cast<Byte>(*in++) & 0x3F);
  if (b0 < 0xF0) {
    char32_t c = (char32_t{b0} & 0x0F) << 12;
    c |= char32_t{static_cast<Byte>(*in++) & 0x3Fu} << 6;
    return c | (static_cast<Byte>(*in++) & 0x3F);
  }
  char32_t c = (char32_t{b0} & 0x07) << 18;
  c |= char32_t{static_cast<Byte>(*in++) & 0x3Fu} << 12;
  c |= char32_t{static_cast<Byte>(*in++) & 0x3Fu} << 6;
  return c | (static_cast<Byte>(*in++) & 0x3F);
}

// An index of BMP code points as UTF-8: per pointer, the code point's
// UTF-8 form in the low three bytes (first byte lowest) and its length in
// the top byte; 0 where the index has no code point.
class Utf8Index {
 public:
  Utf8Index(const std::uint16_t* index, std::size_t size) : packed_(size, 0) {
    for (std::size_t pointer = 0; pointer < size; ++pointer)
      if (index[pointer] != 0) packed_[pointer] = packed_utf8(index[pointer]);
  }

  std::uint32_t operator[](std::size_t pointer) const { return packed_[pointer]; }

 private:
  std::vector<std::uint32_t> packed_;
};

// The number of leading bytes of [in, end) that are ASCII.
std::size_t ascii_prefix(const Byte* in, const Byte* end);

// Copies the run of ASCII text at `in` to `out`; returns whether text is
// left. For encoders, whose output room covers the whole text.
inline bool copy_ascii_text(const char*& in, const char* end, char*& out) {
  while (in < end && static_cast<Byte>(*in) < 0x80) {
    std::uint64_t word;
    if (end - in >= 8 && (std::memcpy(&word, in, 8), (word & 0x8080808080808080ull) == 0)) {
      std::memcpy(out, &word, 8);
      in += 8;
      out += 8;
    } else {
      *out++ = *in++;
    }
  }
  return in < end;
}

// Copies the run of ASCII bytes at `in` to the text, as far as the output
// room allows while keeping kDecodeStepRoom free.
inline void copy_ascii(const Byte*& in, const Byte* in_end, char*& out, char* out_end) {
  auto room = static_cast<std::size_t>(out_end - out);
  if (room <= kDecodeStepRoom) return;
  const Byte* limit = in + std::min(static_cast<std::size_t>(in_end - in), room - kDecodeStepRoom);
  std::size_t count = ascii_prefix(in, limit);
  std::memcpy(out, in, count);
  in += count;
  out += count;
}

// The decoder of an encoding where the bytes 00 to 7F are ASCII:
// `Derived::sequence` reads the byte sequence at any other byte, advancing
// `in` and `out`, or returns false.
template <typename Derived>
class AsciiDecoder : public Decoder {
 public:
  using Decoder::decode;
  bool decode(const Byte*& in, const Byte* stop, const Byte* in_end, char*& out,
              char* out_end) final {
    while (in < stop && static_cast<std::size_t>(out_end - out) >= kDecodeStepRoom) {
      if (*in < 0x80) {
        *out++ = static_cast<char>(*in++);
        if (in < in_end && *in < 0x80) copy_ascii(in, in_end, out, out_end);
      } else if (!static_cast<Derived*>(this)->sequence(in, in_end, out)) {
        return false;
      }
    }
    return true;
  }
};

// The encoder of an encoding where ASCII stands for itself:
// `Derived::character` writes any other character, or returns false.
template <typename Derived>
class AsciiEncoder : public Encoder {
 public:
  bool encode(std::string_view text, ByteBuffer& buffer) final {
    const char* in = text.data();
    const char* end = in + text.size();
    char* out = buffer.end();
    bool ok = true;
    while (ok && copy_ascii_text(in, end, out))
      ok = static_cast<Derived*>(this)->character(take_utf8(in), out);
    buffer.commit(out);
    return ok;
  }
};

}  // namespace encship::encoding
