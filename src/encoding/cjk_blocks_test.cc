// The CJK codecs' fast paths (blocks of 64 or 32 bytes, runs between
// escapes) against the same input taken one sequence or one character at
// a time: long random mixes of every kind of sequence, with faults at
// random places, found both by converting and by the check that writes
// nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "encoding/block_test_support.h"
#include "encoding/encoding.h"
#include "encoding/transcode.h"

namespace encship {
namespace {

using encoding::block_tests::hex;
using encoding::block_tests::Random;

// The fault the conversion finds when only checking.
encoding::TranscodeFault check_only(TextEncoding from, TextEncoding to, const std::string& input) {
  encoding::Transcoder transcoder(from, to);
  transcoder.feed(input, true, nullptr);
  return transcoder.fault();
}

struct DecoderCase {
  EncodingId id;
  std::vector<std::string> longer;  // valid sequences beyond two bytes, or special
  std::vector<std::string> faults;  // invalid wherever they stand
};

TEST(CjkBlocks, DecodersAgreeWithSequenceAtATime) {
  const DecoderCase cases[] = {
      {EncodingId::EucKr, {}, {"\x80", "\xFF", "\x81\x20", "\xC9\xA1", "\xA1\xFF"}},
      {EncodingId::Gbk,
       {"\x80", "\x81\x30\x81\x30", "\x84\x31\xA4\x39", "\x94\x39\xFC\x36"},
       {"\xFF", "\x81\x7F", "\x81\x30\x81\x41", "\x84\x31\xA5\x30",
        "\x81\x30"
        "A0"}},
      {EncodingId::Gb18030,
       {"\x80", "\xE3\x32\x9A\x35", "\x90\x30\x81\x30"},
       {"\xFF", "\xA1\xFF", "\xE3\x32\x9A\x36"}},
      {EncodingId::Big5,
       {"\x88\x62", "\x88\x64", "\x88\xA3", "\x88\xA5"},
       {"\x80", "\xFF", "\xA1\x7F", "\x81\x40", "\xA1\x39"}},
      {EncodingId::EucJp,
       {"\x8E\xB1", "\x8E\xDF", "\x8F\xB0\xA1", "\x8F\xED\xE3"},
       {"\x8E\xE0", "\x8F\xA2\xA1",
        "\x8F\xB0"
        "A",
        "\xFF",
        "\xB0"
        "A",
        "\xA9\xA1"}},
      {EncodingId::ShiftJis,
       {"\x80", "\xA1", "\xDF"},
       {"\xA0", "\xFD", "\x81\x20", "\x85\x40", "\xFC\xFC"}},
  };
  TextEncoding utf8(EncodingId::Utf8);
  Random random;
  for (const DecoderCase& c : cases) {
    TextEncoding encoding(c.id);
    // Every two-byte sequence, and the ASCII bytes.
    std::vector<std::string> ascii, pairs;
    for (int b = 0; b < 0x80; ++b) ascii.emplace_back(1, static_cast<char>(b));
    for (int b = 0x80; b < 0x100; ++b) {
      if (encoding.decode(std::string(1, static_cast<char>(b)))) continue;
      for (int t = 0; t < 0x100; ++t) {
        std::string pair = {static_cast<char>(b), static_cast<char>(t)};
        if (encoding.decode(pair)) pairs.push_back(pair);
      }
    }
    ASSERT_GT(pairs.size(), 7000u) << encoding.name();
    for (const std::string& fault : c.faults)
      ASSERT_FALSE(encoding.decode(fault)) << encoding.name() << " " << hex(fault);
    for (int trial = 0; trial < 40; ++trial) {
      // Runs of ASCII (markup, digits), runs of two-byte sequences, and now
      // and then a longer or special one.
      std::vector<std::size_t> boundaries;
      std::string bytes;
      std::string text;
      auto put = [&](const std::string& sequence) {
        boundaries.push_back(bytes.size());
        bytes += sequence;
        text += *encoding.decode(sequence);
      };
      while (bytes.size() < 1500 + random.next(1500)) {
        std::size_t kind = random.next(100);
        if (kind < 30) {
          for (std::size_t n = 1 + random.next(kind < 5 ? 100 : 6); n > 0; --n)
            put(ascii[random.next(ascii.size())]);
        } else if (kind < 95 || c.longer.empty()) {
          for (std::size_t n = 1 + random.next(30); n > 0; --n)
            put(pairs[random.next(pairs.size())]);
        } else {
          put(c.longer[random.next(c.longer.size())]);
        }
      }
      ASSERT_EQ(hex(encoding.decode(bytes).value_or("fails")), hex(text))
          << encoding.name() << " " << trial;
      EXPECT_EQ(check_only(encoding, utf8, bytes), encoding::TranscodeFault::None)
          << encoding.name();
      const std::string& fault = c.faults[random.next(c.faults.size())];
      std::size_t at = boundaries[random.next(boundaries.size())];
      std::string broken = bytes.substr(0, at) + fault + bytes.substr(at);
      EXPECT_FALSE(encoding.decode(broken).has_value())
          << encoding.name() << " " << hex(fault) << "at " << at;
      EXPECT_EQ(check_only(encoding, utf8, broken), encoding::TranscodeFault::Decode)
          << encoding.name() << " " << hex(fault) << "at " << at;
      // A two-byte sequence cut by the end of the input.
      std::string cut = bytes + pairs[random.next(pairs.size())].substr(0, 1);
      EXPECT_FALSE(encoding.decode(cut).has_value()) << encoding.name();
      EXPECT_EQ(check_only(encoding, utf8, cut), encoding::TranscodeFault::Decode)
          << encoding.name();
    }
  }
}

struct EncoderCase {
  EncodingId id;
  std::string unencodable;
};

TEST(CjkBlocks, EncodersAgreeWithCharacterAtATime) {
  const EncoderCase cases[] = {
      {EncodingId::EucKr, "\xF0\x9F\x98\x80"}, {EncodingId::Gbk, "\xF0\x9F\x98\x80"},
      {EncodingId::Gb18030, "\xEE\x97\xA5"},   {EncodingId::Big5, "\xEA\xB0\x80"},
      {EncodingId::EucJp, "\xEA\xB0\x80"},     {EncodingId::ShiftJis, "\xEE\x80\x80"},
      {EncodingId::Iso2022Jp, "\xEA\xB0\x80"},
  };
  TextEncoding utf8(EncodingId::Utf8);
  Random random;
  for (const EncoderCase& c : cases) {
    TextEncoding encoding(c.id);
    ASSERT_FALSE(encoding.encode(c.unencodable)) << encoding.name();
    // The characters the encoding writes, by the length of their UTF-8:
    // every one below U+10000 that encodes, and a few beyond.
    std::vector<std::string> by_length[5];
    for (char32_t code_point = 0x20; code_point < 0x10000; ++code_point) {
      if (code_point >= 0xD800 && code_point < 0xE000) continue;
      char utf8_text[4];
      std::string character(utf8_text, utf8::put(utf8_text, code_point));
      if (encoding.encode(character)) by_length[character.size()].push_back(character);
    }
    for (const char* beyond : {"\xF0\x9F\x98\x80", "\xF0\xA0\x80\x8B", "\xF4\x8F\xBF\xBF"})
      if (encoding.encode(beyond)) by_length[4].push_back(beyond);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<std::size_t> boundaries;
      std::string text;
      std::string bytes;
      while (text.size() < 1500 + random.next(1500)) {
        std::size_t kind = random.next(100);
        std::size_t length = kind < 30 ? 1 : kind < 90 ? 3 : kind < 97 ? 2 : 4;
        if (by_length[length].empty()) length = 3;
        for (std::size_t n = 1 + random.next(length == 1 && kind < 5 ? 100 : 8); n > 0; --n) {
          const std::vector<std::string>& pool = by_length[length];
          boundaries.push_back(text.size());
          text += pool[random.next(pool.size())];
        }
      }
      if (c.id == EncodingId::Iso2022Jp) {
        // Its bytes depend on the state that the characters before leave:
        // the reference is the encoder fed one character at a time.
        encoding::Transcoder one_at_a_time(utf8, encoding);
        encoding::ByteBuffer out;
        std::size_t from = 0;
        for (std::size_t k = 1; k <= boundaries.size(); ++k) {
          std::size_t to = k < boundaries.size() ? boundaries[k] : text.size();
          one_at_a_time.feed(std::string_view(text).substr(from, to - from), k == boundaries.size(),
                             &out);
          from = to;
        }
        bytes = std::string(out.view());
      } else {
        for (std::size_t k = 0; k < boundaries.size(); ++k) {
          std::size_t to = k + 1 < boundaries.size() ? boundaries[k + 1] : text.size();
          bytes += *encoding.encode(text.substr(boundaries[k], to - boundaries[k]));
        }
      }
      ASSERT_EQ(hex(encoding.encode(text).value_or("fails")), hex(bytes))
          << encoding.name() << " " << trial;
      EXPECT_EQ(check_only(utf8, encoding, text), encoding::TranscodeFault::None)
          << encoding.name();
      std::size_t at = boundaries[random.next(boundaries.size())];
      std::string broken = text.substr(0, at) + c.unencodable + text.substr(at);
      EXPECT_FALSE(encoding.encode(broken).has_value()) << encoding.name() << " at " << at;
      EXPECT_EQ(check_only(utf8, encoding, broken), encoding::TranscodeFault::Encode)
          << encoding.name() << " at " << at;
    }
  }
}

// The checks of whole blocks (by the shape of the sequences for gb18030
// and GBK, by runs of trail bytes or lookups for the others) agree with
// decoding for every two-byte sequence, inside a block and across the end
// of one.
TEST(CjkBlocks, PairChecksAgreeWithDecoding) {
  TextEncoding utf8(EncodingId::Utf8);
  for (EncodingId id : {EncodingId::Gb18030, EncodingId::Gbk, EncodingId::Big5,
                        EncodingId::ShiftJis, EncodingId::EucJp, EncodingId::EucKr}) {
    TextEncoding encoding(id);
    std::string text;
    for (int k = 0; k < 40; ++k) text += "\xE4\xB8\xAD";  // 中
    const std::string pairs = *encoding.encode(text);
    const std::string before[] = {pairs, pairs.substr(0, 62) + "a"};  // in a block, across its end
    int failures = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        for (const std::string& start : before) {
          const std::string bytes =
              start + static_cast<char>(lead) + static_cast<char>(trail) + pairs + "abc";
          const bool decodes = encoding.decode(bytes).has_value();
          const bool checks = check_only(encoding, utf8, bytes) == encoding::TranscodeFault::None;
          if (decodes != checks && ++failures <= 5)
            ADD_FAILURE() << encoding.name() << " " << std::hex << lead << " " << trail << " at "
                          << start.size();
        }
      }
    }
  }
}

// The encoders' checks of whole blocks agree with encoding for every
// character of the Basic Multilingual Plane, inside a block and across the
// end of one, among letters that are looked up one by one (中 in EUC-KR)
// or that need no lookup (中 in GBK, 한 in EUC-KR).
TEST(CjkBlocks, CharacterChecksAgreeWithEncoding) {
  TextEncoding utf8(EncodingId::Utf8);
  struct Case {
    EncodingId id;
    const char* letter;
  };
  const char* zhong = "\xE4\xB8\xAD";
  for (auto [id, letter] : {Case{EncodingId::Gbk, zhong}, Case{EncodingId::EucKr, zhong},
                            Case{EncodingId::EucKr, "\xED\x95\x9C"}, Case{EncodingId::Big5, zhong},
                            Case{EncodingId::ShiftJis, zhong}, Case{EncodingId::EucJp, zhong}}) {
    std::string filler;
    for (int k = 0; k < 30; ++k) filler += letter;
    const std::string before[] = {filler,
                                  filler.substr(0, 60) + "ab"};  // in a block, across its end
    TextEncoding encoding(id);
    int failures = 0;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (c >= 0xD800 && c < 0xE000) continue;
      std::string character;
      utf8::append(character, c);
      for (const std::string& start : before) {
        const std::string text = start + character + filler + "abc";
        const bool encodes = encoding.encode(text).has_value();
        const bool checks = check_only(utf8, encoding, text) == encoding::TranscodeFault::None;
        if (encodes != checks && ++failures <= 5)
          ADD_FAILURE() << encoding.name() << " U+" << std::hex << static_cast<std::uint32_t>(c)
                        << " at " << start.size();
      }
    }
  }
}

// ISO-2022-JP runs of every state between escapes, read whole and cut into
// parts anywhere (escapes and pairs split between parts included).
TEST(CjkBlocks, Iso2022JpRunsAgreeWithByteAtATime) {
  TextEncoding iso(EncodingId::Iso2022Jp);
  TextEncoding utf8(EncodingId::Utf8);
  const std::string escapes[] = {"\x1B(B", "\x1B(J", "\x1B(I", "\x1B$B", "\x1B$@"};
  // Per escape: the bytes its state reads, and what they stand for.
  auto run_of = [&](std::size_t state, Random& random, std::string& bytes) {
    std::size_t n = 1 + random.next(40);
    for (std::size_t k = 0; k < n; ++k) {
      if (state < 2) {
        char b = static_cast<char>(random.next(4) == 0 ? "\\~\r\n"[random.next(4)]
                                                       : 0x20 + random.next(95));
        bytes += b;
      } else if (state == 2) {
        bytes += static_cast<char>(0x21 + random.next(0x3F));
      } else {
        // Rows 16 to 46: kanji, every cell mapped.
        bytes += static_cast<char>(0x30 + random.next(31));
        bytes += static_cast<char>(0x21 + random.next(94));
      }
    }
  };
  Random random;
  for (int trial = 0; trial < 60; ++trial) {
    std::string bytes;
    std::string text;
    std::size_t state = 0;
    while (bytes.size() < 600 + random.next(600)) {
      std::size_t next = random.next(5);
      if (next == state) continue;
      std::string run;
      run_of(next, random, run);
      // The reference: the run decoded on its own after its escape.
      text += *iso.decode(escapes[next] + run);
      bytes += escapes[next] + run;
      state = next;
    }
    ASSERT_EQ(hex(iso.decode(bytes).value_or("fails")), hex(text)) << trial;
    for (int cut = 0; cut < 20; ++cut) {
      std::size_t first = random.next(bytes.size());
      std::size_t second = first + random.next(bytes.size() - first);
      std::vector<std::string> parts = {bytes.substr(0, first), bytes.substr(first, second - first),
                                        bytes.substr(second)};
      for (bool checking : {false, true}) {
        encoding::Transcoder transcoder(iso, utf8);
        encoding::ByteBuffer out;
        std::string pending;
        for (std::size_t k = 0; k < parts.size(); ++k) {
          pending += parts[k];
          pending.erase(0,
                        transcoder.feed(pending, k + 1 == parts.size(), checking ? nullptr : &out));
        }
        EXPECT_EQ(transcoder.fault(), encoding::TranscodeFault::None)
            << trial << " " << first << " " << second;
        if (!checking) {
          EXPECT_EQ(hex(out.view()), hex(text)) << trial << " " << first << " " << second;
        }
      }
    }
    // Faults: two escapes in a row, a byte no state reads, a pair cut by
    // an escape or by the end, an unmapped pair; the same on the way from
    // jis0208 through ASCII back to jis0208.
    const std::string faults[] = {"\x1B(B\x1B$B",
                                  "\x0E",
                                  "\x80",
                                  "\x1B$B"
                                  "0\x1B(B",
                                  "\x1B$B)!",
                                  "\x1B$B0!\x1B(B\x1B$B0!",
                                  "\x1B$B0!\x1B(B"
                                  "a\x1B$B\x1B(B"
                                  "c",
                                  "\x1B$B0!\x1B(B"
                                  "a\x1B$B)!",
                                  "\x1B$B0!\x1B(B"
                                  "a\x80\x1B$B0!",
                                  "\x1B$B0!\x1B(B"
                                  "a\x1B$B"
                                  "0\x1B(B"};
    const std::string& fault = faults[random.next(std::size(faults))];
    std::string broken = bytes +
                         "\x1B(B"
                         "a" +
                         fault + "\x1B(Bb";
    EXPECT_FALSE(iso.decode(broken).has_value()) << hex(fault);
    EXPECT_EQ(check_only(iso, utf8, broken), encoding::TranscodeFault::Decode) << hex(fault);
    EXPECT_FALSE(iso.decode(bytes + "\x1B$B"
                                    "0")
                     .has_value());
  }
}

}  // namespace
}  // namespace encship
