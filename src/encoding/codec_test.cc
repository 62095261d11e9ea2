// Strict decoding and encoding: the faults of each family, the sequences
// around them, and long texts that cross the pieces the codecs work in.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/codecs/codec.h"
#include "encoding/encoding.h"
#include "encoding/transcode.h"

namespace encship {
namespace {

using namespace std::string_literals;

std::string hex(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02X} ", c);
  return out;
}

const std::nullopt_t kFails = std::nullopt;

struct Case {
  const char* label;
  std::string input;
  std::optional<std::string> output;  // kFails when the operation fails
};

void check_decoding(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto decoded = find_encoding(c.label)->decode(c.input);
    if (c.output) {
      ASSERT_TRUE(decoded.has_value()) << c.label << ": " << hex(c.input);
      EXPECT_EQ(hex(*decoded), hex(*c.output)) << c.label << ": " << hex(c.input);
    } else {
      EXPECT_FALSE(decoded.has_value())
          << c.label << ": " << hex(c.input) << "gave " << hex(decoded.value_or(""));
    }
  }
}

void check_encoding(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto encoded = find_encoding(c.label)->encode(c.input);
    if (c.output) {
      ASSERT_TRUE(encoded.has_value()) << c.label << ": " << hex(c.input);
      EXPECT_EQ(hex(*encoded), hex(*c.output)) << c.label << ": " << hex(c.input);
    } else {
      EXPECT_FALSE(encoded.has_value())
          << c.label << ": " << hex(c.input) << "gave " << hex(encoded.value_or(""));
    }
  }
}

TEST(Decode, Utf8) {
  check_decoding({
      {"utf-8", "", ""},
      {"utf-8",
       "\xEF\xBB\xBF"
       "A",
       "\xEF\xBB\xBF"
       "A"},  // the byte-order mark stays
      {"utf-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"utf-8", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"utf-8", "a\0b"s, "a\0b"s},
      {"utf-8", "\xC3", kFails},  // cut at the end
      {"utf-8", "\xE2\x82", kFails},
      {"utf-8", "\xF0\x9F\x98", kFails},
      {"utf-8",
       "\xC3"
       "A",
       kFails},  // an ASCII byte where a trail byte belongs
      {"utf-8",
       "\xE2\x82"
       "A",
       kFails},
      {"utf-8", "\x80", kFails},      // a lone trail byte
      {"utf-8", "\xC0\xAF", kFails},  // overlong forms
      {"utf-8", "\xC1\xBF", kFails},
      {"utf-8", "\xE0\x9F\xBF", kFails},
      {"utf-8", "\xF0\x8F\xBF\xBF", kFails},
      {"utf-8", "\xED\xA0\x80", kFails},  // surrogates
      {"utf-8", "\xED\xBF\xBF", kFails},
      {"utf-8", "\xF4\x90\x80\x80", kFails},  // beyond U+10FFFF
      {"utf-8", "\xF5\x80\x80\x80", kFails},
      {"utf-8", "\xFF", kFails},
      {"utf-8",
       "abc\xE2\x82\xAC"
       "def\xFE",
       kFails},
  });
}

TEST(Decode, Utf16) {
  check_decoding({
      {"utf-16le", "A\0B\0"s, "AB"},
      {"utf-16be", "\0A\0B"s, "AB"},
      {"utf-16le",
       "\xFF\xFE"
       "A\0"s,
       "\xEF\xBB\xBF"
       "A"},  // the byte-order mark stays
      {"utf-16be", "\xFE\xFF\0A"s,
       "\xEF\xBB\xBF"
       "A"},
      {"utf-16", "\xFE\xFF\0A"s, "\xEF\xBF\xBE\xE4\x84\x80"},  // always little-endian
      {"utf-16le", "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"utf-16be", "\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
      {"utf-16le", "A", kFails},  // odd length
      {"utf-16le", "A\0B"s, kFails},
      {"utf-16be", "\0A\0"s, kFails},
      {"utf-16le", "\x3D\xD8", kFails},  // a leading surrogate at the end
      {"utf-16le",
       "\x3D\xD8"
       "A\0"s,
       kFails},                                           // ... before a character
      {"utf-16le", "\x3D\xD8\x3D\xD8\x00\xDE"s, kFails},  // ... before another pair
      {"utf-16le",
       "\x00\xDE"
       "A\0"s,
       kFails},  // a trailing surrogate alone
      {"utf-16be", "\xDE\x00"s, kFails},
      {"utf-16le", "\x3D\xD8\x00"s, kFails},  // a pair cut short
  });
}

TEST(Decode, SingleByteAndUserDefined) {
  check_decoding({
      {"windows-1251", "\xCF\xF0\xE8\r\n", "\xD0\x9F\xD1\x80\xD0\xB8\r\n"},
      {"windows-1253", "\xAA", kFails},  // unmapped
      {"windows-874", "\xDB", kFails},
      {"iso-8859-3", "\xA5", kFails},
      {"iso-8859-8", "\xFD\xFE", "\xE2\x80\x8E\xE2\x80\x8F"},
      {"windows-1252", "\x80\x81", "\xE2\x82\xAC\xC2\x81"},
      {"koi8-r", "\xC1", "\xD0\xB0"},
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"iso-2022-kr", "", ""},  // the replacement encoding
      {"iso-2022-kr", "a", kFails},
      {"hz-gb-2312", "\0"s, kFails},
  });
}

TEST(Decode, ChineseAndKorean) {
  check_decoding({
      {"gb18030", "\x80", "\xE2\x82\xAC"},
      {"gbk", "\x80", "\xE2\x82\xAC"},
      {"gb18030", "\xA3\xA0", "\xE3\x80\x80"},
      {"gb18030",
       "\x81\x40"
       "A",
       "\xE4\xB8\x82"
       "A"},  // an ASCII trail byte that is valid
      {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
      {"gb18030", "\x81", kFails},  // cut at the end, after one, two and three bytes
      {"gb18030", "\x81\x30", kFails},
      {"gb18030", "\x81\x30\x81", kFails},
      {"gb18030", "\x81\x7F", kFails},  // invalid second, third and fourth bytes
      {"gb18030", "\x81\xFF", kFails},
      {"gb18030",
       "\x81\x30"
       "A"
       "0",
       kFails},
      {"gb18030",
       "\x81\x30\x81"
       "A",
       kFails},
      {"gb18030", "\xFF", kFails},
      {"gb18030", "\x84\x31\xA5\x30", kFails},  // four bytes that map to nothing
      {"gb18030", "\xE3\x32\x9A\x36", kFails},
      {"big5",
       "\xA4\x40"
       "A",
       "\xE4\xB8\x80"
       "A"},
      {"big5", "\x88\x62", "\xC3\x8A\xCC\x84"},  // one pointer, two code points
      {"big5", "\xA1", kFails},
      {"big5",
       "\xA1"
       "9",
       kFails},  // an ASCII byte that is no trail byte
      {"big5", "\xA1\x7F", kFails},
      {"big5", "\x80", kFails},
      {"big5", "\xFF", kFails},
      {"big5", "\x81\x40", kFails},  // a pointer the index leaves empty
      {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
      {"euc-kr", "\x81\x41", "\xEA\xB0\x82"},
      {"euc-kr", "\xB0", kFails},
      {"euc-kr",
       "\xB0"
       "@",
       kFails},
      {"euc-kr", "\x80", kFails},
      {"euc-kr", "\xC9\xA1", kFails},  // user-defined area, unmapped
  });
}

TEST(Decode, Japanese) {
  check_decoding({
      {"euc-jp", "\xB0\xA1", "\xE4\xBA\x9C"},
      {"euc-jp", "\x8E\xB1", "\xEF\xBD\xB1"},
      {"euc-jp", "\x8F\xB0\xA1", "\xE4\xB8\x82"},
      {"euc-jp", "\xB0", kFails},
      {"euc-jp",
       "\xB0"
       "A",
       kFails},
      {"euc-jp", "\x8E", kFails},
      {"euc-jp", "\x8E\xE0", kFails},
      {"euc-jp", "\x8F\xB0", kFails},
      {"euc-jp",
       "\x8F"
       "A",
       kFails},
      {"euc-jp", "\x8F\xA2\xA1", kFails},  // unmapped in jis0212
      {"euc-jp", "\xFF", kFails},
      {"shift_jis",
       "\x81\x40"
       "A",
       "\xE3\x80\x80"
       "A"},
      {"shift_jis", "\x88\x9F", "\xE4\xBA\x9C"},
      {"shift_jis", "\x80\x5C\x7E", "\xC2\x80\\~"},
      {"shift_jis", "\xB1", "\xEF\xBD\xB1"},
      {"shift_jis", "\xF0\x40", "\xEE\x80\x80"},  // user-defined area
      {"shift_jis", "\xF9\xFC", "\xEE\x9D\x97"},
      {"shift_jis", "\x81", kFails},
      {"shift_jis", "\x81\x7F", kFails},
      {"shift_jis",
       "\x81"
       "0",
       kFails},
      {"shift_jis", "\xA0", kFails},
      {"shift_jis", "\xFD", kFails},
      {"shift_jis", "\x85\x40", kFails},  // unmapped
  });
}

TEST(Decode, Iso2022JpEscapes) {
  const std::string ascii = "\x1B(B";
  const std::string roman = "\x1B(J";
  const std::string katakana = "\x1B(I";
  const std::string jis0208 = "\x1B$B";
  check_decoding({
      {"iso-2022-jp", "a\\~", "a\\~"},
      {"iso-2022-jp", roman + "a\\~", "a\xC2\xA5\xE2\x80\xBE"},
      {"iso-2022-jp", katakana + "1", "\xEF\xBD\xB1"},
      {"iso-2022-jp", jis0208 + "0!" + ascii + "a",
       "\xE4\xBA\x9C"
       "a"},
      {"iso-2022-jp", "\x1B$@0!", "\xE4\xBA\x9C"},
      {"iso-2022-jp", jis0208, ""},                     // a switch and nothing else
      {"iso-2022-jp", jis0208 + "0!", "\xE4\xBA\x9C"},  // ending outside ASCII is fine
      {"iso-2022-jp", ascii + "a" + roman + "b", "ab"},
      {"iso-2022-jp", jis0208 + ascii, kFails},  // two switches with nothing between
      {"iso-2022-jp", roman + roman + "a", kFails},
      {"iso-2022-jp", "a" + ascii + katakana + "1", kFails},
      {"iso-2022-jp", "\x1B", kFails},  // an escape cut at the end
      {"iso-2022-jp", "\x1B(", kFails},
      {"iso-2022-jp",
       "\x1B"
       "A",
       kFails},  // unknown escapes
      {"iso-2022-jp", "\x1B(A", kFails},
      {"iso-2022-jp", "\x1B$A", kFails},
      {"iso-2022-jp", "\x1B\x1B(B", kFails},   // an escape after an escape
      {"iso-2022-jp", jis0208 + "0", kFails},  // a character cut short
      {"iso-2022-jp", jis0208 + "0" + ascii, kFails},
      {"iso-2022-jp", jis0208 + "0\n", kFails},
      {"iso-2022-jp", jis0208 + "\x7F!", kFails},
      {"iso-2022-jp", jis0208 + "\x29\x21", kFails},  // unmapped
      {"iso-2022-jp", katakana + "\x60", kFails},
      {"iso-2022-jp", "\x0E", kFails},
      {"iso-2022-jp", "\x0F", kFails},
      {"iso-2022-jp", "\x80", kFails},
      {"iso-2022-jp", roman + "\x0E", kFails},
  });
}

TEST(Encode, Faults) {
  check_encoding({
      {"windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8\r\n", "\xCF\xF0\xE8\r\n"},
      {"windows-1251",
       "\xEF\xBB\xBF"
       "A",
       kFails},  // U+FEFF
      {"windows-1252", "\xC2\x81", "\x81"},
      {"windows-1252", "\xD0\x9F", kFails},
      {"utf-8",
       "\xEF\xBB\xBF"
       "A",
       "\xEF\xBB\xBF"
       "A"},
      {"utf-16le",
       "\xEF\xBB\xBF"
       "A\xF0\x9F\x98\x80",
       "\xFF\xFE"
       "A\0\x3D\xD8\x00\xDE"s},
      {"utf-16be",
       "\xEF\xBB\xBF"
       "A\xF0\x9F\x98\x80",
       "\xFE\xFF\0A\xD8\x3D\xDE\x00"s},
      {"iso-2022-kr", "\xC3\xA9", "\xC3\xA9"},  // the replacement encoding writes UTF-8
      {"x-user-defined", "a\xEF\x9E\x80\xEF\x9F\xBF", "a\x80\xFF"},
      {"x-user-defined", "\xC3\xA9", kFails},
      {"gbk", "\xE2\x82\xAC", "\x80"},
      {"gb18030", "\xE2\x82\xAC", "\xA2\xE3"},
      {"gb18030", "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36"},
      {"gbk", "\xF0\x9F\x98\x80", kFails},
      {"gb18030", "\xEE\x97\xA5", kFails},  // U+E5E5
      {"big5", "\xE2\x82\xAC", "\xA3\xE1"},
      {"big5", "\xE2\x95\x90", "\xF9\xF9"},  // U+2550: the last of its pointers
      {"big5", "\xC3\x8A", kFails},          // Hong Kong extensions decode only
      {"big5", "\xF0\x9F\x98\x80", kFails},
      {"euc-kr", "\xEA\xB0\x80", "\xB0\xA1"},
      {"euc-kr", "\xE2\x82\xAC", "\xA2\xE6"},
      {"euc-kr", "\xF0\x9F\x98\x80", kFails},
      {"euc-jp", "\xC2\xA5\xE2\x80\xBE\xEF\xBD\xB1", "\\~\x8E\xB1"},
      {"euc-jp", "\xE2\x88\x92", "\xA1\xDD"},  // U+2212 as U+FF0D
      {"euc-jp", "\xE4\xB8\x82", kFails},      // only in jis0212
      {"shift_jis", "\xC2\x80\xC2\xA5\xEF\xBD\xB1", "\x80\\\xB1"},
      {"shift_jis", "\xE2\x85\xB0", "\xFA\x40"},  // U+2170: the IBM extension
      {"shift_jis", "\xEE\x80\x80", kFails},      // user-defined area: decodes only
      {"shift_jis", "\xE2\x82\xAC", kFails},
      // Text that is not UTF-8 (a surrogate, a cut character) is refused.
      {"utf-16le", "\xED\xA0\x80", kFails},
      {"utf-8", "\xE2\x82", kFails},
  });
}

TEST(Encode, Iso2022JpStates) {
  const std::string ascii = "\x1B(B";
  const std::string roman = "\x1B(J";
  const std::string jis0208 = "\x1B$B";
  check_encoding({
      {"iso-2022-jp", "ab", "ab"},
      {"iso-2022-jp",
       "a\xC2\xA5"
       "b\\",
       "a" + roman + "\\b" + ascii + "\\"},
      {"iso-2022-jp", "\xC2\xA5", roman + "\\" + ascii},  // back to ASCII at the end
      {"iso-2022-jp",
       "\xE4\xBA\x9C"
       "a",
       jis0208 + "0!" + ascii + "a"},
      {"iso-2022-jp", "\xE4\xBA\x9C\xE4\xBA\x9C", jis0208 + "0!0!" + ascii},
      {"iso-2022-jp", "\xE4\xBA\x9C\xC2\xA5", jis0208 + "0!" + roman + "\\" + ascii},
      {"iso-2022-jp", "\xEF\xBD\xB1", jis0208 + "%\"" + ascii},  // halfwidth to fullwidth
      {"iso-2022-jp", "\xE2\x88\x92", jis0208 + "!]" + ascii},
      {"iso-2022-jp", "\x1B", kFails},  // the switching bytes themselves
      {"iso-2022-jp", "\x0E", kFails},
      {"iso-2022-jp", "\xC2\xA5\x0F", kFails},
      {"iso-2022-jp", "\xE4\xBA\x9C\x1B", kFails},
      {"iso-2022-jp", "\xE2\x82\xAC", kFails},
      {"iso-2022-jp", "\xE4\xBA\x9C\xE2\x82\xAC", kFails},
  });
}

// Texts longer than the pieces the codecs work in, with characters of
// every length across every piece boundary: the round trip gives them
// back, and a fault in the last byte is still found.
TEST(Pieces, LongTextsRoundTrip) {
  const std::pair<const char*, std::string> samples[] = {
      {"utf-8", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"utf-16le", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"utf-16be", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"windows-1251", "a\xD0\x9F\xE2\x84\x96"},
      {"gb18030", "a\xE2\x82\xAC\xE4\xB8\x82\xF0\x9F\x98\x80\xC2\x80"},
      {"big5", "a\xE4\xB8\x80\xE2\x95\x90"},
      {"shift_jis", "a\xE4\xBA\x9C\xEF\xBD\xB1\xE2\x85\xB0"},
      {"euc-jp", "a\xE4\xBA\x9C\xEF\xBD\xB1"},
      {"iso-2022-jp", "a\xE4\xBA\x9C\xC2\xA5\xEF\xBD\xA1"},
      {"euc-kr", "a\xEA\xB0\x80"},
      {"x-user-defined", "a\xEF\x9E\x80"},
  };
  for (const auto& [label, sample] : samples) {
    TextEncoding encoding = *find_encoding(label);
    for (std::size_t shift = 0; shift < 8; ++shift) {
      std::string text(shift, 'x');
      while (text.size() < 200 * 1024) text += sample;
      // The encoder's own pass over the text (halfwidth katakana are
      // written as fullwidth by ISO-2022-JP), then the decoder's.
      auto bytes = encoding.encode(text);
      ASSERT_TRUE(bytes.has_value()) << label;
      auto decoded = encoding.decode(*bytes);
      ASSERT_TRUE(decoded.has_value()) << label << " shift " << shift;
      auto again = encoding.encode(*decoded);
      ASSERT_TRUE(again.has_value()) << label;
      EXPECT_TRUE(*again == *bytes) << label << " shift " << shift;
      if (std::string_view(label) != "iso-2022-jp") {
        EXPECT_TRUE(*decoded == text) << label;
      }
      if (std::string_view(label) != "x-user-defined" &&
          std::string_view(label) != "windows-1251") {
        EXPECT_FALSE(encoding.decode(*bytes + "\xFF").has_value()) << label;
      }
    }
  }
}

// Feeds the parts one after another as a reader of chunks does, carrying
// the unused bytes over; the result of `transcoder` and its output.
std::pair<encoding::TranscodeFault, std::string> feed_parts(encoding::Transcoder& transcoder,
                                                            const std::vector<std::string>& parts,
                                                            bool check_only) {
  encoding::ByteBuffer out;
  std::string pending;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    pending += parts[i];
    std::size_t used = transcoder.feed(pending, i + 1 == parts.size(), check_only ? nullptr : &out);
    EXPECT_LE(used, pending.size());
    EXPECT_LT(pending.size() - used, encoding::kLongestSequence);
    pending.erase(0, used);
  }
  return {transcoder.fault(), std::string(out.view())};
}

// Input cut anywhere, also into parts shorter than a sequence, gives what
// the whole input gives, both ways and in a check without output.
TEST(Transcoder, PartsCutAnywhere) {
  struct Sample {
    const char* label;
    std::string text;
    std::string decode_only = "";  // bytes that decode but are never written
  };
  const Sample samples[] = {
      {"utf-8", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"utf-16le", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"utf-16be", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"windows-1251", "a\xD0\x9F\xE2\x84\x96"},
      {"iso-8859-8", "a\xD7\x90"},
      {"gb18030", "a\xE2\x82\xAC\xE4\xB8\x82\xF0\x9F\x98\x80\xC2\x80"},
      {"big5", "a\xE4\xB8\x80\xE2\x95\x90", "\x88\x62"},        // a letter with two marks
      {"shift_jis", "a\xE4\xBA\x9C\xEF\xBD\xB1", "\xF0\x40"},   // user-defined area
      {"euc-jp", "a\xE4\xBA\x9C\xEF\xBD\xB1", "\x8F\xB0\xA1"},  // JIS X 0212
      {"iso-2022-jp",
       "a\xE4\xBA\x9C\xC2\xA5"
       "b\xEF\xBD\xA1",
       "x\x1B(I!\x1B(B"},
      {"euc-kr", "a\xEA\xB0\x80"},
  };
  TextEncoding utf8(EncodingId::Utf8);
  for (const Sample& sample : samples) {
    TextEncoding encoding = *find_encoding(sample.label);
    const std::string text = sample.text + sample.text;
    auto encoded = encoding.encode(text);
    ASSERT_TRUE(encoded.has_value()) << sample.label;
    const std::string bytes = *encoded + sample.decode_only + *encoded;
    auto whole = encoding.decode(bytes);
    ASSERT_TRUE(whole.has_value()) << sample.label;
    const std::string cut_short = bytes.substr(0, bytes.size() - 1);
    const bool cut_fails = !encoding.decode(cut_short).has_value();
    for (std::size_t at = 0; at <= bytes.size(); ++at) {
      for (std::size_t middle : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        std::size_t end = std::min(bytes.size(), at + middle);
        std::vector<std::string> parts = {bytes.substr(0, at), bytes.substr(at, end - at),
                                          bytes.substr(end)};
        encoding::Transcoder decoding(encoding, utf8);
        EXPECT_EQ(feed_parts(decoding, parts, false),
                  std::pair(encoding::TranscodeFault::None, *whole))
            << sample.label << " at " << at << "+" << middle;
        encoding::Transcoder checking(encoding, utf8);
        EXPECT_EQ(feed_parts(checking, parts, true).first, encoding::TranscodeFault::None);
        // The text as UTF-8, cut at the same places.
        if (end <= text.size()) {
          std::vector<std::string> text_parts = {text.substr(0, at), text.substr(at, end - at),
                                                 text.substr(end)};
          encoding::Transcoder encoding_(utf8, encoding);
          EXPECT_EQ(feed_parts(encoding_, text_parts, false),
                    std::pair(encoding::TranscodeFault::None, *encoded))
              << sample.label << " at " << at << "+" << middle;
        }
        if (at < cut_short.size()) {
          encoding::Transcoder cut(encoding, utf8);
          std::vector<std::string> cut_parts = {cut_short.substr(0, at), cut_short.substr(at)};
          EXPECT_EQ(feed_parts(cut, cut_parts, true).first == encoding::TranscodeFault::Decode,
                    cut_fails)
              << sample.label << " at " << at;
        }
      }
    }
  }
}

// A small fixed random sequence, so that every run tests the same texts.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::size_t next(std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  }
};

// Whether UTF-8 text encodes, found by the check that writes nothing.
bool checks(TextEncoding encoding, const std::string& text) {
  encoding::Transcoder transcoder(TextEncoding(EncodingId::Utf8), encoding);
  transcoder.feed(text, true, nullptr);
  return transcoder.fault() == encoding::TranscodeFault::None;
}

// Whether the bytes decode, found by the check that writes nothing.
bool decodes(TextEncoding encoding, const std::string& bytes) {
  encoding::Transcoder transcoder(encoding, TextEncoding(EncodingId::Utf8));
  transcoder.feed(bytes, true, nullptr);
  return transcoder.fault() == encoding::TranscodeFault::None;
}

// Long texts of ASCII and letters, with other characters here and there,
// converted 16 bytes at a time where the codecs can, against the same text
// converted one character at a time; with a fault at a random place too.
TEST(Blocks, AgreeWithCharacterAtATime) {
  std::vector<EncodingId> ids = {EncodingId::Utf16Le, EncodingId::Utf16Be};
  for (int id = static_cast<int>(EncodingId::Ibm866);
       id <= static_cast<int>(EncodingId::MacCyrillic); ++id)
    ids.push_back(static_cast<EncodingId>(id));
  Random random;
  for (EncodingId id : ids) {
    TextEncoding encoding(id);
    // The characters of the encoding, with their bytes: letters below U+0800
    // (two UTF-8 bytes) and the others.
    std::vector<std::pair<std::string, std::string>> letters, others;
    auto add = [&](const std::string& character) {
      auto bytes = encoding.encode(character);
      if (!bytes) return;
      (character.size() == 2 ? letters : others).emplace_back(character, *bytes);
    };
    for (int byte = 0x80; byte < 0x100; ++byte)
      if (auto c = encoding.decode(std::string(1, static_cast<char>(byte)))) add(*c);
    for (const char* c : {"\xC3\xA9", "\xD0\x96", "\xDF\xBF", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
      add(c);
    std::string unmapped;
    for (int byte = 0x80; byte < 0x100 && unmapped.empty(); ++byte)
      if (!encoding.decode(std::string(1, static_cast<char>(byte))))
        unmapped = std::string(1, static_cast<char>(byte));
    const bool single_byte = id != EncodingId::Utf16Le && id != EncodingId::Utf16Be;
    for (int trial = 0; trial < 40; ++trial) {
      // Runs of ASCII, runs of letters near each other in the encoding (an
      // alphabet, mostly), and now and then another character.
      std::string text;
      std::string bytes;
      auto put = [&](const std::pair<std::string, std::string>& character) {
        text += character.first;
        bytes += character.second;
      };
      while (text.size() < 600 + random.next(300)) {
        std::size_t kind = random.next(100);
        if (kind < 40 || letters.empty()) {
          for (std::size_t n = 1 + random.next(20); n > 0; --n) {
            std::string c(1, static_cast<char>(' ' + random.next(95)));
            put({c, *encoding.encode(c)});
          }
        } else if (kind < 95 || others.empty()) {
          std::size_t window = std::min<std::size_t>(24, letters.size());
          std::size_t first = random.next(letters.size() - window + 1);
          for (std::size_t n = 1 + random.next(40); n > 0; --n)
            put(letters[first + random.next(window)]);
        } else {
          put(others[random.next(others.size())]);
        }
      }
      ASSERT_EQ(hex(*encoding.encode(text)), hex(bytes)) << encoding.name() << " " << trial;
      ASSERT_EQ(hex(*encoding.decode(bytes)), hex(text)) << encoding.name() << " " << trial;
      if (single_byte) {
        // Neither U+4E2D nor U+1F600 is in any of them; the check without
        // output finds them too.
        EXPECT_TRUE(checks(encoding, text)) << encoding.name() << " " << trial;
        for (const char* missing : {"\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}) {
          std::size_t at = random.next(text.size());
          while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
          const std::string faulty = text.substr(0, at) + missing + text.substr(at);
          EXPECT_FALSE(encoding.encode(faulty)) << encoding.name() << " " << at;
          EXPECT_FALSE(checks(encoding, faulty)) << encoding.name() << " " << at;
        }
        if (!unmapped.empty()) {
          std::size_t at = random.next(bytes.size());
          EXPECT_FALSE(encoding.decode(bytes.substr(0, at) + unmapped + bytes.substr(at)))
              << encoding.name() << " " << at;
        }
      } else {
        // A surrogate without its other half, anywhere (even at the end
        // of a block, where a lead waits for the next one), found by
        // decoding and by the check without output.
        EXPECT_TRUE(decodes(encoding, bytes)) << encoding.name() << " " << trial;
        const bool big = id == EncodingId::Utf16Be;
        for (std::string lone : {"\xD8\x3D"s, "\xDE\x00"s}) {
          if (!big) std::swap(lone[0], lone[1]);
          std::size_t at = random.next(bytes.size() / 2) * 2;
          const std::string faulty = bytes.substr(0, at) + lone + bytes.substr(at);
          EXPECT_FALSE(encoding.decode(faulty)) << encoding.name() << " " << at;
          EXPECT_FALSE(decodes(encoding, faulty)) << encoding.name() << " " << at;
        }
      }
    }
  }
}

// A surrogate pair at every place against the blocks' ends, among ASCII
// and a letter that keep the blocks off their quickest path.
TEST(Blocks, Utf16PairsAtEveryPlace) {
  for (EncodingId id : {EncodingId::Utf16Le, EncodingId::Utf16Be}) {
    TextEncoding encoding(id);
    for (std::size_t after : {3, 70}) {  // the pair in the last block, or not
      for (std::size_t before = 0; before < 140; ++before) {
        const std::string text =
            std::string(before, 'a') + "\xC3\xA9\xF0\x9F\x98\x80" + std::string(after, 'b');
        const std::string bytes = *encoding.encode(text);
        EXPECT_TRUE(decodes(encoding, bytes)) << encoding.name() << " " << before << " " << after;
        EXPECT_EQ(encoding.decode(bytes), text) << encoding.name() << " " << before << " " << after;
      }
    }
  }
}

// Long Shift_JIS texts, read 64 bytes at a time where the decoder can,
// against the same bytes read one sequence at a time; with faults at
// random places, found both by decoding and by the check without output.
TEST(Blocks, ShiftJisAgreesWithSequenceAtATime) {
  TextEncoding shift_jis(EncodingId::ShiftJis);
  TextEncoding utf8(EncodingId::Utf8);
  std::vector<std::string> singles, pairs;
  for (int b = 0; b < 256; ++b) {
    std::string single(1, static_cast<char>(b));
    if (shift_jis.decode(single)) singles.push_back(single);
    for (int t = 0x40; t < 0x100; ++t) {
      std::string pair = {static_cast<char>(b), static_cast<char>(t)};
      if (b >= 0x81 && shift_jis.decode(pair) && !shift_jis.decode(single)) pairs.push_back(pair);
    }
  }
  ASSERT_GT(pairs.size(), 7000u);
  auto check_only = [&](const std::string& bytes) {
    encoding::Transcoder transcoder(shift_jis, utf8);
    transcoder.feed(bytes, true, nullptr);
    return transcoder.fault();
  };
  const std::string faults[] = {"\xA0",     "\xFD",     "\x81\x20", "\x81\x7F",
                                "\x85\x40", "\xEB\x9F", "\xFC\xFC"};
  Random random;
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<std::size_t> boundaries;
    std::string bytes;
    std::string text;
    while (bytes.size() < 1500 + random.next(1000)) {
      boundaries.push_back(bytes.size());
      std::size_t kind = random.next(10);
      const std::string& sequence =
          kind < 3 ? singles[random.next(singles.size())] : pairs[random.next(pairs.size())];
      bytes += sequence;
      text += *shift_jis.decode(sequence);
    }
    ASSERT_EQ(hex(shift_jis.decode(bytes).value_or("fails")), hex(text)) << trial;
    EXPECT_EQ(check_only(bytes), encoding::TranscodeFault::None) << trial;
    const std::string& fault = faults[random.next(std::size(faults))];
    std::size_t at = boundaries[random.next(boundaries.size())];
    std::string broken = bytes.substr(0, at) + fault + bytes.substr(at);
    EXPECT_FALSE(shift_jis.decode(broken).has_value()) << hex(fault) << "at " << at;
    EXPECT_EQ(check_only(broken), encoding::TranscodeFault::Decode) << hex(fault) << "at " << at;
    EXPECT_FALSE(shift_jis.decode(bytes + "\x81").has_value());
  }
}

// A plain reading of the UTF-8 rules, to hold the fast validation against.
bool plainly_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int length = b < 0x80                 ? 1
                 : b >= 0xC2 && b <= 0xDF ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) {
      auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Faults of every kind at every place of a long mixed text, against the
// plain reading above.
TEST(Decode, Utf8FaultsAnywhere) {
  std::string text;
  while (text.size() < 300)
    text += "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xD0\x9F\xD1\x80xyz12345678";
  const std::string inserts[] = {"\xFF",         "\x80",
                                 "\xC3",         "\xE2\x82",
                                 "\xF0\x9F\x98", "\xED\xA0\x80",
                                 "\xC0\x80",     "\xF4\x90\x80\x80",
                                 "\xE0\x80\x80", "\xF0\x80\x80\x80"};
  TextEncoding utf8(EncodingId::Utf8);
  for (std::size_t at = 0; at <= text.size(); ++at) {
    for (const std::string& insert : inserts) {
      std::string broken = text.substr(0, at) + insert + text.substr(at);
      EXPECT_EQ(utf8.decode(broken).has_value(), plainly_valid_utf8(broken)) << hex(broken);
    }
    std::string cut = text.substr(0, at);
    EXPECT_EQ(utf8.decode(cut).has_value(), plainly_valid_utf8(cut)) << at;
  }
}

// A decoding fault anywhere wins over an unencodable character before it.
TEST(Transcode, DecodingFaultWins) {
  TextEncoding utf8(EncodingId::Utf8);
  TextEncoding cp1251(EncodingId::Windows1251);
  auto run = [&](const std::string& input) {
    encoding::ByteBuffer out;
    return encoding::transcode(utf8, cp1251, input, out);
  };
  const std::string unencodable = "\xE2\x82\xAC\xE2\x84\xA2\xEF\xBB\xBF";  // U+FEFF last
  const std::string filler(300 * 1024, 'a');
  EXPECT_EQ(run("a" + filler), encoding::TranscodeFault::None);
  EXPECT_EQ(run(unencodable + filler), encoding::TranscodeFault::Encode);
  EXPECT_EQ(run(unencodable + filler + "\xC3"), encoding::TranscodeFault::Decode);
  EXPECT_EQ(run(unencodable + "\xFF" + filler), encoding::TranscodeFault::Decode);
  EXPECT_EQ(run(filler + unencodable), encoding::TranscodeFault::Encode);
}

// A buffer on borrowed memory writes there until it needs more, then
// moves to memory of its own with its content; the lender's memory is
// never freed (the sanitizers would catch that) nor written past its end.
TEST(ByteBuffer, BorrowedMemory) {
  char lent[24];
  std::fill(std::begin(lent), std::end(lent), '.');
  encoding::ByteBuffer out;
  out.append("old", 3);
  out.borrow(lent, 16);
  EXPECT_EQ(out.view(), "");
  out.append("0123456789", 10);
  EXPECT_EQ(out.data(), lent);
  EXPECT_EQ(std::string(lent, 10), "0123456789");
  out.append("abcdefghij", 10);
  EXPECT_NE(out.data(), lent);
  EXPECT_EQ(out.view(), "0123456789abcdefghij");
  EXPECT_EQ(std::string(lent + 10, 14), std::string(14, '.'));
  encoding::ByteBuffer moved(std::move(out));
  moved.borrow(lent, 16);
  moved.append("xyz", 3);
  encoding::ByteBuffer other;
  other = std::move(moved);
  EXPECT_EQ(other.view(), "xyz");
  EXPECT_EQ(std::string(lent, 3), "xyz");
}

}  // namespace
}  // namespace encship
