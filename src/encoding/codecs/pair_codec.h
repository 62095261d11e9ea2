// The decoder and encoder of a multi-byte CJK encoding in which the bytes
// below 0x80 are ASCII: the loops of vector/cjk_blocks.h where they go,
// one sequence or one character at a time where they stop, and the tables
// of those loops read off the codec's own one-sequence reader and
// one-character writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "encoding/codecs/codec.h"
#include "encoding/vector/byte_runs.h"
#include "encoding/vector/cjk_blocks.h"
#include "encoding/vector/cjk_tables.h"

namespace encship::encoding {

// The PairTable of a decoder, read off its own `sequence` (see
// PairDecoder): `is_lead` names the bytes that its blocks take for lead
// bytes of two-byte sequences, the others being sequences of one byte.
template <typename Decoder, typename IsLead>
PairTable pairs_of(const Decoder& decoder, IsLead is_lead) {
  PairTable table;
  for (std::uint32_t first = 0; first < 0x100; ++first) {
    std::ptrdiff_t length = is_lead(static_cast<Byte>(first)) ? 2 : 1;
    for (std::uint32_t second = 0; second < 0x100; ++second) {
      std::uint32_t pair = first << 8 | second;
      if (first < 0x80) {
        table.set(pair, packed_utf8(first));
        continue;
      }
      const Byte bytes[2] = {static_cast<Byte>(first), static_cast<Byte>(second)};
      const Byte* in = bytes;
      char text[kDecodeStepRoom];
      char* out = text;
      if (!decoder.sequence(in, bytes + 2, out) || in != bytes + length || out - text > 3) continue;
      std::uint32_t packed = static_cast<std::uint32_t>(out - text) << 24;
      for (int k = 0; k < out - text; ++k)
        packed |= std::uint32_t{static_cast<Byte>(text[k])} << (8 * k);
      table.set(pair, packed);
    }
  }
  table.find_trail_runs();
  return table;
}

// The PairTable of a decoder whose blocks high_bit_starts classifies.
template <typename Decoder>
PairTable high_bit_pairs(const Decoder& decoder) {
  return pairs_of(decoder, [](Byte b) { return b >= 0x80; });
}

// The decoder of a CJK encoding in which the bytes below 0x80 are ASCII:
// blocks where they can be read whole, `Derived::sequence` for every
// other sequence. `Derived` gives `pairs()` (its PairTable), `classify`
// (for decode_pair_blocks) and `sequence(in, in_end, out)`, which reads one
// sequence at a byte from 0x80 on (or returns false) like AsciiDecoder's.
template <typename Derived>
class PairDecoder : public Decoder {
 public:
  using Decoder::decode;

  bool decode(const Byte*& in, const Byte* stop, const Byte* in_end, char*& out,
              char* out_end) final {
    Derived& self = static_cast<Derived&>(*this);
    const PairTable& table = self.pairs();
    const Byte* i = in;
    char* o = out;
    bool ok = true;
    for (;;) {
      decode_pair_blocks(i, stop, in_end, o, out_end, table, Derived::classify);
      // A stretch one sequence at a time, then the blocks again.
      const Byte* until = i + std::min(stop - i, kStretch);
      while (i < until && out_end - o >= static_cast<std::ptrdiff_t>(kDecodeStepRoom)) {
        if (*i < 0x80) {
          std::uint64_t word;
          if (in_end - i >= 8) {
            std::size_t count = ascii_word(i, word);
            std::memcpy(o, &word, 8);  // the room holds eight bytes
            i += count;
            o += count;
          } else {
            *o++ = static_cast<char>(*i++);
          }
        } else if (!self.sequence(i, in_end, o)) {
          ok = false;
          break;
        }
      }
      if (!ok || i >= stop || out_end - o < static_cast<std::ptrdiff_t>(kDecodeStepRoom)) break;
    }
    in = i;
    out = o;
    return ok;
  }

  bool check(const Byte*& in, const Byte* stop, const Byte* in_end) final {
    Derived& self = static_cast<Derived&>(*this);
    const PairTable& table = self.pairs();
    const Byte* i = in;
    bool ok = true;
    while (ok) {
      if constexpr (requires(const Byte* at, std::uint64_t leads) {
                      Derived::pairs_of_shape(at, leads);
                    }) {
        check_shaped_blocks(i, stop, in_end, Derived::classify, Derived::pairs_of_shape);
      } else {
        check_pair_blocks(i, stop, in_end, table, Derived::classify);
      }
      const Byte* until = i + std::min(stop - i, kStretch);
      while (i < until) {
        if (*i < 0x80) {
          std::uint64_t word;
          i += in_end - i >= 8 ? ascii_word(i, word) : 1;
          continue;
        }
        char scratch[kDecodeStepRoom];
        char* o = scratch;
        if (!self.sequence(i, in_end, o)) {
          ok = false;
          break;
        }
      }
      if (i >= stop) break;
    }
    in = i;
    return ok;
  }

 private:
  static constexpr std::ptrdiff_t kStretch = 2 * kSequenceBlock;
};

// The table of an encoder in which ASCII stands for itself and whose
// `character(c, out)` writes any other code point or returns false; of
// these, only the code points `candidate` names are tried.
template <typename Encoder, typename Candidate>
CodePointTable code_point_table_of(const Encoder& encoder, Candidate candidate) {
  CodePointTable table;
  for (char32_t c = 1; c < 0x80; ++c) table.set(c, static_cast<std::uint16_t>(c));
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if ((c >= 0xD800 && c < 0xE000) || !candidate(c)) continue;
    char bytes[kEncodeTailRoom];
    char* end = bytes;
    if (!encoder.character(c, end) || end - bytes != 2) continue;
    table.set(c, static_cast<std::uint16_t>(static_cast<Byte>(bytes[0]) |
                                            static_cast<Byte>(bytes[1]) << 8));
  }
  table.find_rows();
  return table;
}

// The encoder of a CJK encoding in which ASCII stands for itself: most
// characters from the table of `Derived::code_points()`, the others from
// `Derived::character(c, out)`, which writes one or returns false.
template <typename Derived>
class PairEncoder : public Encoder {
 public:
  std::size_t max_growth() const override { return 2; }

  bool encode(std::string_view text, ByteBuffer& buffer) final {
    char* out = buffer.end();
    bool ok = run<true>(text, out);
    buffer.commit(out);
    return ok;
  }

  bool check(std::string_view text) final {
    // Where a single character is all that fails, finding it is enough.
    if constexpr (requires(const Derived& self) { self.only_unencodable(); }) {
      if (auto only = static_cast<const Derived&>(*this).only_unencodable())
        return text.find(*only) == std::string_view::npos;
    }
    char scratch[kEncodeTailRoom];
    char* out = scratch;
    return run<false>(text, out);
  }

 private:
  // Encodes the text, or with kWrite false only finds whether it can be
  // (`out` then names scratch room for one character).
  template <bool kWrite>
  bool run(std::string_view text, char*& out) const {
    const Derived& self = static_cast<const Derived&>(*this);
    const CodePointTable& code_points = self.code_points();
    const std::uint16_t* table = code_points.entries.get();
    auto i = reinterpret_cast<const Byte*>(text.data());
    const Byte* end = i + text.size();
    char* o = out;
    bool ok = true;
    while (ok && i < end) {
      if constexpr (kWrite) {
        encode_table_blocks(i, end, o, table);
      } else {
        check_table_blocks(i, end, code_points);
      }
      // A stretch one character at a time, then the blocks again.
      const Byte* until = i + std::min<std::ptrdiff_t>(end - i, 32);
      while (i < until) {
        Byte b = *i;
        if (b < 0x80) {
          if constexpr (kWrite) *o++ = static_cast<char>(b);
          ++i;
          continue;
        }
        std::uint16_t entry = 0;
        std::size_t length = 0;
        if (b < 0xE0) {
          entry = table[(b & 0x1Fu) << 6 | (i[1] & 0x3Fu)];
          length = 2;
        } else if (b < 0xF0) {
          entry = table[(b & 0x0Fu) << 12 | (i[1] & 0x3Fu) << 6 | (i[2] & 0x3Fu)];
          length = 3;
        }
        if (entry != 0) {
          if constexpr (kWrite) {
            std::memcpy(o, &entry, 2);
            o += 2;
          }
          i += length;
          continue;
        }
        auto at = reinterpret_cast<const char*>(i);
        char32_t c = take_utf8(at);
        i = reinterpret_cast<const Byte*>(at);
        if constexpr (!kWrite) o = out;
        if (!self.character(c, o)) {
          ok = false;
          break;
        }
      }
    }
    if constexpr (kWrite) out = o;
    return ok;
  }
};

}  // namespace encship::encoding
