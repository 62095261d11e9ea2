// The single-byte encodings, x-user-defined among them: bytes 00 to 7F are
// ASCII, 80 to FF come from the encoding's index of 128 code points.
#include <array>
#include <vector>

#include <mutex>

#include "encoding/codecs/codec.h"
#include "encoding/codecs/indexes.h"
#include "encoding/vector/avx2_blocks.h"
#include "encoding/vector/avx512_blocks.h"
#include "encoding/vector/cpu.h"

namespace encship::encoding {
namespace {

// Both directions of one encoding.
struct SingleByteTable {
  // Per byte: its packed UTF-8 form (packed_utf8), 0 for an unmapped byte.
  std::array<std::uint32_t, 256> utf8{};
  // Per block of 256 BMP code points: its page in `bytes`, 0 for none.
  std::array<std::uint8_t, 256> block_page{};
  // Page 0 is all zeros: unmapped (no code point beyond ASCII maps to 00).
  std::vector<Byte> bytes = std::vector<Byte>(256, 0);

  // The same for the code points below U+0800, looked up in one step.
  std::array<Byte, 0x800> below_800{};

  // Whether every byte is mapped.
  bool total = true;

  // The longest run of letters, for the conversion 16 bytes at a time.
  LetterRange letters;

  // Everything, for the conversion 64 bytes at a time.
  WideSingleByte wide;

  Byte byte_for(char32_t c) const {
    if (c >= 0x10000) return 0;
    return bytes[std::size_t{block_page[c >> 8]} * 256 + (c & 0xFF)];
  }
};

// The longest run of bytes that map to consecutive code points of two
// UTF-8 bytes each.
LetterRange longest_letter_range(const std::uint16_t* index) {
  LetterRange longest;
  std::size_t run = 0;
  for (std::size_t pointer = 0; pointer < 128; ++pointer) {
    char32_t c = index[pointer];
    bool two_bytes = c >= 0x80 && c < 0x800;
    run = two_bytes && run > 0 && index[pointer - 1] + 1u == c ? run + 1 : two_bytes ? 1 : 0;
    if (run > longest.size) {
      std::size_t start = pointer + 1 - run;
      longest = LetterRange{index[start], static_cast<Byte>(0x80 + start), run};
    }
  }
  return longest;
}

SingleByteTable make_table(const std::uint16_t* index) {
  SingleByteTable table;
  for (std::uint32_t b = 0; b < 256; ++b) {
    char32_t c = b < 0x80 ? b : index[b - 0x80];
    if (b >= 0x80 && c == 0) {
      table.total = false;
      continue;
    }
    table.utf8[b] = packed_utf8(c);
    if (b < 0x80) continue;
    std::uint8_t& page = table.block_page[c >> 8];
    if (page == 0) {
      page = static_cast<std::uint8_t>(table.bytes.size() / 256);
      table.bytes.resize(table.bytes.size() + 256, 0);
    }
    // First byte wins, as the index pointer is the first one.
    Byte& slot = table.bytes[std::size_t{page} * 256 + (c & 0xFF)];
    if (slot == 0) slot = static_cast<Byte>(b);
  }
  for (char32_t c = 0x80; c < 0x800; ++c) table.below_800[c] = table.byte_for(c);
  table.letters = longest_letter_range(index);
  make_wide_single_byte(index, table.wide);
  return table;
}

int table_number(EncodingId id) {
  switch (id) {
    case EncodingId::Ibm866: return 0;
    case EncodingId::Iso8859_2: return 1;
    case EncodingId::Iso8859_3: return 2;
    case EncodingId::Iso8859_4: return 3;
    case EncodingId::Iso8859_5: return 4;
    case EncodingId::Iso8859_6: return 5;
    case EncodingId::Iso8859_7: return 6;
    case EncodingId::Iso8859_8:
    case EncodingId::Iso8859_8I: return 7;
    case EncodingId::Iso8859_10: return 8;
    case EncodingId::Iso8859_13: return 9;
    case EncodingId::Iso8859_14: return 10;
    case EncodingId::Iso8859_15: return 11;
    case EncodingId::Iso8859_16: return 12;
    case EncodingId::Koi8R: return 13;
    case EncodingId::Koi8U: return 14;
    case EncodingId::Macintosh: return 15;
    case EncodingId::Windows874: return 16;
    case EncodingId::Windows1250: return 17;
    case EncodingId::Windows1251: return 18;
    case EncodingId::Windows1252: return 19;
    case EncodingId::Windows1253: return 20;
    case EncodingId::Windows1254: return 21;
    case EncodingId::Windows1255: return 22;
    case EncodingId::Windows1256: return 23;
    case EncodingId::Windows1257: return 24;
    case EncodingId::Windows1258: return 25;
    case EncodingId::MacCyrillic: return 26;
    default: return 27;  // x-user-defined
  }
}

constexpr std::size_t kTableCount = 28;

const std::uint16_t* index_of(std::size_t number) {
  // x-user-defined maps 80 to FF to U+F780 to U+F7FF.
  static const std::array<std::uint16_t, 128> user_defined = [] {
    std::array<std::uint16_t, 128> index{};
    for (std::size_t i = 0; i < 128; ++i) index[i] = static_cast<std::uint16_t>(0xF780 + i);
    return index;
  }();
  static const std::uint16_t* const indexes[kTableCount] = {
      index::ibm866,       index::iso_8859_2,   index::iso_8859_3,     index::iso_8859_4,
      index::iso_8859_5,   index::iso_8859_6,   index::iso_8859_7,     index::iso_8859_8,
      index::iso_8859_10,  index::iso_8859_13,  index::iso_8859_14,    index::iso_8859_15,
      index::iso_8859_16,  index::koi8_r,       index::koi8_u,         index::macintosh,
      index::windows_874,  index::windows_1250, index::windows_1251,   index::windows_1252,
      index::windows_1253, index::windows_1254, index::windows_1255,   index::windows_1256,
      index::windows_1257, index::windows_1258, index::x_mac_cyrillic, user_defined.data(),
  };
  return indexes[number];
}

// Made on first use: a run needs one or two of them, and start-up counts.
const SingleByteTable& table_for(EncodingId id) {
  static std::array<std::once_flag, kTableCount> made;
  static std::array<std::unique_ptr<SingleByteTable>, kTableCount> all;
  auto number = static_cast<std::size_t>(table_number(id));
  std::call_once(made[number], [number] {
    all[number] = std::make_unique<SingleByteTable>(make_table(index_of(number)));
  });
  return *all[number];
}

class SingleByteDecoder final : public Decoder {
 public:
  explicit SingleByteDecoder(const SingleByteTable& table) : table_(table) {}

  bool total() const override { return table_.total; }

  using Decoder::decode;
  bool decode(const Byte*& in, const Byte*, const Byte* in_end, char*& out,
              char* out_end) override {
    // Every sequence is one byte: nothing is ever cut, so the whole input
    // is taken.
    if (vector_level_usable(VectorLevel::Avx512)) return decode_wide(in, in_end, out, out_end);
    if (table_.letters.size == 0 || !vector_level_usable(VectorLevel::Avx2))
      return decode_bytes(in, in_end, out, out_end);
    while (in < in_end && static_cast<std::size_t>(out_end - out) >= kDecodeStepRoom) {
      decode_letter_blocks(in, in_end, out, out_end, table_.letters);
      // The block that stopped them, byte by byte.
      if (!decode_some(in, in + std::min<std::ptrdiff_t>(16, in_end - in), out, out_end))
        return false;
    }
    return true;
  }

  bool check(const Byte*& in, const Byte*, const Byte* in_end) override {
    if (table_.total) {
      in = in_end;
      return true;
    }
    while (in < in_end) {
      check_single_byte_wide(in, in_end, table_.wide);
      // The block that stopped them (if any), byte by byte.
      for (const Byte* until = in + std::min<std::ptrdiff_t>(64, in_end - in); in < until; ++in)
        if (table_.utf8[*in] == 0) return false;
    }
    return true;
  }

 private:
  bool decode_wide(const Byte*& in, const Byte* in_end, char*& out, char* out_end) {
    while (in < in_end && static_cast<std::size_t>(out_end - out) >= kDecodeStepRoom) {
      decode_single_byte_wide(in, in_end, out, out_end, table_.wide);
      // The block that stopped them, or the end, byte by byte.
      if (!decode_some(in, in + std::min<std::ptrdiff_t>(64, in_end - in), out, out_end))
        return false;
    }
    return true;
  }

  // Byte by byte up to `until`, as far as the room allows.
  bool decode_some(const Byte*& in, const Byte* until, char*& out, char* out_end) const {
    const Byte* at = in;
    char* to = out;
    bool ok = true;
    while (at < until && static_cast<std::size_t>(out_end - to) >= kDecodeStepRoom) {
      std::uint32_t packed = table_.utf8[*at];
      if (packed == 0) {
        ok = false;
        break;
      }
      to = put_packed(to, packed);
      ++at;
    }
    in = at;
    out = to;
    return ok;
  }

  // Without the blocks.
  bool decode_bytes(const Byte*& in, const Byte* in_end, char*& out, char* out_end) {
    // Eight bytes of up to three bytes of text each, written four at a time.
    while (in < in_end && out_end - out >= 32) {
      if (in_end - in >= 8) {
        std::uint64_t word;
        std::memcpy(&word, in, 8);
        if ((word & 0x8080808080808080ull) == 0) {
          std::memcpy(out, &word, 8);
          in += 8;
          out += 8;
          continue;
        }
      }
      // Up to eight bytes one by one: the room check above covers them.
      const Byte* stop = in + std::min<std::ptrdiff_t>(8, in_end - in);
      while (in < stop) {
        std::uint32_t packed = table_.utf8[*in];
        if (packed == 0) return false;
        out = put_packed(out, packed);
        ++in;
      }
    }
    // The last bytes, with less room than the loop above wants.
    while (in < in_end && static_cast<std::size_t>(out_end - out) >= kDecodeStepRoom) {
      std::uint32_t packed = table_.utf8[*in];
      if (packed == 0) return false;
      out = put_packed(out, packed);
      ++in;
    }
    return true;
  }

  const SingleByteTable& table_;
};

class SingleByteEncoder final : public Encoder {
 public:
  explicit SingleByteEncoder(const SingleByteTable& table) : table_(table) {}

  bool encode(std::string_view text, ByteBuffer& buffer) override {
    const char* in = text.data();
    const char* end = in + text.size();
    char* out = buffer.end();
    bool ok = vector_level_usable(VectorLevel::Avx512) ? encode_wide(in, end, out)
              : table_.letters.size != 0 && vector_level_usable(VectorLevel::Avx2)
                  ? encode_blocks(in, end, out)
                  : encode_runs(in, end, out);
    buffer.commit(out);
    return ok;
  }

  bool check(std::string_view text) override {
    const char* in = text.data();
    const char* end = in + text.size();
    while (in < end) {
      encode_single_byte_wide(in, end, nullptr, table_.wide);
      // The block that stopped them (if any), character by character.
      for (const char* until = in + std::min<std::ptrdiff_t>(64, end - in); in < until;) {
        if (static_cast<Byte>(*in) < 0x80) {
          ++in;
        } else if (take_byte(in) == 0) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  bool encode_wide(const char*& in, const char* end, char*& out) const {
    while (in < end) {
      encode_single_byte_wide(in, end, &out, table_.wide);
      // The block that stopped them, or the end, character by character.
      if (!encode_some(in, in + std::min<std::ptrdiff_t>(64, end - in), out)) return false;
    }
    return true;
  }

  bool encode_blocks(const char*& in, const char* end, char*& out) const {
    while (in < end) {
      encode_letter_blocks(in, end, out, table_.letters);
      // The block that stopped them, character by character.
      if (!encode_some(in, in + std::min<std::ptrdiff_t>(16, end - in), out)) return false;
    }
    return true;
  }

  // Character by character until `until` or just past it.
  bool encode_some(const char*& in, const char* until, char*& out) const {
    const char* at = in;
    char* to = out;
    bool ok = true;
    while (at < until) {
      if (static_cast<Byte>(*at) < 0x80) {
        *to++ = *at++;
        continue;
      }
      Byte b = take_byte(at);
      if (b == 0) {
        ok = false;
        break;
      }
      *to++ = static_cast<char>(b);
    }
    in = at;
    out = to;
    return ok;
  }

  // Without the blocks: runs of ASCII, then runs of other characters.
  bool encode_runs(const char*& in, const char* end, char*& out) const {
    while (copy_ascii_text(in, end, out)) {
      while (in < end && static_cast<Byte>(*in) >= 0x80)
        if (!put_character(in, out)) return false;
    }
    return true;
  }

  // The byte of the character at `in`, one that is not ASCII, or 0 where
  // the encoding lacks it; advances past the character either way.
  Byte take_byte(const char*& in) const {
    auto lead = static_cast<Byte>(*in);
    if (lead < 0xE0) {  // two bytes: most letters of these encodings
      Byte b = table_.below_800[(lead & 0x1Fu) << 6 | (static_cast<Byte>(in[1]) & 0x3Fu)];
      in += 2;
      return b;
    }
    return table_.byte_for(take_utf8(in));
  }

  // Writes the character at `in`, one that is not ASCII.
  bool put_character(const char*& in, char*& out) const {
    Byte b = take_byte(in);
    if (b == 0) return false;
    *out++ = static_cast<char>(b);
    return true;
  }

  const SingleByteTable& table_;
};

}  // namespace

std::unique_ptr<Decoder> make_single_byte_decoder(EncodingId id) {
  return std::make_unique<SingleByteDecoder>(table_for(id));
}

std::unique_ptr<Encoder> make_single_byte_encoder(EncodingId id) {
  return std::make_unique<SingleByteEncoder>(table_for(id));
}

}  // namespace encship::encoding
