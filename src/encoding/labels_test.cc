/*
 * Checks how encoding labels resolve to encodings, and that each encoding's declared properties
 * match what its codec does. The label tests go through `find_encoding` or `get_encoding` and
 * compare the displayed name, which often differs from the label: `latin1` shows as
 * `windows-1252`. The property test instead builds every encoding from its number and probes it
 * with short inputs. The last test reads a JSON list from the source tree and is skipped when that
 * file is absent. The tests share no state and can run in any order.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "encoding/encoding.h"

namespace encship {
namespace {

// Folds a failed lookup into the text "(unknown)", so accepted and refused labels can be compared
// with the same string check.
std::string name_of(std::string_view label) {
  std::optional<TextEncoding> found = find_encoding(label);
  return found ? std::string(found->name()) : "(unknown)";
}

TEST(Labels, TrimmingAndCase) {
  const std::pair<std::string, std::string> cases[] = {
      {" Windows-1251\t", "windows-1251"},
      {"UTF8", "utf-8"},
      {"ISO_8859-1:1987", "windows-1252"},
      {"\n\r\f utf-8 \f\r\n", "utf-8"},
      {"latin1", "windows-1252"},
      {"iso-8859-1", "windows-1252"},
      {"ascii", "windows-1252"},
      {"US-ASCII", "windows-1252"},
      {"shift_jis", "windows-31j"},
      {"euc-kr", "windows-949"},
      {"big5", "big5-2003"},
      {"macintosh", "mac-roman"},
      {"x-user-defined", "pua-mapped-binary"},
      {"iso-2022-kr", "encoder-only-utf-8"},
      {"utf-16", "utf-16le"},
      {"UTF-16BE", "utf-16be"},
      {"gb2312", "gbk"},
      {"x-mac-ukrainian", "mac-cyrillic"},
      {"logical", "iso-8859-8-i"},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(name_of(label), name) << label;
}

TEST(Labels, Unknown) {
  // Trimming stops at a no-break space, a vertical tab and a NUL, so these labels stay unknown.
  // The explicit length 6 keeps the NUL, which a plain literal would lose. The last label is split
  // in two because a hex escape takes every hex digit that follows, and `\x918` would not fit a
  // char. A displayed name need not be a label: `mac-roman` is refused here.
  const std::string unknown[] = {
      "",
      "   ",
      "utf_8",
      "utf-32",
      "cp-1251",
      "1251",
      "latin-1",
      "unicode",
      "ucs-2",
      "koi8-ru",
      "replacement",
      "\u00A0utf-8",
      "utf-8\v",
      std::string("utf-8\0", 6),
      "ms932",
      "unicode11utf8",
      "mac-roman",
      "\u0130SO-8859-2",  // a capital I with a dot does not fold to i
      "utf\xE2\x80\x91"
      "8",
  };
  for (const std::string& label : unknown) EXPECT_EQ(name_of(label), "(unknown)") << label;
}

TEST(Labels, StepErrorIsTheMessage) {
  auto wrong = get_encoding("utf_8");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().detailed(), "Message { text: \"Wrong encoding name\" }");
  auto right = get_encoding(" cp1251 ");
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->name(), "windows-1251");
}

// The properties that the conversion step chooses by, against what the
// codecs do. A single-byte encoding reads no two bytes as one character
// and reads some byte from 0x80 up on its own (x-user-defined, a row of
// Private Use characters, left aside); one that encodes as UTF-8 writes
// text as it is.
TEST(Labels, PropertiesAgreeWithTheCodecs) {
  auto characters = [](std::string_view text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  // One character of each UTF-8 length, from one byte to four.
  const std::string text = "a\u00E9\u4E2D\U0001F600";
  // Needs the `EncodingId` values to run from 0 to `kEncodingCount` - 1 without gaps.
  for (int n = 0; n < kEncodingCount; ++n) {
    const TextEncoding encoding(static_cast<EncodingId>(n));
    bool pair_as_one = false, high_alone = false;
    for (int first = 0; first < 0x100; ++first) {
      const char lead = static_cast<char>(first);
      // Needed beside the pair check: ISO-2022-JP starts in ASCII, so it reads plain pairs as two
      // characters, but it refuses bytes from 0x80 up.
      if (first >= 0x80 && encoding.decode(std::string(1, lead))) high_alone = true;
      // Samples of different trail ranges: 0x80 completes C2 80 in UTF-8, and 0xA1 completes A4 A1
      // in EUC-JP.
      for (char second : {'\x30', '\x40', '\x80', '\xA1'}) {
        // The braces make a string of these two bytes; parentheses would mean a count and a fill
        // character.
        auto decoded = encoding.decode(std::string{lead, second});
        if (decoded && characters(*decoded) == 1) pair_as_one = true;
      }
    }
    EXPECT_EQ(encoding.single_byte(),
              !pair_as_one && high_alone && encoding.id() != EncodingId::UserDefined)
        << encoding.name();
    // A failed `encode` holds an error and compares unequal to the text, so it counts as not
    // UTF-8.
    EXPECT_EQ(encoding.encodes_as_utf8(), encoding.encode(text) == text) << encoding.name();
  }
}

// Every label of the WHATWG list (when the list is at hand) selects the
// encoding of its row, except the few that the program does not accept.
TEST(Labels, MatchTheWhatwgList) {
  const auto list = std::filesystem::path(ENCSHIP_SOURCE_DIR) / ".." / "shared" /
                    "whatwg-encoding" / "encodings.json";
  if (!std::filesystem::exists(list)) GTEST_SKIP() << "no " << list;
  std::ifstream file(list);
  std::stringstream text;
  text << file.rdbuf();
  const std::string json = text.str();

  // The WHATWG name of each encoding, and the name the program shows.
  const std::map<std::string, std::string> names = {
      {"UTF-8", "utf-8"},
      {"IBM866", "ibm866"},
      {"ISO-8859-2", "iso-8859-2"},
      {"ISO-8859-3", "iso-8859-3"},
      {"ISO-8859-4", "iso-8859-4"},
      {"ISO-8859-5", "iso-8859-5"},
      {"ISO-8859-6", "iso-8859-6"},
      {"ISO-8859-7", "iso-8859-7"},
      {"ISO-8859-8", "iso-8859-8"},
      {"ISO-8859-8-I", "iso-8859-8-i"},
      {"ISO-8859-10", "iso-8859-10"},
      {"ISO-8859-13", "iso-8859-13"},
      {"ISO-8859-14", "iso-8859-14"},
      {"ISO-8859-15", "iso-8859-15"},
      {"ISO-8859-16", "iso-8859-16"},
      {"KOI8-R", "koi8-r"},
      {"KOI8-U", "koi8-u"},
      {"macintosh", "mac-roman"},
      {"windows-874", "windows-874"},
      {"windows-1250", "windows-1250"},
      {"windows-1251", "windows-1251"},
      {"windows-1252", "windows-1252"},
      {"windows-1253", "windows-1253"},
      {"windows-1254", "windows-1254"},
      {"windows-1255", "windows-1255"},
      {"windows-1256", "windows-1256"},
      {"windows-1257", "windows-1257"},
      {"windows-1258", "windows-1258"},
      {"x-mac-cyrillic", "mac-cyrillic"},
      {"GBK", "gbk"},
      {"gb18030", "gb18030"},
      {"Big5", "big5-2003"},
      {"EUC-JP", "euc-jp"},
      {"ISO-2022-JP", "iso-2022-jp"},
      {"Shift_JIS", "windows-31j"},
      {"EUC-KR", "windows-949"},
      {"replacement", "encoder-only-utf-8"},
      {"UTF-16BE", "utf-16be"},
      {"UTF-16LE", "utf-16le"},
      {"x-user-defined", "pua-mapped-binary"},
  };
  const std::set<std::string> refused = {
      "unicode11utf8", "unicode20utf8", "x-unicode20utf8", "koi8-ru", "ms932",   "replacement",
      "unicodefffe",   "csunicode",     "iso-10646-ucs-2", "ucs-2",   "unicode", "unicodefeff",
  };

  // Expects `labels` before `name` in each entry: group 1 is the array's contents, group 2 the
  // name. The `re` delimiter is needed because the pattern itself contains `)"`.
  std::regex entry(R"re(\{\s*"labels":\s*\[([^\]]*)\],\s*"name":\s*"([^"]+)")re");
  std::regex quoted(R"re("([^"]+)")re");
  int accepted = 0;
  std::set<std::string> shown;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const std::string labels = (*it)[1];
    // `at` throws for a name that the map lacks, so a new row in the list fails the test.
    const std::string name = names.at((*it)[2]);
    shown.insert(name);
    // The iterator points into `labels`, which therefore has to be a named string that outlives
    // the loop.
    for (auto l = std::sregex_iterator(labels.begin(), labels.end(), quoted);
         l != std::sregex_iterator(); ++l) {
      const std::string label = (*l)[1];
      if (refused.contains(label)) {
        EXPECT_EQ(name_of(label), "(unknown)") << label;
      } else {
        EXPECT_EQ(name_of(label), name) << label;
        ++accepted;
      }
    }
  }
  // Guards against a pattern that matches too little, which would otherwise pass with few or no
  // comparisons. Refused labels are not counted, so moving one into or out of `refused` changes
  // this number.
  EXPECT_EQ(accepted, 216);
  // Equals the number of rows in `names`, whose displayed names all differ, so every row must have
  // turned up in the list.
  EXPECT_EQ(shown.size(), 40u);
}

}  // namespace
}  // namespace encship
