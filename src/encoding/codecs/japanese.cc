// EUC-JP, ISO-2022-JP and Shift_JIS.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/utf8.h"
#include "encoding/codecs/codec.h"
#include "encoding/codecs/indexes.h"
#include "encoding/codecs/pair_codec.h"
#include "encoding/codecs/reverse_index.h"
#include "encoding/vector/avx2_blocks.h"
#include "encoding/vector/byte_runs.h"

namespace encship::encoding {
namespace {

constexpr std::size_t kJis0208Size = std::size(index::jis0208);

// Halfwidth katakana U+FF61 to U+FF9F as their fullwidth forms, for the
// ISO-2022-JP encoder (compatibility decomposition, except that the sound
// marks become the spacing U+309B and U+309C).
constexpr char16_t kFullwidthKatakana[63] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};

// The escapes of ISO-2022-JP: kEscape, the byte that tells a set of one-
// or two-byte characters, and the final byte that names the set.
constexpr Byte kOneByteSet = 0x28;       // '('
constexpr Byte kTwoByteSet = 0x24;       // '$'
constexpr Byte kAsciiFinal = 0x42;       // ESC ( B
constexpr Byte kRomanFinal = 0x4A;       // ESC ( J: JIS X 0201 Roman
constexpr Byte kKatakanaFinal = 0x49;    // ESC ( I: JIS X 0201 Katakana
constexpr Byte kJis0208Final = 0x42;     // ESC $ B
constexpr Byte kJis0208OldFinal = 0x40;  // ESC $ @ (the 1978 edition), read as jis0208

const Utf8Index& jis0208_utf8() {
  static const Utf8Index table(index::jis0208, kJis0208Size);
  return table;
}

// The first pointer of each code point in index jis0208.
const ReverseIndex& jis0208_reverse() {
  static const ReverseIndex reverse =
      ReverseIndex::of(index::jis0208, kJis0208Size, [](std::size_t) { return true; });
  return reverse;
}

// As above, leaving out the NEC selection of IBM extensions (8272 to
// 8835), so that their code points are written as the IBM extensions.
const ReverseIndex& shift_jis_reverse() {
  static const ReverseIndex reverse =
      ReverseIndex::of(index::jis0208, kJis0208Size,
                       [](std::size_t pointer) { return pointer < 8272 || pointer > 8835; });
  return reverse;
}

class EucJpDecoder final : public PairDecoder<EucJpDecoder> {
 public:
  std::size_t max_growth() const override { return 2; }

  static bool classify(const Byte* in, SequenceStarts& block) { return high_bit_starts(in, block); }

  const PairTable& pairs() const {
    static const PairTable table = high_bit_pairs(*this);
    return table;
  }

  // Reads the sequence at a byte from 0x80 on.
  bool sequence(const Byte*& in, const Byte* in_end, char*& out) const {
    Byte leading = *in;
    if (in_end - in < 2) return false;
    Byte second = in[1];
    if (leading == 0x8E) {
      if (second < 0xA1 || second > 0xDF) return false;
      out = utf8::put(out, 0xFF61 - 0xA1 + second);
      in += 2;
      return true;
    }
    if (leading == 0x8F) {
      if (second < 0xA1 || second > 0xFE || in_end - in < 3) return false;
      Byte third = in[2];
      if (third < 0xA1 || third > 0xFE) return false;
      char32_t c = index::jis0212[(second - 0xA1u) * 94 + (third - 0xA1u)];
      if (c == 0) return false;
      out = utf8::put(out, c);
      in += 3;
      return true;
    }
    if (leading < 0xA1 || leading > 0xFE || second < 0xA1 || second > 0xFE) return false;
    std::uint32_t packed = table_[(leading - 0xA1u) * 94 + (second - 0xA1u)];
    if (packed == 0) return false;
    out = put_packed(out, packed);
    in += 2;
    return true;
  }

 private:
  const Utf8Index& table_ = jis0208_utf8();
};

class EucJpEncoder final : public PairEncoder<EucJpEncoder> {
 public:
  EucJpEncoder() : reverse_(jis0208_reverse()) {}

  const CodePointTable& code_points() const {
    static const CodePointTable table = code_point_table_of(*this, [this](char32_t c) {
      return reverse_.find(c) != ReverseIndex::kNone || (c >= 0xFF61 && c <= 0xFF9F);
    });
    return table;
  }

  bool character(char32_t c, char*& out) const {
    if (c == 0x00A5) {
      *out++ = 0x5C;
    } else if (c == 0x203E) {
      *out++ = 0x7E;
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      *out++ = static_cast<char>(0x8E);
      *out++ = static_cast<char>(c - 0xFF61 + 0xA1);
    } else {
      std::uint32_t pointer = reverse_.find(c == 0x2212 ? 0xFF0D : c);
      if (pointer == ReverseIndex::kNone) return false;
      *out++ = static_cast<char>(pointer / 94 + 0xA1);
      *out++ = static_cast<char>(pointer % 94 + 0xA1);
    }
    return true;
  }

 private:
  const ReverseIndex& reverse_;
};

class Iso2022JpDecoder final : public Decoder {
 public:
  // The decoder keeps its state between calls: the whole input is taken.
  // Between escapes, ASCII and jis0208 text is read a run at a time.
  using Decoder::decode;
  bool decode(const Byte*& in, const Byte*, const Byte* in_end, char*& out,
              char* out_end) override {
    return run<true>(in, in_end, out, out_end);
  }

  bool check(const Byte*& in, const Byte*, const Byte* in_end) override {
    char scratch[kDecodeStepRoom];
    char* out = scratch;
    return run<false>(in, in_end, out, scratch + sizeof scratch);
  }

  bool finish() override {
    return state_ != State::TrailingByte && state_ != State::EscapeStart && state_ != State::Escape;
  }

 private:
  enum class State { Ascii, Roman, Katakana, LeadingByte, TrailingByte, EscapeStart, Escape };

  // With kWrite false nothing is written: `out` names scratch room for one
  // character, which is used again and again.
  template <bool kWrite>
  bool run(const Byte*& in, const Byte* in_end, char*& out, char* out_end) {
    const Byte* i = in;
    char* o = out;
    bool ok = true;
    auto room = [&] { return kWrite ? static_cast<std::size_t>(out_end - o) : SIZE_MAX; };
    while (ok && i < in_end && room() >= kDecodeStepRoom) {
      if constexpr (!kWrite) o = out;
      switch (state_) {
        case State::Ascii: {
          // Up to the next escape, as far as the room allows.
          const Byte* limit =
              i + std::min(static_cast<std::size_t>(in_end - i), room() - kDecodeStepRoom + 1);
          std::size_t count = plain_ascii_run(i, limit);
          if (count != 0) {
            if constexpr (kWrite) {
              std::memcpy(o, i, count);
              o += count;
            }
            i += count;
            output_ = false;
          }
          if (i < limit) ok = escape_or_fault(i, in_end);
          break;
        }
        case State::LeadingByte: ok = jis0208_run<kWrite>(i, in_end, o, out_end); break;
        default:
          if (*i == kEscape && state_ != State::TrailingByte && state_ != State::EscapeStart &&
              state_ != State::Escape) {
            ok = escape(i, in_end);
          } else {
            ok = one_byte(i, o);
          }
          break;
      }
    }
    in = i;
    if constexpr (kWrite) out = o;
    return ok;
  }

  // At a byte that ends a run: an escape starts, anything else is a fault.
  bool escape_or_fault(const Byte*& in, const Byte* in_end) {
    if (*in != kEscape) return false;
    return escape(in, in_end);
  }

  // At an escape byte: the whole escape where it is in this piece, else
  // its first byte.
  bool escape(const Byte*& in, const Byte* in_end) {
    if (in_end - in < 3) {
      state_ = State::EscapeStart;
      ++in;
      return true;
    }
    Byte kind = in[1];
    Byte last = in[2];
    State chosen;
    if (kind == kOneByteSet && last == kAsciiFinal) {
      chosen = State::Ascii;
    } else if (kind == kOneByteSet && last == kRomanFinal) {
      chosen = State::Roman;
    } else if (kind == kOneByteSet && last == kKatakanaFinal) {
      chosen = State::Katakana;
    } else if (kind == kTwoByteSet && (last == kJis0208OldFinal || last == kJis0208Final)) {
      chosen = State::LeadingByte;
    } else {
      return false;
    }
    // Two switches with nothing between them are an error.
    if (output_) return false;
    output_ = true;
    state_ = chosen;
    in += 3;
    return true;
  }

  // Two-byte jis0208 characters up to the next escape.
  template <bool kWrite>
  bool jis0208_run(const Byte*& in, const Byte* in_end, char*& out, char* out_end) {
    const Utf8Index& table = jis0208_utf8();
    const Byte* i = in;
    char* o = out;
    const Byte* limit;
    std::size_t run;
    // packed - 1 has its top bit set only where packed is 0.
    std::uint32_t missing = 0;
    for (;;) {
      // Each pair writes at most three bytes (four stored).
      limit = kWrite ? i + std::min<std::size_t>(static_cast<std::size_t>(in_end - i),
                                                 2 * ((out_end - o) / 4))
                     : in_end;
      // The bytes 21 to 7E up to the next other byte: its pairs are all in
      // place, and only the lookups can fail.
      run = graphic_run(i, limit);
      const Byte* pairs_end = i + (run & ~std::size_t{1});
      if (run >= 2) output_ = false;
      for (; i < pairs_end; i += 2) {
        std::uint32_t packed = table[(i[0] - 0x21u) * 94 + (i[1] - 0x21u)];
        missing |= packed - 1;
        if constexpr (kWrite) o = put_packed(o, packed);
      }
      // Japanese text mostly goes back to ASCII for a few characters and
      // on in jis0208: taken here, without leaving the loop.
      if (run < 2 || (run & 1) != 0 || in_end - i < 3 || i[0] != kEscape || i[1] != kOneByteSet ||
          i[2] != kAsciiFinal)
        break;
      const Byte* ascii = i + 3;
      const Byte* ascii_limit = kWrite ? ascii + std::min(static_cast<std::size_t>(in_end - ascii),
                                                          static_cast<std::size_t>(out_end - o))
                                       : in_end;
      std::size_t count = plain_ascii_run(ascii, ascii_limit);
      const Byte* next = ascii + count;
      if (count == 0 || in_end - next < 3 || next[0] != kEscape || next[1] != kTwoByteSet ||
          (next[2] != kJis0208Final && next[2] != kJis0208OldFinal))
        break;
      if constexpr (kWrite) {
        std::memcpy(o, ascii, count);
        o += count;
      }
      i = next + 3;
      output_ = true;  // a switch, and nothing after it yet
    }
    bool ok = (missing >> 31) == 0;
    if (ok && i < in_end && (limit - i >= 2 || i + 1 == in_end)) {
      // Not a pair of the run: an escape, a fault, or a lead byte whose
      // trail byte is in the next piece.
      if (*i == kEscape) {
        ok = escape(i, in_end);
      } else if (i + 1 == in_end && static_cast<unsigned>(*i - 0x21) < 94) {
        leading_ = *i++;
        state_ = State::TrailingByte;
        output_ = false;
      } else {
        ok = false;
      }
    }
    in = i;
    out = o;
    return ok;
  }

  // One byte in any other state.
  bool one_byte(const Byte*& in, char*& out) {
    Byte byte = *in++;
    switch (state_) {
      case State::Ascii:
      case State::Roman:
        if (byte == kEscape) {
          state_ = State::EscapeStart;
          return true;
        }
        if (byte == kShiftOut || byte == kShiftIn || byte >= 0x80) return false;
        output_ = false;
        if (state_ == State::Roman && byte == 0x5C) {
          out = utf8::put(out, 0x00A5);
        } else if (state_ == State::Roman && byte == 0x7E) {
          out = utf8::put(out, 0x203E);
        } else {
          *out++ = static_cast<char>(byte);
        }
        return true;
      case State::Katakana:
        if (byte == kEscape) {
          state_ = State::EscapeStart;
          return true;
        }
        if (byte < 0x21 || byte > 0x5F) return false;
        output_ = false;
        out = utf8::put(out, 0xFF61 - 0x21 + byte);
        return true;
      case State::LeadingByte:
        if (byte == kEscape) {
          state_ = State::EscapeStart;
          return true;
        }
        if (byte < 0x21 || byte > 0x7E) return false;
        output_ = false;
        leading_ = byte;
        state_ = State::TrailingByte;
        return true;
      case State::TrailingByte: {
        if (byte < 0x21 || byte > 0x7E) return false;  // an escape included
        state_ = State::LeadingByte;
        std::uint32_t packed = jis0208_utf8()[(leading_ - 0x21u) * 94 + (byte - 0x21u)];
        if (packed == 0) return false;
        out = put_packed(out, packed);
        return true;
      }
      case State::EscapeStart:
        if (byte != kTwoByteSet && byte != kOneByteSet) return false;
        leading_ = byte;
        state_ = State::Escape;
        return true;
      case State::Escape: {
        State chosen;
        if (leading_ == kOneByteSet && byte == kAsciiFinal) {
          chosen = State::Ascii;
        } else if (leading_ == kOneByteSet && byte == kRomanFinal) {
          chosen = State::Roman;
        } else if (leading_ == kOneByteSet && byte == kKatakanaFinal) {
          chosen = State::Katakana;
        } else if (leading_ == kTwoByteSet && (byte == kJis0208OldFinal || byte == kJis0208Final)) {
          chosen = State::LeadingByte;
        } else {
          return false;
        }
        state_ = chosen;
        // Two switches with nothing between them are an error.
        if (output_) return false;
        output_ = true;
        return true;
      }
    }
    return false;
  }

  State state_ = State::Ascii;
  Byte leading_ = 0;
  bool output_ = false;
};

class Iso2022JpEncoder final : public Encoder {
 public:
  Iso2022JpEncoder() : reverse_(jis0208_reverse()) {}

  // An ASCII character after a jis0208 one takes an escape of three bytes.
  std::size_t max_growth() const override { return 4; }

  // Whether a character can be written does not depend on the state, but
  // the state moves as if the text had been written.
  bool check(std::string_view text) override {
    const std::uint64_t* encodable = jis0208_encodable().data();
    auto i = reinterpret_cast<const Byte*>(text.data());
    const Byte* end = i + text.size();
    State state = state_;
    while (i < end) {
      if (*i < 0x80) {
        std::size_t count = plain_ascii_run(i, end);
        if (count == 0) return false;  // a switching byte
        // Roman writes ASCII too, except for the two bytes it reads otherwise.
        if (state != State::Roman ||
            std::find_if(i, i + count, [](Byte b) { return b == 0x5C || b == 0x7E; }) != i + count)
          state = State::Ascii;
        i += count;
        continue;
      }
      auto at = reinterpret_cast<const char*>(i);
      char32_t c = take_utf8(at);
      i = reinterpret_cast<const Byte*>(at);
      if (c == 0x00A5 || c == 0x203E) {
        state = State::Roman;
      } else if (c < 0x10000 && (encodable[c / 64] >> (c % 64) & 1) != 0) {
        state = State::Jis0208;
      } else {
        return false;
      }
    }
    state_ = state;
    return true;
  }

  bool encode(std::string_view text, ByteBuffer& buffer) override {
    const char* in = text.data();
    const char* end = in + text.size();
    char* out = buffer.end();
    bool ok = true;
    while (in < end) {
      if (state_ == State::Ascii) {
        // Plain ASCII goes straight through; the switching bytes do not.
        while (in < end && static_cast<Byte>(*in) < 0x80 && *in != kShiftOut && *in != kShiftIn &&
               *in != kEscape)
          *out++ = *in++;
        if (in == end) break;
      }
      if (!encode_one(take_utf8(in), out)) {
        ok = false;
        break;
      }
    }
    buffer.commit(out);
    return ok;
  }

  void finish(ByteBuffer& buffer) override {
    if (state_ == State::Ascii) return;
    char* out = buffer.end();
    switch_to(State::Ascii, out);
    buffer.commit(out);
  }

 private:
  enum class State { Ascii, Roman, Jis0208 };

  void switch_to(State state, char*& out) {
    static constexpr Byte kToAscii[] = {kEscape, kOneByteSet, kAsciiFinal};
    static constexpr Byte kToRoman[] = {kEscape, kOneByteSet, kRomanFinal};
    static constexpr Byte kToJis0208[] = {kEscape, kTwoByteSet, kJis0208Final};
    std::memcpy(out,
                state == State::Ascii   ? kToAscii
                : state == State::Roman ? kToRoman
                                        : kToJis0208,
                3);
    out += 3;
    state_ = state;
  }

  bool encode_one(char32_t c, char*& out) {
    bool ascii = c < 0x80;
    if (state_ != State::Jis0208 && (c == kShiftOut || c == kShiftIn || c == kEscape)) return false;
    if (state_ == State::Ascii && ascii) {
      *out++ = static_cast<char>(c);
      return true;
    }
    if (state_ == State::Roman &&
        ((ascii && c != 0x5C && c != 0x7E) || c == 0x00A5 || c == 0x203E)) {
      *out++ = static_cast<char>(c == 0x00A5 ? 0x5C : c == 0x203E ? 0x7E : c);
      return true;
    }
    if (ascii) {
      switch_to(State::Ascii, out);
      return encode_one(c, out);
    }
    if (c == 0x00A5 || c == 0x203E) {
      switch_to(State::Roman, out);
      return encode_one(c, out);
    }
    if (c == 0x2212) c = 0xFF0D;
    if (c >= 0xFF61 && c <= 0xFF9F) c = kFullwidthKatakana[c - 0xFF61];
    std::uint32_t pointer = reverse_.find(c);
    if (pointer == ReverseIndex::kNone) return false;
    if (state_ != State::Jis0208) switch_to(State::Jis0208, out);
    *out++ = static_cast<char>(pointer / 94 + 0x21);
    *out++ = static_cast<char>(pointer % 94 + 0x21);
    return true;
  }

  // One bit per code point below U+10000 that is written as a jis0208
  // character.
  const std::vector<std::uint64_t>& jis0208_encodable() const {
    static const std::vector<std::uint64_t> bits = [this] {
      std::vector<std::uint64_t> made(0x10000 / 64, 0);
      for (char32_t c = 0x80; c < 0x10000; ++c) {
        char32_t mapped = c == 0x2212                  ? 0xFF0D
                          : c >= 0xFF61 && c <= 0xFF9F ? kFullwidthKatakana[c - 0xFF61]
                                                       : c;
        if (c != 0x00A5 && c != 0x203E && reverse_.find(mapped) != ReverseIndex::kNone)
          made[c / 64] |= std::uint64_t{1} << (c % 64);
      }
      return made;
    }();
    return bits;
  }

  const ReverseIndex& reverse_;
  State state_ = State::Ascii;
};

// Everything the Shift_JIS decoder looks up, by byte and by pointer.
struct ShiftJisTables {
  // Per byte that is a sequence of its own (ASCII, 0x80, halfwidth
  // katakana): its packed UTF-8; 0 for the others.
  std::array<std::uint32_t, 256> single{};
  // Per lead byte: the pointer of its first trail byte; -1 for the others.
  std::array<std::int16_t, 256> lead_pointer{};
  // Per trail byte: what it adds to the pointer; -1 for the others.
  std::array<std::int16_t, 256> trail_offset{};
  // Per pointer: its code point's packed UTF-8 (the user-defined area
  // mapped to Private Use); 0 where there is none.
  std::vector<std::uint32_t> utf8 = std::vector<std::uint32_t>(60 * 188, 0);

  ShiftJisTables() {
    for (std::uint32_t b = 0; b < 256; ++b) {
      if (b <= 0x80) single[b] = packed_utf8(b);
      if (b >= 0xA1 && b <= 0xDF) single[b] = packed_utf8(0xFF61 - 0xA1 + b);
      bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
      lead_pointer[b] = static_cast<std::int16_t>(lead ? (b - (b < 0xA0 ? 0x81 : 0xC1)) * 188 : -1);
      bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
      trail_offset[b] = static_cast<std::int16_t>(trail ? b - (b < 0x7F ? 0x40 : 0x41) : -1);
    }
    for (std::size_t pointer = 0; pointer < utf8.size(); ++pointer) {
      if (pointer >= 8836 && pointer <= 10715) {
        utf8[pointer] = packed_utf8(static_cast<char32_t>(0xE000 - 8836 + pointer));
      } else if (pointer < kJis0208Size && index::jis0208[pointer] != 0) {
        utf8[pointer] = packed_utf8(index::jis0208[pointer]);
      }
    }
  }
};

const ShiftJisTables& shift_jis_tables() {
  static const ShiftJisTables tables;
  return tables;
}

class ShiftJisDecoder final : public PairDecoder<ShiftJisDecoder> {
 public:
  static bool classify(const Byte* in, SequenceStarts& block) {
    ShiftJisBlock found;
    if (!shift_jis_block(in, found)) return false;
    block = SequenceStarts{found.starts, found.leads, found.leads == 0 && high_bytes(in) == 0};
    return true;
  }

  const PairTable& pairs() const {
    static const PairTable table =
        pairs_of(*this, [this](Byte b) { return t_.lead_pointer[b] >= 0; });
    return table;
  }

  // Reads the sequence at a byte from 0x80 on.
  bool sequence(const Byte*& in, const Byte* in_end, char*& out) const {
    std::uint32_t packed = t_.single[*in];
    if (packed != 0) {
      out = put_packed(out, packed);
      ++in;
      return true;
    }
    int lead = t_.lead_pointer[in[0]];
    if (lead < 0 || in_end - in < 2) return false;
    int trail = t_.trail_offset[in[1]];
    if (trail < 0) return false;
    packed = t_.utf8[static_cast<std::size_t>(lead + trail)];
    if (packed == 0) return false;
    out = put_packed(out, packed);
    in += 2;
    return true;
  }

 private:
  const ShiftJisTables& t_ = shift_jis_tables();
};

class ShiftJisEncoder final : public PairEncoder<ShiftJisEncoder> {
 public:
  ShiftJisEncoder() : reverse_(shift_jis_reverse()) {}

  const CodePointTable& code_points() const {
    static const CodePointTable table = code_point_table_of(
        *this, [this](char32_t c) { return reverse_.find(c) != ReverseIndex::kNone; });
    return table;
  }

  bool character(char32_t c, char*& out) const {
    if (c == 0x0080) {
      *out++ = static_cast<char>(0x80);
    } else if (c == 0x00A5) {
      *out++ = 0x5C;
    } else if (c == 0x203E) {
      *out++ = 0x7E;
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      *out++ = static_cast<char>(c - 0xFF61 + 0xA1);
    } else {
      std::uint32_t pointer = reverse_.find(c == 0x2212 ? 0xFF0D : c);
      if (pointer == ReverseIndex::kNone) return false;
      std::uint32_t leading = pointer / 188;
      std::uint32_t trailing = pointer % 188;
      *out++ = static_cast<char>(leading + (leading < 0x1F ? 0x81 : 0xC1));
      *out++ = static_cast<char>(trailing + (trailing < 0x3F ? 0x40 : 0x41));
    }
    return true;
  }

 private:
  const ReverseIndex& reverse_;
};

}  // namespace

std::unique_ptr<Decoder> make_euc_jp_decoder() { return std::make_unique<EucJpDecoder>(); }
std::unique_ptr<Encoder> make_euc_jp_encoder() { return std::make_unique<EucJpEncoder>(); }
std::unique_ptr<Decoder> make_iso_2022_jp_decoder() { return std::make_unique<Iso2022JpDecoder>(); }
std::unique_ptr<Encoder> make_iso_2022_jp_encoder() { return std::make_unique<Iso2022JpEncoder>(); }
std::unique_ptr<Decoder> make_shift_jis_decoder() { return std::make_unique<ShiftJisDecoder>(); }
std::unique_ptr<Encoder> make_shift_jis_encoder() { return std::make_unique<ShiftJisEncoder>(); }

}  // namespace encship::encoding
