// gb18030, GBK (gb18030 with a smaller encoder) and Big5.
#include <algorithm>
#include <iterator>

#include "core/utf8.h"
#include "encoding/codecs/codec.h"
#include "encoding/codecs/indexes.h"
#include "encoding/codecs/pair_codec.h"
#include "encoding/codecs/reverse_index.h"

namespace encship::encoding {
namespace {

constexpr std::size_t kGb18030Size = std::size(index::gb18030);
constexpr std::size_t kBig5Size = std::size(index::big5);

// The code point of a four-byte gb18030 sequence, or 0 for none.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  // No range covers the pointers from 39420 to 188999. Pointer 189000 is U+10000 and 1237575 is
  // U+10FFFF, so a larger one would lie past the end of Unicode.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  // This pair lies outside the ranges; gb18030_ranges_pointer holds its reverse, and the two must
  // agree.
  if (pointer == 7457) return 0xE7C7;
  const std::uint32_t* first = std::begin(index::gb18030_ranges_pointer);
  // The search finds the first range that starts after the pointer, so the one before it holds the
  // pointer. Pointer 0 falls in the first range and gives U+0080.
  auto at = static_cast<std::size_t>(
      std::upper_bound(first, std::end(index::gb18030_ranges_pointer), pointer) - first - 1);
  return index::gb18030_ranges_code_point[at] + pointer - index::gb18030_ranges_pointer[at];
}

// The four-byte pointer of a code point from U+0080 on.
std::uint32_t gb18030_ranges_pointer(char32_t c) {
  if (c == 0xE7C7) return 7457;
  const std::uint32_t* first = std::begin(index::gb18030_ranges_code_point);
  // Right only for code points that the two-byte index lacks, which is why the encoder looks there
  // first: any other would get the pointer of a different character. Below U+0080 there is no
  // range, and the subtraction would wrap around.
  auto at = static_cast<std::size_t>(
      std::upper_bound(first, std::end(index::gb18030_ranges_code_point), std::uint32_t{c}) -
      first - 1);
  return index::gb18030_ranges_pointer[at] + c - index::gb18030_ranges_code_point[at];
}

// Serves GBK too. It keeps the inherited max_growth of 3, because the single byte 0x80 becomes the
// three UTF-8 bytes of U+20AC.
class Gb18030Decoder final : public PairDecoder<Gb18030Decoder> {
 public:
  static bool classify(const Byte* in, SequenceStarts& block) { return high_bit_starts(in, block); }

  // The index has every two-byte sequence of the right shape: a lead byte
  // from 0x81 to 0xFE, a trail byte from 0x40 to 0x7E or 0x80 to 0xFE.
  static bool pairs_of_shape(const Byte* at, std::uint64_t leads) {
    // The second mask is taken one byte further on, so that a lead byte and its trail byte share
    // one bit position. A digit that marks a four-byte sequence is below 0x40 and so counts as
    // wrong here.
    std::uint64_t wrong =
        bytes_below_or_at(at, 0, 0x80, 0xFF) | bytes_below_or_at(at + 1, 0x40, 0x7F, 0xFF);
    return (wrong & leads) == 0;
  }

  const PairTable& pairs() const {
    // Built once and shared by every decoder of this class, so it must not depend on anything that
    // differs between them.
    static const PairTable table = high_bit_pairs(*this);
    return table;
  }

  // Reads the sequence at a byte from 0x80 on.
  bool sequence(const Byte*& in, const Byte* in_end, char*& out) const {
    Byte first = *in;
    if (first == 0x80) {
      out = utf8::put(out, 0x20AC);
      ++in;
      return true;
    }
    // By the contract of Decoder::decode a sequence is cut short only where the whole text ends,
    // so too few bytes are an error and not a reason to wait for more.
    if (first == 0xFF || in_end - in < 2) return false;
    Byte second = in[1];
    // A digit is never the trail byte of a pair, so it alone tells the four-byte form.
    if (second >= 0x30 && second <= 0x39) {
      if (in_end - in < 4) return false;
      Byte third = in[2];
      Byte fourth = in[3];
      if (third < 0x81 || third > 0xFE || fourth < 0x30 || fourth > 0x39) return false;
      // The four bytes are digits of a mixed number with 126, 10, 126 and 10 values each. 90 30 81
      // 30 gives 15 * 12600 = 189000, which is U+10000.
      std::uint32_t pointer = (first - 0x81u) * (10 * 126 * 10) + (second - 0x30u) * (10 * 126) +
                              (third - 0x81u) * 10 + (fourth - 0x30u);
      char32_t c = gb18030_ranges_code_point(pointer);
      if (c == 0) return false;
      out = utf8::put(out, c);
      in += 4;
      return true;
    }
    if (second < 0x40 || second == 0x7F || second == 0xFF) return false;
    // A lead byte has 190 trail bytes, with 0x7F left out: 0x7E is number 62 and 0x80 is number
    // 63, hence the larger offset above the gap.
    std::uint32_t offset = second < 0x7F ? 0x40 : 0x41;
    std::uint32_t packed = table_[(first - 0x81u) * 190 + (second - offset)];
    if (packed == 0) return false;
    out = put_packed(out, packed);
    in += 2;
    return true;
  }

 private:
  static const Utf8Index& utf8_table() {
    static const Utf8Index table(index::gb18030, kGb18030Size);
    return table;
  }

  // Bound once per decoder, so that a lookup need not pass through the initialization check of the
  // static table.
  const Utf8Index& table_ = utf8_table();
};

const ReverseIndex& gb18030_reverse() {
  static const ReverseIndex reverse =
      ReverseIndex::of(index::gb18030, kGb18030Size, [](std::size_t) { return true; });
  return reverse;
}

// Private Use code points that GB18030-2005 encoded as two bytes and that
// the 2022 revision moved to four bytes: they keep their two bytes.
struct PuaBytes {
  char32_t code_point;
  Byte first;
  Byte second;
};
// Must stay sorted by code point: the encoder searches it by halves and takes its first and last
// entries as the bounds of the search.
constexpr PuaBytes kGb18030Pua[] = {
    {0xE78D, 0xA6, 0xD9}, {0xE78E, 0xA6, 0xDA}, {0xE78F, 0xA6, 0xDB}, {0xE790, 0xA6, 0xDC},
    {0xE791, 0xA6, 0xDD}, {0xE792, 0xA6, 0xDE}, {0xE793, 0xA6, 0xDF}, {0xE794, 0xA6, 0xEC},
    {0xE795, 0xA6, 0xED}, {0xE796, 0xA6, 0xF3}, {0xE81E, 0xFE, 0x59}, {0xE826, 0xFE, 0x61},
    {0xE82B, 0xFE, 0x66}, {0xE82C, 0xFE, 0x67}, {0xE832, 0xFE, 0x6D}, {0xE843, 0xFE, 0x7E},
    {0xE854, 0xFE, 0x90}, {0xE864, 0xFE, 0xA0},
};

class Gb18030Encoder final : public PairEncoder<Gb18030Encoder> {
 public:
  explicit Gb18030Encoder(bool is_gbk) : is_gbk_(is_gbk), reverse_(gb18030_reverse()) {}

  const CodePointTable& code_points() const {
    auto in_index = [](char32_t c) { return gb18030_reverse().find(c) != ReverseIndex::kNone; };
    // One static table per kind: a single one would be fixed by whichever encoder asked first and
    // be wrong for the other.
    if (is_gbk_) {
      static const CodePointTable gbk = code_point_table_of(Gb18030Encoder(true), in_index);
      return gbk;
    }
    static const CodePointTable gb18030 = code_point_table_of(Gb18030Encoder(false), in_index);
    return gb18030;
  }

  // gb18030 encodes every code point but U+E5E5 (here in UTF-8).
  std::optional<std::string_view> only_unencodable() const {
    // GBK lacks far more than one character, so it has no single answer to give.
    if (is_gbk_) return std::nullopt;
    return "\xEE\x97\xA5";
  }

  // Takes the special cases first, then the two-byte index, and for gb18030 alone the four-byte
  // ranges, which have a pointer for whatever is left.
  bool character(char32_t c, char*& out) const {
    if (c == 0xE5E5) return false;  // its bytes A3 A0 decode as U+3000
    // Comes before the lookup so that GBK writes the one byte that the decoder reads as U+20AC;
    // gb18030 goes on to the index.
    if (is_gbk_ && c == 0x20AC) {
      *out++ = static_cast<char>(0x80);
      return true;
    }
    if (c >= kGb18030Pua[0].code_point && c <= std::end(kGb18030Pua)[-1].code_point) {
      const PuaBytes* found = std::lower_bound(
          std::begin(kGb18030Pua), std::end(kGb18030Pua), c,
          [](const PuaBytes& entry, char32_t key) { return entry.code_point < key; });
      // The search stops at the first entry not below c: U+E797 lands on U+E81E, does not match,
      // and goes on to the index.
      if (found != std::end(kGb18030Pua) && found->code_point == c) {
        *out++ = static_cast<char>(found->first);
        *out++ = static_cast<char>(found->second);
        return true;
      }
    }
    std::uint32_t pointer = reverse_.find(c);
    if (pointer != ReverseIndex::kNone) {
      // Undoes the decoder's arithmetic: 62 becomes 0x7E and 63 becomes 0x80, stepping over 0x7F.
      std::uint32_t trailing = pointer % 190;
      *out++ = static_cast<char>(pointer / 190 + 0x81);
      *out++ = static_cast<char>(trailing + (trailing < 0x3F ? 0x40 : 0x41));
      return true;
    }
    if (is_gbk_) return false;
    // The remainders peel off the digits that the decoder combined: U+10000 has pointer 189000, so
    // the first byte is 15 + 0x81 = 0x90 and the rest are 30 81 30.
    pointer = gb18030_ranges_pointer(c);
    *out++ = static_cast<char>(pointer / (10 * 126 * 10) + 0x81);
    pointer %= 10 * 126 * 10;
    *out++ = static_cast<char>(pointer / (10 * 126) + 0x30);
    pointer %= 10 * 126;
    *out++ = static_cast<char>(pointer / 10 + 0x81);
    *out++ = static_cast<char>(pointer % 10 + 0x30);
    return true;
  }

 private:
  bool is_gbk_;
  const ReverseIndex& reverse_;
};

class Big5Decoder final : public PairDecoder<Big5Decoder> {
 public:
  // Two bytes become at most four: one code point past U+FFFF, or a letter and a combining mark of
  // two bytes each.
  std::size_t max_growth() const override { return 2; }

  static bool classify(const Byte* in, SequenceStarts& block) { return high_bit_starts(in, block); }

  const PairTable& pairs() const {
    static const PairTable table = high_bit_pairs(*this);
    return table;
  }

  // Reads the sequence at a byte from 0x80 on.
  bool sequence(const Byte*& in, const Byte* in_end, char*& out) const {
    Byte leading = *in;
    if (leading == 0x80 || leading == 0xFF || in_end - in < 2) return false;
    Byte trailing = in[1];
    bool low = trailing >= 0x40 && trailing <= 0x7E;
    if (!low && (trailing < 0xA1 || trailing > 0xFE)) return false;
    // A lead byte has 157 trail bytes, 63 low and 94 high; 0xA1 - 0x62 = 63 follows straight on
    // 0x7E, number 62. The bytes 88 62 give 7 * 157 + 34 = 1133.
    std::uint32_t pointer = (leading - 0x81u) * 157 + (trailing - (low ? 0x40u : 0x62u));
    in += 2;
    // Four pointers stand for a letter with two combining marks.
    switch (pointer) {
      // The index holds one code point per pointer, so these pairs of code points have to be
      // written out here, before the lookup.
      case 1133: out = utf8::put(utf8::put(out, 0x00CA), 0x0304); return true;
      case 1135: out = utf8::put(utf8::put(out, 0x00CA), 0x030C); return true;
      case 1164: out = utf8::put(utf8::put(out, 0x00EA), 0x0304); return true;
      case 1166: out = utf8::put(utf8::put(out, 0x00EA), 0x030C); return true;
      default: break;
    }
    // Read as code points and not through Utf8Index, whose 16-bit input has no room for the Big5
    // characters past U+FFFF.
    char32_t c = index::big5[pointer];
    if (c == 0) return false;
    out = utf8::put(out, c);
    return true;
  }
};

const ReverseIndex& big5_reverse() {
  static const ReverseIndex reverse = [] {
    // Pointers below this are Hong Kong extensions, never written.
    constexpr std::size_t kFirstEncoded = (0xA1 - 0x81) * 157;
    ReverseIndex made = ReverseIndex::of(
        index::big5, kBig5Size, [](std::size_t pointer) { return pointer >= kFirstEncoded; });
    // For these duplicates the last pointer is the one written.
    for (char32_t c : {0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345}) {
      // Runs downward, so the first match is the last pointer. Decrementing inside the test visits
      // kFirstEncoded itself and ends there without wrapping.
      for (std::size_t pointer = kBig5Size; pointer-- > kFirstEncoded;) {
        if (index::big5[pointer] == c) {
          made.set(c, static_cast<std::uint32_t>(pointer), true);
          break;
        }
      }
    }
    return made;
  }();
  return reverse;
}

class Big5Encoder final : public PairEncoder<Big5Encoder> {
 public:
  Big5Encoder() : reverse_(big5_reverse()) {}

  const CodePointTable& code_points() const {
    // Any encoder would build the same table, since all of them read the one reverse index.
    static const CodePointTable table = code_point_table_of(
        *this, [this](char32_t c) { return reverse_.find(c) != ReverseIndex::kNone; });
    return table;
  }

  bool character(char32_t c, char*& out) const {
    std::uint32_t pointer = reverse_.find(c);
    if (pointer == ReverseIndex::kNone) return false;
    // Pointer 5024, the first one written, gives 32 and 0, the bytes A1 40; a remainder of 63
    // gives the trail byte 0xA1.
    std::uint32_t trailing = pointer % 157;
    *out++ = static_cast<char>(pointer / 157 + 0x81);
    *out++ = static_cast<char>(trailing + (trailing < 0x3F ? 0x40 : 0x62));
    return true;
  }

 private:
  const ReverseIndex& reverse_;
};

}  // namespace

std::unique_ptr<Decoder> make_gb18030_decoder() { return std::make_unique<Gb18030Decoder>(); }
std::unique_ptr<Encoder> make_gb18030_encoder(bool is_gbk) {
  return std::make_unique<Gb18030Encoder>(is_gbk);
}
std::unique_ptr<Decoder> make_big5_decoder() { return std::make_unique<Big5Decoder>(); }
std::unique_ptr<Encoder> make_big5_encoder() { return std::make_unique<Big5Encoder>(); }

}  // namespace encship::encoding
