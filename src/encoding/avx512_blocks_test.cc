// The 64-byte paths against the character-at-a-time code: long texts over
// an encoding's whole repertoire, faults at every place of a block, output
// room cut short, and surrogates on both sides of a block's end.
#include "encoding/vector/avx512_blocks.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/utf8.h"
#include "encoding/block_test_support.h"
#include "encoding/codecs/codec.h"
#include "encoding/encoding.h"

namespace encship::encoding {
namespace {

using block_tests::hex;
using block_tests::Random;

const Byte* bytes_of(std::string_view text) { return reinterpret_cast<const Byte*>(text.data()); }

// Decodes with the output room cut to `room` bytes at each call, as a
// caller with a small buffer would; nullopt at a fault.
std::optional<std::string> decode_in_rooms(Decoder& decoder, std::string_view input,
                                           std::size_t room) {
  std::string text;
  std::vector<char> buffer(room);
  const Byte* in = bytes_of(input);
  const Byte* end = in + input.size();
  while (in < end) {
    char* out = buffer.data();
    if (!decoder.decode(in, end, out, buffer.data() + room)) return std::nullopt;
    text.append(buffer.data(), out);
  }
  if (!decoder.finish()) return std::nullopt;
  return text;
}

bool checks(Decoder& decoder, std::string_view input) {
  const Byte* in = bytes_of(input);
  return decoder.check(in, in + input.size(), in + input.size()) && decoder.finish();
}

// A character of an encoding: its UTF-8 text and its bytes there.
using Character = std::pair<std::string, std::string>;

std::vector<Character> single_byte_repertoire(TextEncoding encoding) {
  std::vector<Character> all;
  for (int byte = 0; byte < 0x100; ++byte) {
    std::string bytes(1, static_cast<char>(byte));
    if (auto text = encoding.decode(bytes)) all.emplace_back(*text, bytes);
  }
  return all;
}

// Texts over the whole repertoire, ASCII more often, as in real text.
std::pair<std::string, std::string> random_text(Random& random,
                                                const std::vector<Character>& repertoire,
                                                std::size_t length) {
  std::string text, bytes;
  while (bytes.size() < length) {
    const Character& c = random.next(3) == 0 ? repertoire[random.next(repertoire.size())]
                                             : repertoire[0x20 + random.next(0x5F)];
    text += c.first;
    bytes += c.second;
  }
  return {text, bytes};
}

std::vector<EncodingId> single_byte_ids() {
  std::vector<EncodingId> ids;
  for (int id = static_cast<int>(EncodingId::Ibm866);
       id <= static_cast<int>(EncodingId::MacCyrillic); ++id)
    ids.push_back(static_cast<EncodingId>(id));
  ids.push_back(EncodingId::UserDefined);
  return ids;
}

TEST(WideBlocks, SingleByteAgreesWithByteAtATime) {
  Random random;
  for (EncodingId id : single_byte_ids()) {
    TextEncoding encoding(id);
    auto repertoire = single_byte_repertoire(encoding);
    for (int trial = 0; trial < 30; ++trial) {
      auto [text, bytes] = random_text(random, repertoire, 1 + random.next(700));
      auto decoder = make_decoder(id);
      EXPECT_EQ(hex(decode_in_rooms(*decoder, bytes, 8 + random.next(400)).value_or("fails")),
                hex(text))
          << encoding.name() << " " << trial;
      EXPECT_TRUE(checks(*make_decoder(id), bytes)) << encoding.name();
      EXPECT_EQ(hex(encoding.encode(text).value_or("fails")), hex(bytes))
          << encoding.name() << " " << trial;
      EXPECT_TRUE(make_encoder(id)->check(text)) << encoding.name();
    }
  }
}

// A fault at every place of the first blocks: the unmapped byte (if the
// encoding has one) in the bytes, and in the text a character the encoding
// lacks, of two, three and four bytes.
TEST(WideBlocks, SingleByteFaultsAtEveryPlace) {
  Random random;
  for (EncodingId id : single_byte_ids()) {
    TextEncoding encoding(id);
    auto repertoire = single_byte_repertoire(encoding);
    std::string unmapped;
    for (int byte = 0x80; byte < 0x100 && unmapped.empty(); ++byte)
      if (!encoding.decode(std::string(1, static_cast<char>(byte))))
        unmapped = std::string(1, static_cast<char>(byte));
    std::vector<std::string> foreign;
    for (const char* c : {"\xD5\xA1", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"})  // Armenian, CJK, emoji
      if (!encoding.encode(c)) foreign.push_back(c);
    auto [text, bytes] = random_text(random, repertoire, 200);
    for (std::size_t at = 0; at < 140; ++at) {
      if (!unmapped.empty()) {
        std::string faulty = bytes.substr(0, at) + unmapped + bytes.substr(at);
        EXPECT_FALSE(decode_in_rooms(*make_decoder(id), faulty, 300))
            << encoding.name() << " " << at;
        EXPECT_FALSE(checks(*make_decoder(id), faulty)) << encoding.name() << " " << at;
      }
      std::size_t start = at;
      while (start > 0 && (static_cast<Byte>(text[start]) & 0xC0) == 0x80) --start;
      for (const std::string& c : foreign) {
        std::string faulty = text.substr(0, start) + c + text.substr(start);
        EXPECT_FALSE(encoding.encode(faulty)) << encoding.name() << " " << start << " " << hex(c);
        EXPECT_FALSE(make_encoder(id)->check(faulty))
            << encoding.name() << " " << start << " " << hex(c);
      }
    }
  }
}

void put_unit(std::string& out, char32_t unit, bool big_endian) {
  char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
  out += big_endian ? high : low;
  out += big_endian ? low : high;
}

// Texts of one-, two-, three- and four-byte characters with their UTF-16.
std::pair<std::string, std::string> random_utf16(Random& random, std::size_t length,
                                                 bool big_endian, bool pairs) {
  std::string text, units;
  while (text.size() < length) {
    std::size_t kind = random.next(pairs ? 20 : 19);
    char32_t c = kind < 8    ? 0x20 + random.next(0x5F)
                 : kind < 12 ? 0x80 + random.next(0x780)
                 : kind < 19 ? 0x800 + random.next(0xF800)
                             : 0x10000 + random.next(0x100000);
    if (c >= 0xD800 && c < 0xE000) c = 0x4E2D;
    char buffer[4];
    text.append(buffer, utf8::put(buffer, c));
    if (c < 0x10000) {
      put_unit(units, c, big_endian);
    } else {
      put_unit(units, 0xD800 + ((c - 0x10000) >> 10), big_endian);
      put_unit(units, 0xDC00 + ((c - 0x10000) & 0x3FF), big_endian);
    }
  }
  return {text, units};
}

TEST(WideBlocks, Utf16AgreesWithUnitAtATime) {
  Random random;
  for (bool big_endian : {false, true}) {
    TextEncoding encoding(big_endian ? EncodingId::Utf16Be : EncodingId::Utf16Le);
    for (int trial = 0; trial < 200; ++trial) {
      // Without surrogates most blocks take the wide path.
      auto [text, units] = random_utf16(random, 1 + random.next(900), big_endian, trial % 2 == 0);
      auto decoder = make_decoder(encoding.id());
      EXPECT_EQ(hex(decode_in_rooms(*decoder, units, 8 + random.next(500)).value_or("fails")),
                hex(text))
          << encoding.name() << " " << trial;
      EXPECT_TRUE(checks(*make_decoder(encoding.id()), units)) << encoding.name() << " " << trial;
      EXPECT_EQ(hex(encoding.encode(text).value_or("fails")), hex(units))
          << encoding.name() << " " << trial;
    }
  }
}

// Lone and reversed surrogates at every unit of the first blocks (a pair
// across a block's end included), and a cut last unit or pair.
TEST(WideBlocks, Utf16SurrogateFaultsAtEveryPlace) {
  Random random;
  for (bool big_endian : {false, true}) {
    EncodingId id = big_endian ? EncodingId::Utf16Be : EncodingId::Utf16Le;
    auto [text, units] = random_utf16(random, 300, big_endian, false);
    auto unit = [&](char32_t u) {
      std::string out;
      put_unit(out, u, big_endian);
      return out;
    };
    const std::string lead = unit(0xD83D), trail = unit(0xDE00);
    for (std::size_t at = 0; at < 140; at += 2) {
      std::string before = units.substr(0, at), after = units.substr(at);
      std::string paired = before + lead + trail + after;
      EXPECT_TRUE(checks(*make_decoder(id), paired)) << at;
      std::string expected = *decode_in_rooms(*make_decoder(id), before, 300) + "\xF0\x9F\x98\x80" +
                             *decode_in_rooms(*make_decoder(id), after, 300);
      EXPECT_EQ(hex(decode_in_rooms(*make_decoder(id), paired, 300).value_or("fails")),
                hex(expected))
          << at;
      for (const std::string& faulty :
           {before + lead + after, before + trail + after, before + trail + lead + after,
            before + lead + lead + trail + after}) {
        EXPECT_FALSE(decode_in_rooms(*make_decoder(id), faulty, 300))
            << at << " " << hex(faulty.substr(at, 8));
        EXPECT_FALSE(checks(*make_decoder(id), faulty)) << at << " " << hex(faulty.substr(at, 8));
      }
    }
    for (const std::string& cut :
         {units + lead, units + units.substr(0, 1), units + lead + trail.substr(0, 1)}) {
      EXPECT_FALSE(decode_in_rooms(*make_decoder(id), cut, 300)) << hex(cut.substr(units.size()));
      EXPECT_FALSE(checks(*make_decoder(id), cut)) << hex(cut.substr(units.size()));
    }
  }
}

}  // namespace
}  // namespace encship::encoding
