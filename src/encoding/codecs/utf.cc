// UTF-8, UTF-16BE/LE and the replacement encoding.
#include <algorithm>

#include "core/utf8.h"
#include "encoding/codecs/codec.h"
#include "encoding/vector/avx2_blocks.h"
#include "encoding/vector/avx512_blocks.h"
#include "encoding/vector/utf8_validate.h"

namespace encship::encoding {
namespace {

class Utf8Decoder final : public Decoder {
 public:
  std::size_t max_growth() const override { return 1; }

  using Decoder::decode;
  bool decode(const Byte*& in, const Byte* stop, const Byte* in_end, char*& out,
              char* out_end) override {
    while (in < stop && static_cast<std::size_t>(out_end - out) >= kDecodeStepRoom) {
      const Byte* window_end = in + std::min<std::size_t>(static_cast<std::size_t>(in_end - in),
                                                          static_cast<std::size_t>(out_end - out));
      const Byte* valid = valid_utf8_prefix(in, window_end);
      std::memcpy(out, in, static_cast<std::size_t>(valid - in));
      out += valid - in;
      in = valid;
      if (in == window_end || in >= stop) continue;
      if (window_end == in_end) return false;
      // The window was cut to the output room: the stop is either an error
      // or a character cut in two, which the next call reads whole (the
      // room left is then less than one character).
      if (valid_utf8_prefix(in, std::min(in_end, in + 4)) == in) return false;
    }
    return true;
  }

  bool check(const Byte*& in, const Byte* stop, const Byte* in_end) override {
    in = valid_utf8_prefix(in, in_end);
    // What stops the scan past `stop` may be a character cut by `in_end`.
    return in >= stop;
  }
};

class Utf16Decoder final : public Decoder {
 public:
  std::size_t max_growth() const override { return 2; }

  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

  using Decoder::decode;
  bool decode(const Byte*& in, const Byte* stop, const Byte* in_end, char*& out,
              char* out_end) override {
    // Local copies: written through references, the pointers would be
    // stored and reloaded for every unit.
    const Byte* at = in;
    char* to = out;
    bool ok = true;
    while (at < stop && static_cast<std::size_t>(out_end - to) >= kDecodeStepRoom) {
      decode_utf16_wide(at, stop, to, out_end, big_endian_);
      // The block that stopped them, or the end, unit by unit.
      const Byte* until = at + std::min<std::ptrdiff_t>(64, stop - at);
      while (at < until && static_cast<std::size_t>(out_end - to) >= kDecodeStepRoom) {
        char32_t c = 0;
        if (!take(at, in_end, c)) {
          ok = false;
          break;
        }
        to = utf8::put(to, c);
      }
      if (!ok) break;
    }
    in = at;
    out = to;
    return ok;
  }

  bool check(const Byte*& in, const Byte* stop, const Byte* in_end) override {
    const Byte* at = in;
    bool ok = true;
    while (ok && at < stop) {
      check_utf16_wide(at, stop, big_endian_);
      char32_t c = 0;
      for (const Byte* until = at + std::min<std::ptrdiff_t>(64, stop - at); at < until;) {
        if (!take(at, in_end, c)) {
          ok = false;
          break;
        }
      }
    }
    in = at;
    return ok;
  }

 private:
  char32_t read_unit(const Byte* at) const {
    return big_endian_ ? char32_t{at[0]} << 8 | at[1] : char32_t{at[1]} << 8 | at[0];
  }

  // Reads the code point at `at` (one unit, or a surrogate pair) and
  // advances past it; false, without advancing, if it is not whole or not
  // valid.
  bool take(const Byte*& at, const Byte* in_end, char32_t& c) const {
    if (in_end - at < 2) return false;
    char32_t unit = read_unit(at);
    if (unit < 0xD800 || unit > 0xDFFF) {
      c = unit;
      at += 2;
      return true;
    }
    if (unit >= 0xDC00 || in_end - at < 4) return false;
    char32_t trail = read_unit(at + 2);
    if (trail < 0xDC00 || trail > 0xDFFF) return false;
    c = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
    at += 4;
    return true;
  }

  bool big_endian_;
};

class ReplacementDecoder final : public Decoder {
 public:
  std::size_t max_growth() const override { return 1; }

  using Decoder::decode;
  bool decode(const Byte*& in, const Byte*, const Byte* in_end, char*&, char*) override {
    return in == in_end;
  }
  bool check(const Byte*& in, const Byte*, const Byte* in_end) override { return in == in_end; }
};

class Utf8Encoder final : public Encoder {
 public:
  bool total() const override { return true; }

  bool encode(std::string_view text, ByteBuffer& out) override {
    out.append(text.data(), text.size());
    return true;
  }
};

class Utf16Encoder final : public Encoder {
 public:
  explicit Utf16Encoder(bool big_endian) : big_endian_(big_endian) {}

  bool total() const override { return true; }

  std::size_t max_growth() const override { return 2; }

  bool encode(std::string_view text, ByteBuffer& buffer) override {
    const char* in = text.data();
    const char* end = in + text.size();
    char* out = buffer.end();
    while (in < end) {
      encode_utf16_wide(in, end, out, big_endian_);
      encode_utf16_blocks(in, end, out, big_endian_);
      // The block that stopped them, character by character.
      const char* until = in + std::min<std::ptrdiff_t>(16, end - in);
      while (in < until) {
        char32_t c = take_utf8(in);
        if (c < 0x10000) {
          out = put_unit(out, c);
        } else {
          c -= 0x10000;
          out = put_unit(out, 0xD800 + (c >> 10));
          out = put_unit(out, 0xDC00 + (c & 0x3FF));
        }
      }
    }
    buffer.commit(out);
    return true;
  }

 private:
  char* put_unit(char* out, char32_t unit) const {
    auto high = static_cast<char>(unit >> 8);
    auto low = static_cast<char>(unit & 0xFF);
    out[0] = big_endian_ ? high : low;
    out[1] = big_endian_ ? low : high;
    return out + 2;
  }

  bool big_endian_;
};

}  // namespace

std::unique_ptr<Decoder> make_utf8_decoder() { return std::make_unique<Utf8Decoder>(); }
std::unique_ptr<Decoder> make_utf16_decoder(bool big_endian) {
  return std::make_unique<Utf16Decoder>(big_endian);
}
std::unique_ptr<Decoder> make_replacement_decoder() {
  return std::make_unique<ReplacementDecoder>();
}
std::unique_ptr<Encoder> make_utf8_encoder() { return std::make_unique<Utf8Encoder>(); }
std::unique_ptr<Encoder> make_utf16_encoder(bool big_endian) {
  return std::make_unique<Utf16Encoder>(big_endian);
}

}  // namespace encship::encoding
