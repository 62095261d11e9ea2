// EUC-KR (the Unified Hangul Code superset of it).
#include <iterator>

#include "encoding/codec.h"
#include "encoding/indexes.h"
#include "encoding/reverse_index.h"

namespace encship::encoding {
namespace {

class EucKrDecoder final : public Decoder {
 public:
  // Two bytes become one character of at most three UTF-8 bytes, and ASCII stays one for one, so
  // twice the input is enough.
  std::size_t max_growth() const override { return 2; }

  bool decode(const Byte*& in, const Byte* in_end, char*& out, char* out_end) override {
    // Running short of output room is not an error: the loop ends with true, and in and out show
    // how far it got.
    while (in < in_end && static_cast<std::size_t>(out_end - out) >= kDecodeStepRoom) {
      if (*in < 0x80) {
        copy_ascii(in, in_end, out, out_end);
        // The ASCII run may have used up the input or the room, so both are tested again before
        // the next byte is read.
        if (in == in_end || static_cast<std::size_t>(out_end - out) < kDecodeStepRoom) break;
      }
      Byte leading = *in;
      if (leading < 0x80) {
        *out++ = static_cast<char>(leading);
        ++in;
        continue;
      }
      // A lead byte with nothing after it fails as well, so input must not be split within a pair.
      if (leading == 0x80 || leading == 0xFF || in_end - in < 2) return false;
      Byte trailing = in[1];
      if (trailing < 0x41 || trailing == 0xFF) return false;
      // B0 A1 gives 47 * 190 + 96 = 9026. An entry of 0 marks a pair without a character.
      std::uint32_t packed = table_[(leading - 0x81u) * 190 + (trailing - 0x41u)];
      if (packed == 0) return false;
      out = put_packed(out, packed);
      in += 2;
    }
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
  static const ReverseIndex reverse = ReverseIndex::of(
      index::euc_kr, std::size(index::euc_kr), [](std::size_t) { return true; });
  return reverse;
}

class EucKrEncoder final : public Encoder {
 public:
  EucKrEncoder() : reverse_(euc_kr_reverse()) {}

  bool encode(std::string_view text, ByteBuffer& buffer) override {
    const char* in = text.data();
    const char* end = in + text.size();
    char* out = buffer.end();
    bool ok = true;
    while (copy_ascii_text(in, end, out)) {
      std::uint32_t pointer = reverse_.find(take_utf8(in));
      if (pointer == ReverseIndex::kNone) {
        ok = false;
        break;
      }
      *out++ = static_cast<char>(pointer / 190 + 0x81);
      *out++ = static_cast<char>(pointer % 190 + 0x41);
    }
    // The commit also runs after a failure, so the bytes written before the unencodable character
    // stay in the buffer.
    buffer.commit(out);
    return ok;
  }

 private:
  const ReverseIndex& reverse_;
};

}  // namespace

std::unique_ptr<Decoder> make_euc_kr_decoder() { return std::make_unique<EucKrDecoder>(); }
std::unique_ptr<Encoder> make_euc_kr_encoder() { return std::make_unique<EucKrEncoder>(); }

}  // namespace encship::encoding
