// The single-byte encodings, x-user-defined among them: bytes 00 to 7F are
// ASCII, 80 to FF come from the encoding's index of 128 code points.
#include <array>
#include <vector>

#include "encoding/blocks.h"
#include "encoding/codec.h"
#include "encoding/indexes.h"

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

const std::vector<SingleByteTable>& tables() {
  static const std::vector<SingleByteTable> all = [] {
    // x-user-defined maps 80 to FF to U+F780 to U+F7FF.
    static std::uint16_t user_defined[128];
    for (int i = 0; i < 128; ++i) user_defined[i] = static_cast<std::uint16_t>(0xF780 + i);
    const std::uint16_t* indexes[] = {
        index::ibm866,       index::iso_8859_2,   index::iso_8859_3,   index::iso_8859_4,
        index::iso_8859_5,   index::iso_8859_6,   index::iso_8859_7,   index::iso_8859_8,
        index::iso_8859_10,  index::iso_8859_13,  index::iso_8859_14,  index::iso_8859_15,
        index::iso_8859_16,  index::koi8_r,       index::koi8_u,       index::macintosh,
        index::windows_874,  index::windows_1250, index::windows_1251, index::windows_1252,
        index::windows_1253, index::windows_1254, index::windows_1255, index::windows_1256,
        index::windows_1257, index::windows_1258, index::x_mac_cyrillic, user_defined,
    };
    std::vector<SingleByteTable> made;
    for (const std::uint16_t* index : indexes) made.push_back(make_table(index));
    return made;
  }();
  return all;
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
    if (table_.letters.size == 0 || !blocks_available()) return decode_bytes(in, in_end, out, out_end);
    while (in < in_end && static_cast<std::size_t>(out_end - out) >= kDecodeStepRoom) {
      decode_letter_blocks(in, in_end, out, out_end, table_.letters);
      // The block that stopped them, byte by byte.
      const Byte* until = in + std::min<std::ptrdiff_t>(16, in_end - in);
      while (in < until && static_cast<std::size_t>(out_end - out) >= kDecodeStepRoom) {
        std::uint32_t packed = table_.utf8[*in];
        if (packed == 0) return false;
        out = put_packed(out, packed);
        ++in;
      }
    }
    return true;
  }

  bool check(const Byte*& in, const Byte*, const Byte* in_end) override {
    if (table_.total) {
      in = in_end;
      return true;
    }
    for (; in < in_end; ++in)
      if (table_.utf8[*in] == 0) return false;
    return true;
  }

 private:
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
    bool ok = table_.letters.size != 0 && blocks_available() ? encode_blocks(in, end, out)
                                                             : encode_runs(in, end, out);
    buffer.commit(out);
    return ok;
  }

 private:
  bool encode_blocks(const char*& in, const char* end, char*& out) const {
    while (in < end) {
      encode_letter_blocks(in, end, out, table_.letters);
      // The block that stopped them, character by character.
      const char* until = in + std::min<std::ptrdiff_t>(16, end - in);
      while (in < until) {
        if (static_cast<Byte>(*in) < 0x80) {
          *out++ = *in++;
        } else if (!put_character(in, out)) {
          return false;
        }
      }
    }
    return true;
  }

  // Without the blocks: runs of ASCII, then runs of other characters.
  bool encode_runs(const char*& in, const char* end, char*& out) const {
    while (copy_ascii_text(in, end, out)) {
      while (in < end && static_cast<Byte>(*in) >= 0x80)
        if (!put_character(in, out)) return false;
    }
    return true;
  }

  // Writes the character at `in`, one that is not ASCII.
  bool put_character(const char*& in, char*& out) const {
    auto lead = static_cast<Byte>(*in);
    Byte b;
    if (lead < 0xE0) {  // two bytes: most letters of these encodings
      b = table_.below_800[(lead & 0x1Fu) << 6 | (static_cast<Byte>(in[1]) & 0x3Fu)];
      in += 2;
    } else {
      b = table_.byte_for(take_utf8(in));
    }
    if (b == 0) return false;
    *out++ = static_cast<char>(b);
    return true;
  }

  const SingleByteTable& table_;
};

}  // namespace

std::unique_ptr<Decoder> make_single_byte_decoder(EncodingId id) {
  return std::make_unique<SingleByteDecoder>(tables()[static_cast<std::size_t>(table_number(id))]);
}

std::unique_ptr<Encoder> make_single_byte_encoder(EncodingId id) {
  return std::make_unique<SingleByteEncoder>(tables()[static_cast<std::size_t>(table_number(id))]);
}

}  // namespace encship::encoding
