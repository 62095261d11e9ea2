// EUC-KR (the Unified Hangul Code superset of it).
#include <iterator>

#include "encoding/codecs/codec.h"
#include "encoding/codecs/indexes.h"
#include "encoding/codecs/pair_codec.h"
#include "encoding/codecs/reverse_index.h"

namespace encship::encoding {
namespace {

// Converts between EUC-KR and UTF-8 through one index, addressed by a pointer computed from the
// two bytes. The base classes run block loops over lookup tables and call `sequence` or
// `character` for what those loops leave. The same two functions also fill the tables, so changing
// either alters both paths.
class EucKrDecoder final : public PairDecoder<EucKrDecoder> {
 public:
  std::size_t max_growth() const override { return 2; }

  static bool classify(const Byte* in, SequenceStarts& block) { return high_bit_starts(in, block); }

  const PairTable& pairs() const {
    // Built once, by running `sequence` over the byte pairs, so `table_` must already be bound.
    static const PairTable table = high_bit_pairs(*this);
    return table;
  }

  // Reads the sequence at a byte from 0x80 on.
  bool sequence(const Byte*& in, const Byte* in_end, char*& out) const {
    Byte leading = *in;
    // Every failure returns before `in` or `out` moves, leaving the caller at the offending byte.
    if (leading == 0x80 || leading == 0xFF || in_end - in < 2) return false;
    Byte trailing = in[1];
    if (trailing < 0x41 || trailing == 0xFF) return false;
    // Each lead byte spans 190 trailing values, 0x41 to 0xFE: B0 A1 gives 47 * 190 + 96 = 9026.
    std::uint32_t packed = table_[(leading - 0x81u) * 190 + (trailing - 0x41u)];
    if (packed == 0) return false;
    out = put_packed(out, packed);
    in += 2;
    return true;
  }

 private:
  static const Utf8Index& utf8_table() {
    static const Utf8Index table(index::euc_kr, std::size(index::euc_kr));
    return table;
  }

  const Utf8Index& table_ = utf8_table();
};

const ReverseIndex& euc_kr_reverse() {
  static const ReverseIndex reverse =
      ReverseIndex::of(index::euc_kr, std::size(index::euc_kr), [](std::size_t) { return true; });
  return reverse;
}

class EucKrEncoder final : public PairEncoder<EucKrEncoder> {
 public:
  EucKrEncoder() : reverse_(euc_kr_reverse()) {}

  const CodePointTable& code_points() const {
    // The captured `this` is used only during the build, so the table can outlive this encoder.
    static const CodePointTable table = code_point_table_of(
        *this, [this](char32_t c) { return reverse_.find(c) != ReverseIndex::kNone; });
    return table;
  }

  bool character(char32_t c, char*& out) const {
    // Inverts the decoder's arithmetic: 9026 gives row 47 and column 96, hence B0 A1.
    std::uint32_t pointer = reverse_.find(c);
    if (pointer == ReverseIndex::kNone) return false;
    *out++ = static_cast<char>(pointer / 190 + 0x81);
    *out++ = static_cast<char>(pointer % 190 + 0x41);
    return true;
  }

 private:
  const ReverseIndex& reverse_;
};

}  // namespace

std::unique_ptr<Decoder> make_euc_kr_decoder() { return std::make_unique<EucKrDecoder>(); }
std::unique_ptr<Encoder> make_euc_kr_encoder() { return std::make_unique<EucKrEncoder>(); }

}  // namespace encship::encoding
