// Every pointer of every WHATWG index file, when the files are at hand
// (a folder "shared/whatwg-encoding" beside the source tree), checked
// through the public decode and encode of the encodings that use it.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "encoding/codecs/codec.h"
#include "encoding/encoding.h"

namespace encship {
namespace {

namespace fs = std::filesystem;

// The fixture looks for this folder before each test, and read_index opens the files in it by
// name. ENCSHIP_SOURCE_DIR has to be defined for the build.
const fs::path kIndexDir = fs::path(ENCSHIP_SOURCE_DIR) / ".." / "shared" / "whatwg-encoding";

// pointer → code point, as the index file lists them.
using Index = std::map<std::uint32_t, char32_t>;

// A file that cannot be opened records a failure but still returns, with an empty index, since
// GoogleTest's fatal assertions work only in functions that return void. Callers then go on with
// no pointers at all.
Index read_index(const std::string& name) {
  std::ifstream file(kIndexDir / ("index-" + name + ".txt"));
  if (!file) ADD_FAILURE() << "cannot read index " << name;
  Index index;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The fields are a decimal pointer and a hexadecimal code point; the rest of the line is
    // ignored. Base 16 accepts the 0x prefix, so "5 0x0402" stores 0x0402 under 5.
    std::istringstream fields(line);
    std::uint32_t pointer = 0;
    std::string code_point;
    fields >> pointer >> code_point;
    index[pointer] = static_cast<char32_t>(std::stoul(code_point, nullptr, 16));
  }
  return index;
}

// The first pointer of each code point, leaving out the pointers that
// `skip` names.
template <typename Skip>
std::map<char32_t, std::uint32_t> first_pointers(const Index& index, Skip skip) {
  std::map<char32_t, std::uint32_t> first;
  // The map is walked in rising pointer order and emplace leaves an existing key alone, so the
  // lowest pointer that is not skipped wins. A code point whose pointers are all skipped gets no
  // entry.
  for (auto [pointer, code_point] : index)
    if (!skip(pointer)) first.emplace(code_point, pointer);
  return first;
}

// Four chars hold the longest UTF-8 form, that of U+10000 and above. The name before :: is looked
// up among namespaces and types only, so utf8::put does not collide with this function.
std::string utf8(char32_t c) {
  char text[4];
  char* end = utf8::put(text, c);
  return std::string(text, end);
}

// Taking unsigned values lets callers pass pointer arithmetic in braces without a narrowing error.
// Each value must be at most 0xFF, because the cast drops the higher bits.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Reading through unsigned char keeps bytes from 0x80 up from turning negative: A1 A1 prints as
// "A1 A1 ", with a space after each byte.
std::string hex(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02X} ", c);
  return out;
}

// Both helpers take the expected result as an optional, where nullopt means that the strict
// conversion has to fail. A loop can thus run over a whole pointer range and check the holes as
// well as the entries.
class IndexConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a checkout without the data
    // reports skipped tests and not failed ones.
    if (!fs::exists(kIndexDir)) GTEST_SKIP() << "no index files at " << kIndexDir;
  }

  // Decoding gives exactly the code point, or fails when there is none.
  static void expect_decodes(TextEncoding encoding, const std::string& input,
                             std::optional<std::string> text) {
    auto decoded = encoding.decode(input);
    if (text) {
      // A fatal assertion leaves only this helper, so the value is not read after a failed decode
      // while the caller's loop goes on to its next pointer.
      ASSERT_TRUE(decoded.has_value()) << encoding.name() << ": " << hex(input);
      EXPECT_EQ(*decoded, *text) << encoding.name() << ": " << hex(input);
    } else {
      // A decoder that put U+FFFD in place of the bad sequence would succeed and so fail here.
      EXPECT_FALSE(decoded.has_value()) << encoding.name() << ": " << hex(input);
    }
  }

  // Encoding gives exactly the bytes, or fails when there are none.
  static void expect_encodes(TextEncoding encoding, char32_t c, std::optional<std::string> output) {
    auto encoded = encoding.encode(utf8(c));
    if (output) {
      ASSERT_TRUE(encoded.has_value())
          << encoding.name() << fmt::format(": U+{:04X}", std::uint32_t{c});
      // Comparing the hex forms makes a mismatch print as readable bytes; the raw output is often
      // not valid UTF-8.
      EXPECT_EQ(hex(*encoded), hex(*output))
          << encoding.name() << fmt::format(": U+{:04X}", std::uint32_t{c});
    } else {
      EXPECT_FALSE(encoded.has_value())
          << encoding.name() << fmt::format(": U+{:04X}", std::uint32_t{c});
    }
  }
};

// For each encoding, the low half must be ASCII both ways, the high half must follow the index,
// and each indexed character must encode to its lowest pointer.
TEST_F(IndexConformance, SingleByte) {
  // The first part names the index file, not the label. Iso8859_8 and Iso8859_8I share one file,
  // so it is read twice and checked against each.
  const std::pair<const char*, EncodingId> encodings[] = {
      {"ibm866", EncodingId::Ibm866},
      {"iso-8859-2", EncodingId::Iso8859_2},
      {"iso-8859-3", EncodingId::Iso8859_3},
      {"iso-8859-4", EncodingId::Iso8859_4},
      {"iso-8859-5", EncodingId::Iso8859_5},
      {"iso-8859-6", EncodingId::Iso8859_6},
      {"iso-8859-7", EncodingId::Iso8859_7},
      {"iso-8859-8", EncodingId::Iso8859_8},
      {"iso-8859-8", EncodingId::Iso8859_8I},
      {"iso-8859-10", EncodingId::Iso8859_10},
      {"iso-8859-13", EncodingId::Iso8859_13},
      {"iso-8859-14", EncodingId::Iso8859_14},
      {"iso-8859-15", EncodingId::Iso8859_15},
      {"iso-8859-16", EncodingId::Iso8859_16},
      {"koi8-r", EncodingId::Koi8R},
      {"koi8-u", EncodingId::Koi8U},
      {"macintosh", EncodingId::Macintosh},
      {"windows-874", EncodingId::Windows874},
      {"windows-1250", EncodingId::Windows1250},
      {"windows-1251", EncodingId::Windows1251},
      {"windows-1252", EncodingId::Windows1252},
      {"windows-1253", EncodingId::Windows1253},
      {"windows-1254", EncodingId::Windows1254},
      {"windows-1255", EncodingId::Windows1255},
      {"windows-1256", EncodingId::Windows1256},
      {"windows-1257", EncodingId::Windows1257},
      {"windows-1258", EncodingId::Windows1258},
      {"x-mac-cyrillic", EncodingId::MacCyrillic},
  };
  for (auto [name, id] : encodings) {
    TextEncoding encoding(id);
    Index index = read_index(name);
    auto first = first_pointers(index, [](std::uint32_t) { return false; });
    for (unsigned byte = 0; byte < 0x80; ++byte) {
      expect_decodes(encoding, bytes({byte}), bytes({byte}));
      expect_encodes(encoding, byte, bytes({byte}));
    }
    // A pointer is the byte less 0x80: pointer 0 is byte 80 and pointer 127 is byte FF. Pointers
    // that the file leaves out are bytes that must fail to decode.
    for (std::uint32_t pointer = 0; pointer < 128; ++pointer) {
      auto found = index.find(pointer);
      expect_decodes(encoding, bytes({pointer + 0x80}),
                     found == index.end() ? std::nullopt : std::optional(utf8(found->second)));
    }
    for (auto [code_point, pointer] : first)
      expect_encodes(encoding, code_point, bytes({pointer + 0x80}));
  }
}

// One index serves three encodings that differ only in how a pointer becomes bytes. EUC-JP and
// ISO-2022-JP reach its first 94 x 94 pointers, while Shift_JIS also reaches those above.
TEST_F(IndexConformance, Jis0208ThroughEucJpIso2022JpAndShiftJis) {
  Index index = read_index("jis0208");
  auto first = first_pointers(index, [](std::uint32_t) { return false; });
  // The pointers left out are three whole Shift_JIS lead bytes: 8272 is 44 * 188, lead ED, and
  // 8835 is the last trail of lead EF. Characters found there must be written by another pointer.
  auto shift_jis_first = first_pointers(
      index, [](std::uint32_t pointer) { return pointer >= 8272 && pointer <= 8835; });
  TextEncoding euc_jp(EncodingId::EucJp);
  TextEncoding iso_2022_jp(EncodingId::Iso2022Jp);
  TextEncoding shift_jis(EncodingId::ShiftJis);

  for (std::uint32_t pointer = 0; pointer < 94 * 94; ++pointer) {
    auto found = index.find(pointer);
    auto text = found == index.end() ? std::nullopt : std::optional(utf8(found->second));
    // Pointer 283 is 3 * 94 + 1, so it is A4 A2 in EUC-JP and 24 22 in ISO-2022-JP.
    expect_decodes(euc_jp, bytes({pointer / 94 + 0xA1, pointer % 94 + 0xA1}), text);
    // ISO-2022-JP needs the escape 1B 24 42 to enter the two-byte set; 1B 28 42 goes back to
    // ASCII.
    expect_decodes(
        iso_2022_jp,
        bytes({0x1B, 0x24, 0x42, pointer / 94 + 0x21, pointer % 94 + 0x21, 0x1B, 0x28, 0x42}),
        text);
  }
  // Each lead byte covers 188 trails. Leads run 81 to 9F and then jump to E0, and trails run 40 to
  // 7E and then jump over 7F to 80. Pointer 283 gives lead 1 and trail 95, so 82 A0.
  auto shift_jis_bytes = [](std::uint32_t pointer) {
    std::uint32_t leading = pointer / 188;
    std::uint32_t trailing = pointer % 188;
    return bytes(
        {leading + (leading < 0x1F ? 0x81u : 0xC1u), trailing + (trailing < 0x3F ? 0x40u : 0x41u)});
  };
  // The bound is 60 * 188 = 11280, which covers leads 81 to 9F and E0 to FC. That is more than the
  // index fills, so the unassigned tail is checked to fail too.
  for (std::uint32_t pointer = 0; pointer < (0xFC - 0xC1 + 1) * 188; ++pointer) {
    auto found = index.find(pointer);
    std::optional<std::string> text;
    // These 1880 pointers, leads F0 to F9, have no need of the index: they decode in order to the
    // Private Use code points U+E000 to U+E757.
    if (pointer >= 8836 && pointer <= 10715) {
      text = utf8(0xE000 + pointer - 8836);
    } else if (found != index.end()) {
      text = utf8(found->second);
    }
    expect_decodes(shift_jis, shift_jis_bytes(pointer), text);
  }

  for (auto [code_point, pointer] : first) {
    // The first pointer of any code point lies in the 94 x 94 area.
    ASSERT_LT(pointer, 94u * 94u);
    expect_encodes(euc_jp, code_point, bytes({pointer / 94 + 0xA1, pointer % 94 + 0xA1}));
    // Each call encodes a lone character, so the output holds both the switch into the two-byte
    // set and the return to ASCII at the end of the text.
    expect_encodes(
        iso_2022_jp, code_point,
        bytes({0x1B, 0x24, 0x42, pointer / 94 + 0x21, pointer % 94 + 0x21, 0x1B, 0x28, 0x42}));
  }
  for (auto [code_point, pointer] : shift_jis_first)
    expect_encodes(shift_jis, code_point, shift_jis_bytes(pointer));
  // The NEC selection of IBM extensions is written as the IBM extensions.
  for (auto [pointer, code_point] : index) {
    // This catches a character whose pointers all lie in the range left out: it would have no
    // bytes to be written as, so its encode must fail.
    if (pointer >= 8272 && pointer <= 8835 && !shift_jis_first.contains(code_point))
      expect_encodes(shift_jis, code_point, std::nullopt);
  }
  // U+2212 is written as U+FF0D.
  std::uint32_t minus = first.at(0xFF0D);
  // The lookup with at throws when the index has no U+FF0D, as happens when the file could not be
  // read.
  expect_encodes(euc_jp, 0x2212, bytes({minus / 94 + 0xA1, minus % 94 + 0xA1}));
  expect_encodes(shift_jis, 0x2212, shift_jis_bytes(shift_jis_first.at(0xFF0D)));
}

// EUC-JP reads this index but does not write it, so decoding is checked against jis0212 and
// encoding against jis0208.
TEST_F(IndexConformance, Jis0212DecodesOnly) {
  Index index = read_index("jis0212");
  Index jis0208 = read_index("jis0208");
  auto jis0208_first = first_pointers(jis0208, [](std::uint32_t) { return false; });
  TextEncoding euc_jp(EncodingId::EucJp);
  for (std::uint32_t pointer = 0; pointer < 94 * 94; ++pointer) {
    auto found = index.find(pointer);
    // The prefix 8F makes the sequence three bytes long: pointer 0 is 8F A1 A1 and pointer 8835 is
    // 8F FE FE.
    expect_decodes(euc_jp, bytes({0x8F, pointer / 94 + 0xA1, pointer % 94 + 0xA1}),
                   found == index.end() ? std::nullopt : std::optional(utf8(found->second)));
  }
  // Encoding never uses the index: a character only it has is unencodable.
  for (auto [pointer, code_point] : index) {
    // A character in both indexes must come out in the two-byte jis0208 form, even when it was
    // read from three bytes.
    auto in_jis0208 = jis0208_first.find(code_point);
    if (in_jis0208 != jis0208_first.end()) {
      std::uint32_t p = in_jis0208->second;
      expect_encodes(euc_jp, code_point, bytes({p / 94 + 0xA1, p % 94 + 0xA1}));
    } else if (code_point != 0x00A5 && code_point != 0x203E && code_point != 0x2212 &&
               !(code_point >= 0xFF61 && code_point <= 0xFF9F)) {
      // The code points excepted in the condition are encoded by rules outside both indexes, so a
      // failure cannot be expected of them.
      expect_encodes(euc_jp, code_point, std::nullopt);
    }
  }
}

// The index maps a halfwidth form, counted from U+FF61, to its fullwidth character. Encoding goes
// through that mapping and then jis0208, so it does not round-trip: the halfwidth form is written
// as the fullwidth one.
TEST_F(IndexConformance, Iso2022JpKatakana) {
  Index katakana = read_index("iso-2022-jp-katakana");
  Index jis0208 = read_index("jis0208");
  auto first = first_pointers(jis0208, [](std::uint32_t) { return false; });
  // U+FF61 to U+FF9F are 63 code points; a shorter index would let the loop pass while checking
  // less.
  ASSERT_EQ(katakana.size(), 63u);
  TextEncoding iso_2022_jp(EncodingId::Iso2022Jp);
  for (auto [pointer, code_point] : katakana) {
    std::uint32_t p = first.at(code_point);
    expect_encodes(iso_2022_jp, 0xFF61 + pointer,
                   bytes({0x1B, 0x24, 0x42, p / 94 + 0x21, p % 94 + 0x21, 0x1B, 0x28, 0x42}));
    // The decoder reads the halfwidth form back in its own mode.
    expect_decodes(iso_2022_jp, bytes({0x1B, 0x28, 0x49, pointer + 0x21}), utf8(0xFF61 + pointer));
  }
}

TEST_F(IndexConformance, Big5) {
  Index index = read_index("big5");
  // This is 32 * 157 = 5024, the first pointer with lead A1. Pointers below it, leads 81 to A0,
  // are decoded but not used for encoding.
  constexpr std::uint32_t kFirstEncoded = (0xA1 - 0x81) * 157;
  auto encoded =
      first_pointers(index, [](std::uint32_t pointer) { return pointer < kFirstEncoded; });
  for (auto [pointer, code_point] : index) {
    bool last_wins = code_point == 0x2550 || code_point == 0x255E || code_point == 0x2561 ||
                     code_point == 0x256A || code_point == 0x5341 || code_point == 0x5345;
    // Six code points are written by their last pointer and not their first. As the walk goes
    // upwards, each assignment replaces the lower pointer, leaving the highest.
    if (last_wins && pointer >= kFirstEncoded) encoded[code_point] = pointer;
  }
  TextEncoding big5(EncodingId::Big5);
  // Each lead has 157 trails, 40 to 7E and then A1 to FE. Pointer 5024 gives lead 32 and trail 0,
  // so A1 40.
  auto big5_bytes = [](std::uint32_t pointer) {
    std::uint32_t trailing = pointer % 157;
    return bytes({pointer / 157 + 0x81, trailing + (trailing < 0x3F ? 0x40u : 0x62u)});
  };
  // These four pointers decode to a letter and a combining mark. An Index holds one code point per
  // pointer, so they are listed apart and looked up first. Pointer 1133 is 7 * 157 + 34, bytes 88
  // 62.
  const std::map<std::uint32_t, std::string> pairs = {
      {1133, utf8(0x00CA) + utf8(0x0304)},
      {1135, utf8(0x00CA) + utf8(0x030C)},
      {1164, utf8(0x00EA) + utf8(0x0304)},
      {1166, utf8(0x00EA) + utf8(0x030C)},
  };
  for (std::uint32_t pointer = 0; pointer < 126 * 157; ++pointer) {
    auto found = index.find(pointer);
    std::optional<std::string> text;
    if (pairs.contains(pointer)) {
      text = pairs.at(pointer);
    } else if (found != index.end()) {
      text = utf8(found->second);
    }
    expect_decodes(big5, big5_bytes(pointer), text);
  }
  // Walking the index and not the encoded map also brings in characters that have only pointers
  // below 5024; their encode must fail.
  for (auto [pointer, code_point] : index) {
    auto written = encoded.find(code_point);
    expect_encodes(
        big5, code_point,
        written == encoded.end() ? std::nullopt : std::optional(big5_bytes(written->second)));
  }
}

TEST_F(IndexConformance, EucKr) {
  Index index = read_index("euc-kr");
  auto first = first_pointers(index, [](std::uint32_t) { return false; });
  TextEncoding euc_kr(EncodingId::EucKr);
  // Leads run 81 to FE and trails 41 to FE with no jump. Trail bytes that the encoding does not
  // use simply have no entry, and so must fail.
  for (std::uint32_t pointer = 0; pointer < 126 * 190; ++pointer) {
    auto found = index.find(pointer);
    expect_decodes(euc_kr, bytes({pointer / 190 + 0x81, pointer % 190 + 0x41}),
                   found == index.end() ? std::nullopt : std::optional(utf8(found->second)));
  }
  for (auto [code_point, pointer] : first)
    expect_encodes(euc_kr, code_point, bytes({pointer / 190 + 0x81, pointer % 190 + 0x41}));
}

// The trails are 40 to 7E and 80 to FE, 190 for each lead. Pointer 6176 is 32 * 190 + 96, so A1
// A1.
std::string gb18030_bytes(std::uint32_t pointer) {
  std::uint32_t trailing = pointer % 190;
  return bytes({pointer / 190 + 0x81, trailing + (trailing < 0x3F ? 0x40u : 0x41u)});
}

// The four bytes are digits of a mixed base, with 126, 10, 126 and 10 values. Pointer 7457 splits
// into 0, 5, 115 and 7, which gives 81 35 F4 37.
std::string gb18030_four_bytes(std::uint32_t pointer) {
  return bytes({pointer / 12600 + 0x81, pointer % 12600 / 1260 + 0x30, pointer % 1260 / 10 + 0x81,
                pointer % 10 + 0x30});
}

// The Private Use code points that keep their two bytes of GB18030-2005.
const std::map<char32_t, std::string> kGb18030Pua = {
    {0xE78D, bytes({0xA6, 0xD9})}, {0xE78E, bytes({0xA6, 0xDA})}, {0xE78F, bytes({0xA6, 0xDB})},
    {0xE790, bytes({0xA6, 0xDC})}, {0xE791, bytes({0xA6, 0xDD})}, {0xE792, bytes({0xA6, 0xDE})},
    {0xE793, bytes({0xA6, 0xDF})}, {0xE794, bytes({0xA6, 0xEC})}, {0xE795, bytes({0xA6, 0xED})},
    {0xE796, bytes({0xA6, 0xF3})}, {0xE81E, bytes({0xFE, 0x59})}, {0xE826, bytes({0xFE, 0x61})},
    {0xE82B, bytes({0xFE, 0x66})}, {0xE82C, bytes({0xFE, 0x67})}, {0xE832, bytes({0xFE, 0x6D})},
    {0xE843, bytes({0xFE, 0x7E})}, {0xE854, bytes({0xFE, 0x90})}, {0xE864, bytes({0xFE, 0xA0})},
};

TEST_F(IndexConformance, Gb18030TwoBytes) {
  Index index = read_index("gb18030");
  auto first = first_pointers(index, [](std::uint32_t) { return false; });
  TextEncoding gb18030(EncodingId::Gb18030);
  TextEncoding gbk(EncodingId::Gbk);
  for (std::uint32_t pointer = 0; pointer < 126 * 190; ++pointer) {
    auto found = index.find(pointer);
    auto text = found == index.end() ? std::nullopt : std::optional(utf8(found->second));
    expect_decodes(gb18030, gb18030_bytes(pointer), text);
    expect_decodes(gbk, gb18030_bytes(pointer), text);
  }
  for (auto [code_point, pointer] : first) {
    expect_encodes(gb18030, code_point, gb18030_bytes(pointer));
    // The euro sign is the one indexed character that the two encoders write differently: GBK has
    // the single byte 80 for it, while gb18030 keeps the two bytes.
    expect_encodes(gbk, code_point, code_point == 0x20AC ? "\x80" : gb18030_bytes(pointer));
  }
  // The GB18030-2022 characters are in the index; their former Private
  // Use code points still encode to the same two bytes.
  for (const auto& [code_point, two_bytes] : kGb18030Pua) {
    // Being absent from the index, these code points can encode only through a mapping the encoder
    // keeps beside it.
    EXPECT_FALSE(first.contains(code_point));
    expect_encodes(gb18030, code_point, two_bytes);
    expect_encodes(gbk, code_point, two_bytes);
  }
  // A3 A0 decodes as U+3000, which encodes as A1 A1; U+E5E5 is unencodable.
  expect_decodes(gb18030, bytes({0xA3, 0xA0}), utf8(0x3000));
  // U+3000 has two pointers, 6176 for A1 A1 and 6555 for A3 A0, so the lowest-pointer rule picks
  // the first.
  expect_encodes(gb18030, 0x3000, bytes({0xA1, 0xA1}));
  expect_encodes(gb18030, 0xE5E5, std::nullopt);
  expect_encodes(gbk, 0xE5E5, std::nullopt);
}

TEST_F(IndexConformance, Gb18030FourBytes) {
  Index ranges = read_index("gb18030-ranges");
  Index index = read_index("gb18030");
  auto two_byte = first_pointers(index, [](std::uint32_t) { return false; });
  TextEncoding gb18030(EncodingId::Gb18030);
  TextEncoding gbk(EncodingId::Gbk);
  // The ranges pointer of a code point, and back.
  auto pointer_of = [&](char32_t c) {
    // U+E7C7 has a fixed pointer of its own and does not follow the offsets of the ranges.
    if (c == 0xE7C7) return std::uint32_t{7457};
    // The range holding c is the one before the first that starts above it, or the last when none
    // does. So c must not lie below the first start. For U+10FFFF the range 189000 at U+10000
    // gives 189000 + 0xFFFFF = 1237575.
    auto range = std::prev(std::find_if(ranges.begin(), ranges.end(),
                                        [&](const auto& entry) { return entry.second > c; }));
    return range->first + (c - range->second);
  };
  // Every code point from U+0080 on, through encode and, where it takes
  // four bytes, decode.
  for (char32_t c = 0x80; c <= 0x10FFFF; c += c < 0x10000 ? 1 : 97) {
    // Surrogates have no valid UTF-8 form to encode. Above U+FFFF the loop steps by 97, a sample
    // that suffices to check a single run of consecutive pointers.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c == 0xE5E5) {
      expect_encodes(gb18030, c, std::nullopt);
    } else if (kGb18030Pua.contains(c)) {
      // This case has to come before the four-byte one: these code points are not in the index and
      // would otherwise be expected as four bytes.
      expect_encodes(gb18030, c, kGb18030Pua.at(c));
    } else if (two_byte.contains(c)) {
      expect_encodes(gb18030, c, gb18030_bytes(two_byte.at(c)));
    } else {
      std::string four = gb18030_four_bytes(pointer_of(c));
      expect_encodes(gb18030, c, four);
      expect_decodes(gb18030, four, utf8(c));
      // GBK has no four-byte output, so what gb18030 writes in four bytes must fail there.
      expect_encodes(gbk, c, std::nullopt);
    }
  }
  // The characters that GB18030-2022 gave two bytes still decode from the
  // four bytes they had before.
  for (char32_t c : {0xFE10, 0xFE11, 0xFE12, 0xFE13, 0xFE14, 0xFE15, 0xFE16, 0xFE17, 0xFE18, 0xFE19,
                     0x9FB4, 0x9FB5, 0x9FB6, 0x9FB7, 0x9FB8, 0x9FB9, 0x9FBA, 0x9FBB}) {
    // Being in the index means that these are encoded as two bytes, so the four-byte form is
    // checked for decoding alone.
    ASSERT_TRUE(two_byte.contains(c));
    expect_decodes(gb18030, gb18030_four_bytes(pointer_of(c)), utf8(c));
  }
  // The range starts, and the pointers that map to nothing.
  for (auto [pointer, code_point] : ranges)
    expect_decodes(gb18030, gb18030_four_bytes(pointer), utf8(code_point));
  expect_decodes(gb18030, gb18030_four_bytes(7457), utf8(0xE7C7));
  // 39420 and 188999 are the two ends of the gap before 189000, where U+10000 starts; 1237576 is
  // one past U+10FFFF.
  expect_decodes(gb18030, gb18030_four_bytes(39420), std::nullopt);
  expect_decodes(gb18030, gb18030_four_bytes(188999), std::nullopt);
  expect_decodes(gb18030, gb18030_four_bytes(189000), utf8(0x10000));
  expect_decodes(gb18030, gb18030_four_bytes(1237575), utf8(0x10FFFF));
  expect_decodes(gb18030, gb18030_four_bytes(1237576), std::nullopt);
}

}  // namespace
}  // namespace encship
