#include "convert/convert.h"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "core/notation.h"
#include "system_codes.h"

namespace encship {
namespace {

using namespace std::string_literals;
using testing::os_error_form, testing::kNoSuchFile, testing::kNoSuchPath, testing::kIsDirectory,
    testing::kDiskFull;
using testing::ScratchDir;

TextEncoding encoding(std::string_view label) { return *find_encoding(label); }

struct Conversion {
  ScratchDir dir;

  // Converts `in` (written first, with `tmp` holding `old_tmp` if given).
  Result<void> run(const std::string& source_bytes, std::string_view from, std::string_view to,
                   std::optional<std::string> old_tmp = std::nullopt) {
    dir.write("in.txt", source_bytes);
    if (old_tmp) dir.write("out.txt", *old_tmp);
    return convert_file(paths(), encoding(from), encoding(to));
  }

  File paths() const {
    return File{(dir / "in.txt").string(), "/srv/in.txt", (dir / "out.txt").string()};
  }
  std::string output() const { return dir.read("out.txt"); }
  bool output_exists() const { return std::filesystem::exists(dir / "out.txt"); }
};

std::string detailed(const Result<void>& result) {
  return result ? "success" : result.error().detailed();
}

TEST(ConvertFile, KeepsLineEndsAndByteOrderMarks) {
  {
    Conversion c;
    ASSERT_EQ(detailed(c.run("\xCF\xF0\xE8\r\n\xE2\xE5\xF2\r\n", "cp1251", "utf8")), "success");
    EXPECT_EQ(c.output(), "\xD0\x9F\xD1\x80\xD0\xB8\r\n\xD0\xB2\xD0\xB5\xD1\x82\r\n");
  }
  {
    Conversion c;
    ASSERT_EQ(detailed(c.run("\xEF\xBB\xBF"
                             "A\r\n",
                             "utf-8", "utf-16le")),
              "success");
    EXPECT_EQ(c.output(),
              "\xFF\xFE"
              "A\0\r\0\n\0"s);
  }
  {
    Conversion c;
    ASSERT_EQ(detailed(c.run("\xEF\xBB\xBF"
                             "A",
                             "utf-8", "utf-8")),
              "success");
    EXPECT_EQ(c.output(),
              "\xEF\xBB\xBF"
              "A");
  }
  {
    Conversion c;
    ASSERT_EQ(detailed(c.run("A", "utf-8", "utf-16be")), "success");
    EXPECT_EQ(c.output(), "\0A"s);  // no byte-order mark is added
  }
}

TEST(ConvertFile, FaultsLeaveTmpUntouched) {
  const std::string decode_error = "Message { text: \"Failed to decode input file\" }";
  const std::string encode_error = "Message { text: \"Failed to encode to output file\" }";
  struct Case {
    std::string input;
    const char* from;
    const char* to;
    std::string error;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "abc",
       "utf-8", "windows-1251", encode_error},
      {"abc\xD0", "utf-8", "windows-1251", decode_error},  // cut in the middle of a character
      {"\xEF\xBB\xBF"
       "abc\xD0",
       "utf-8", "windows-1251", decode_error},  // decoding wins
      {"a", "iso-2022-kr", "utf-8", decode_error},
  };
  for (const Case& k : cases) {
    Conversion c;
    EXPECT_EQ(detailed(c.run(k.input, k.from, k.to, "old")), k.error) << k.input;
    EXPECT_EQ(c.output(), "old");
    Conversion fresh;
    EXPECT_EQ(detailed(fresh.run(k.input, k.from, k.to)), k.error) << k.input;
    EXPECT_FALSE(fresh.output_exists());
  }
}

TEST(ConvertFile, TruncatesInPlaceAndEmpty) {
  {
    Conversion c;
    ASSERT_EQ(detailed(c.run("ab", "utf-8", "utf-8", "a much longer earlier result")), "success");
    EXPECT_EQ(c.output(), "ab");
  }
  {
    Conversion c;
    c.dir.write("in.txt", "\xCF\xF0\xE8");
    File same{(c.dir / "in.txt").string(), "/srv/in.txt", (c.dir / "in.txt").string()};
    ASSERT_EQ(detailed(convert_file(same, encoding("cp1251"), encoding("utf-16le"))), "success");
    EXPECT_EQ(c.dir.read("in.txt"), "\x1F\x04\x40\x04\x38\x04");
  }
  for (const char* from : {"utf-8", "iso-2022-kr", "utf-16le", "iso-2022-jp"}) {
    Conversion c;
    ASSERT_EQ(detailed(c.run("", from, "utf-16be", "old")), "success") << from;
    EXPECT_EQ(c.output(), "");
  }
}

TEST(ConvertFile, SystemErrors) {
  {
    Conversion c;
    File missing{(c.dir / "missing.txt").string(), "/srv/x", (c.dir / "out.txt").string()};
    EXPECT_EQ(detailed(convert_file(missing, encoding("utf-8"), encoding("utf-8"))),
              os_error_form(kNoSuchFile));
    EXPECT_FALSE(c.output_exists());
  }
  {
    Conversion c;
    File folder{c.dir.path().string(), "/srv/x", (c.dir / "out.txt").string()};
    EXPECT_EQ(detailed(convert_file(folder, encoding("utf-8"), encoding("utf-8"))),
              os_error_form(kIsDirectory));
  }
  {
    Conversion c;
    c.dir.write("in.txt", "abc");
    File no_folder{(c.dir / "in.txt").string(), "/srv/x", (c.dir / "no" / "out.txt").string()};
    EXPECT_EQ(detailed(convert_file(no_folder, encoding("utf-8"), encoding("utf-8"))),
              os_error_form(kNoSuchPath));
  }
}

TEST(ConvertFile, PathWithZeroByte) {
  const std::string nul_error =
      "Custom { kind: InvalidInput, error: Text(\"file name contained an unexpected NUL byte\") }";
  Conversion c;
  c.dir.write("in.txt", "abc");
  const std::string in = (c.dir / "in.txt").string();
  const std::string out = (c.dir / "out.txt").string();
  EXPECT_EQ(detailed(convert_file(File{in + "\0x"s, "/srv/x", out}, encoding("utf-8"),
                                  encoding("utf-8"))),
            nul_error);
  EXPECT_EQ(detailed(convert_file(File{in, "/srv/x", out + "\0x"s}, encoding("utf-8"),
                                  encoding("utf-8"))),
            nul_error);
  EXPECT_FALSE(c.output_exists());
  // Reading and decoding come before `tmp` is looked at.
  EXPECT_EQ(detailed(convert_file(File{in + "x", "/srv/x", out + "\0x"s}, encoding("utf-8"),
                                  encoding("utf-8"))),
            os_error_form(kNoSuchFile));
  c.dir.write("in.txt", "\xFF");
  EXPECT_EQ(detailed(convert_file(File{in, "/srv/x", out + "\0x"s}, encoding("utf-8"),
                                  encoding("utf-8"))),
            "Message { text: \"Failed to decode input file\" }");
}

// Characters across the first chunk boundary of the reading, in every
// family, cut after each of their bytes: the conversion a chunk at a time,
// the conversion in place (read whole) and the plain decode and encode
// give the same bytes.
TEST(ConvertFile, CharactersAcrossChunks) {
  struct Case {
    const char* from;
    const char* to;
    std::string characters;  // as UTF-8
  };
  const Case cases[] = {
      {"utf-8", "windows-1251", "\xD0\x9F\xD1\x80\xE2\x84\x96"},
      {"utf-8", "utf-16le", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"utf-8", "utf-8", "\xF0\x9F\x98\x80\xE2\x82\xAC"},
      {"utf-8", "iso-2022-jp", "\xE4\xBA\x9C\xC2\xA5\xE4\xBA\x9C"},  // the encoder's state
      {"utf-16le", "utf-8", "\xF0\x9F\x98\x80\xC3\xA9"},
      {"utf-16be", "gb18030", "\xF0\x9F\x98\x80\xE2\x82\xAC"},
      {"windows-1251", "utf-16be", "\xD0\x9F\xE2\x84\x96"},
      {"gb18030", "utf-8", "\xF0\x9F\x98\x80\xE4\xB8\x82"},
      {"shift_jis", "euc-jp", "\xE4\xBA\x9C\xEF\xBD\xB1"},
      {"euc-jp", "utf-8", "\xE4\xBA\x9C\xEF\xBD\xB1"},
      {"iso-2022-jp", "utf-8", "\xE4\xBA\x9C\xC2\xA5"},  // escapes cut
      {"big5", "utf-8", "\xE4\xB8\x80"},
      {"euc-kr", "utf-16le", "\xEA\xB0\x80"},
  };
  for (const Case& k : cases) {
    TextEncoding from = encoding(k.from);
    TextEncoding to = encoding(k.to);
    const std::size_t unit = from.encode("a")->size();
    for (std::size_t shift = 1; shift <= 3; ++shift) {
      std::string text(kConvertChunkSize / unit - shift, 'a');
      text += k.characters + "b\r\n" + k.characters;
      auto bytes = from.encode(text);
      ASSERT_TRUE(bytes.has_value()) << k.from;
      auto expected = to.encode(*from.decode(*bytes));
      ASSERT_TRUE(expected.has_value()) << k.to;
      Conversion streamed;
      ASSERT_EQ(detailed(streamed.run(*bytes, k.from, k.to)), "success") << k.from << " " << shift;
      EXPECT_TRUE(streamed.output() == *expected) << k.from << " to " << k.to << ", " << shift;
      Conversion in_place;
      in_place.dir.write("in.txt", *bytes);
      File same{(in_place.dir / "in.txt").string(), "/srv/in.txt",
                (in_place.dir / "in.txt").string()};
      ASSERT_EQ(detailed(convert_file(same, from, to)), "success");
      EXPECT_TRUE(in_place.dir.read("in.txt") == *expected)
          << k.from << " to " << k.to << ", " << shift;
    }
  }
}

// Faults past the first chunk: a decoding fault anywhere wins over an
// earlier unencodable character, and `tmp` is untouched.
TEST(ConvertFile, FaultsInLargeFiles) {
  const std::string decode_error = "Message { text: \"Failed to decode input file\" }";
  const std::string encode_error = "Message { text: \"Failed to encode to output file\" }";
  const std::string unencodable = "\xE4\xB8\xAD";  // not in windows-1251
  const std::string filler(kConvertChunkSize + kConvertChunkSize / 2, 'a');
  struct Case {
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {unencodable + filler + "\xFF" + filler, decode_error},
      {unencodable + filler + "\xD0", decode_error},  // cut at the very end
      {unencodable + filler, encode_error},
      {filler + unencodable + filler, encode_error},
      {filler + "\xC3\x28" + filler, decode_error},
  };
  for (const Case& k : cases) {
    Conversion c;
    EXPECT_EQ(detailed(c.run(k.input, "utf-8", "windows-1251", "old")), k.error);
    EXPECT_EQ(c.output(), "old");
    Conversion fresh;
    EXPECT_EQ(detailed(fresh.run(k.input, "utf-8", "windows-1251")), k.error);
    EXPECT_FALSE(fresh.output_exists());
  }
  {
    // Where decoding cannot fail, the first unencodable character decides.
    Conversion c;
    EXPECT_EQ(detailed(c.run("\x88" + filler, "windows-1251", "iso-8859-5", "old")), encode_error);
    EXPECT_EQ(c.output(), "old");
  }
  // In place, a failure leaves the file as it was.
  Conversion c;
  c.dir.write("in.txt", cases[0].input);
  File same{(c.dir / "in.txt").string(), "/srv/in.txt", (c.dir / "in.txt").string()};
  EXPECT_EQ(detailed(convert_file(same, encoding("utf-8"), encoding("windows-1251"))),
            decode_error);
  EXPECT_TRUE(c.dir.read("in.txt") == cases[0].input);
}

// The East Asian codecs convert long files in pieces on two threads,
// cut after bytes that no character continues past: the result is as one
// conversion's, faults win as they would there, and a stretch with no
// such byte is taken as it comes.
TEST(ConvertFile, LongFilesInPieces) {
  const std::string decode_error = "Message { text: \"Failed to decode input file\" }";
  const std::string encode_error = "Message { text: \"Failed to encode to output file\" }";
  std::string lines;
  while (lines.size() < 6 * kConvertChunkSize)
    lines +=
        "東京都の予定：2026年12月17日（木）午後3時、会議室Ａ。「報告書」を確認してください。\r\n";
  // Text with nothing to cut after for long stretches.
  std::string uncut;
  while (uncut.size() < kConvertChunkSize) uncut += "東京都の予定「報告書」確認。";
  const std::string mixed = uncut + "\n" + uncut + uncut + lines;
  const TextEncoding sjis = encoding("shift_jis");
  struct Case {
    const char* what;
    std::string input;
    const char* from;
    const char* to;
    std::optional<std::string> expected;  // the result, or the error
    std::string error;
  };
  const std::string mixed_sjis = *sjis.encode(mixed);
  const std::size_t cut = mixed_sjis.find('\n');
  const std::size_t late = lines.find("\r\n", 3 * kConvertChunkSize);
  const std::string late_sjis_line = *sjis.encode(lines.substr(0, late));
  const std::string lines_sjis = *sjis.encode(lines);
  const std::size_t inside =
      uncut.size() + 1 + 3 * 1000;  // a character boundary in the second stretch
  const Case cases[] = {
      {"lines", lines_sjis, "shift_jis", "utf-8", lines, ""},
      {"lines back", lines, "utf-8", "shift_jis", lines_sjis, ""},
      {"long stretches", mixed_sjis, "shift_jis", "utf-8", mixed, ""},
      {"long stretches back", mixed, "utf-8", "shift_jis", mixed_sjis, ""},
      {"a lead byte before the cut", mixed_sjis.substr(0, cut) + "\x82" + mixed_sjis.substr(cut),
       "shift_jis", "utf-8", std::nullopt, decode_error},
      {"invalid in a late piece",
       late_sjis_line + "\xFF" + lines_sjis.substr(late_sjis_line.size()), "shift_jis", "utf-8",
       std::nullopt, decode_error},
      {"cut at the very end", lines_sjis + "\x82", "shift_jis", "utf-8", std::nullopt,
       decode_error},
      {"unencodable late", lines.substr(0, late) + "\xF0\x9F\x98\x80" + lines.substr(late), "utf-8",
       "shift_jis", std::nullopt, encode_error},
      {"unencodable, then invalid",
       "\xF0\x9F\x98\x80" + lines.substr(0, late) + "\xFF" + lines.substr(late), "utf-8",
       "shift_jis", std::nullopt, decode_error},
      {"unencodable after text that always decodes",
       std::string(3 * kConvertChunkSize, 'a') + "\xE9\n" + "abc", "windows-1252", "shift_jis",
       std::nullopt, encode_error},
      {"unencodable in a stretch taken as it comes",
       mixed.substr(0, inside) + "\xF0\x9F\x98\x80" + mixed.substr(inside), "utf-8", "gbk",
       std::nullopt, encode_error},
      // U+E5E5, the one character that gb18030 does not encode, and U+E5E4.
      {"gb18030's unencodable character, late",
       lines.substr(0, late) + "\xEE\x97\xA5" + lines.substr(late), "utf-8", "gb18030",
       std::nullopt, encode_error},
      {"a character beside it", lines.substr(0, late) + "\xEE\x97\xA4" + lines.substr(late),
       "utf-8", "gb18030",
       *encoding("gb18030").encode(lines.substr(0, late) + "\xEE\x97\xA4" + lines.substr(late)),
       ""},
  };
  for (const Case& k : cases) {
    Conversion c;
    Result<void> converted = c.run(k.input, k.from, k.to, "old");
    if (k.expected) {
      ASSERT_EQ(detailed(converted), "success") << k.what;
      EXPECT_TRUE(c.output() == *k.expected) << k.what;
    } else {
      EXPECT_EQ(detailed(converted), k.error) << k.what;
      EXPECT_EQ(c.output(), "old") << k.what;
    }
  }
}

// ISO-2022-JP is cut before escapes: the pieces find the faults of the
// whole, also when the cut falls just after another escape or where a
// trail byte is due.
TEST(ConvertFile, Iso2022JpInPieces) {
  const TextEncoding iso = encoding("iso-2022-jp");
  std::string lines;
  while (lines.size() < 4 * kConvertChunkSize)
    lines +=
        "東京都の予定：2026年12月17日（木）午後3時、会議室Ａ。「報告書」を確認してください。\r\n";
  const std::string iso_lines = *iso.encode(lines);
  // Escapes near the end of the first piece read, with only ASCII after
  // them up to its end, so that the last place to cut is among them.
  auto at_first_cut = [&](const std::string& escapes) {
    const std::size_t at = kConvertChunkSize - 50;
    std::string text = iso_lines.substr(0, iso_lines.rfind("\x1B(B", at - 100) + 3);
    text.resize(at, 'a');
    return text + escapes + std::string(100, 'a') + iso_lines;
  };
  struct Case {
    const char* what;
    std::string input;
    bool valid;
  };
  const Case cases[] = {
      {"lines", iso_lines, true},
      {"a run ending at the cut", at_first_cut("\x1B$B0!\x1B(B"), true},
      {"an escape just after another", at_first_cut("\x1B$B\x1B(B"), false},
      {"a trail byte due at the cut", at_first_cut("\x1B$B0\x1B(B"), false},
      {"invalid late", iso_lines + "\x1B$B\x7F\x7F\x1B(B" + iso_lines, false},
  };
  for (const Case& k : cases) {
    Conversion c;
    Result<void> converted = c.run(k.input, "iso-2022-jp", "utf-8", "old");
    if (k.valid) {
      ASSERT_EQ(detailed(converted), "success") << k.what;
      EXPECT_TRUE(c.output() == *encoding("utf-8").encode(*iso.decode(k.input))) << k.what;
    } else {
      EXPECT_EQ(detailed(converted), "Message { text: \"Failed to decode input file\" }") << k.what;
      EXPECT_EQ(c.output(), "old") << k.what;
    }
  }
}

// A `tmp` that reaches the source through a link is the source: it is read
// whole before it is created anew, as when both paths are the same.
TEST(ConvertFile, InPlaceThroughLinks) {
  std::string cp1251;
  while (cp1251.size() < 2 * kConvertChunkSize + 100) cp1251 += "\xCF\xF0\xE8\xE2\xE5\xF2 abc\r\n";
  const std::string utf8 = *encoding("utf-8").encode(*encoding("windows-1251").decode(cp1251));
  for (bool hard : {true, false}) {
    Conversion c;
    c.dir.write("in.txt", cp1251);
    if (hard) {
      std::filesystem::create_hard_link(c.dir / "in.txt", c.dir / "link.txt");
    } else {
      std::error_code error;
      std::filesystem::create_symlink("in.txt", c.dir / "link.txt", error);
      if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    File linked{(c.dir / "in.txt").string(), "/srv/in.txt", (c.dir / "link.txt").string()};
    ASSERT_EQ(detailed(convert_file(linked, encoding("windows-1251"), encoding("utf-8"))),
              "success");
    EXPECT_TRUE(c.dir.read("in.txt") == utf8) << (hard ? "hard link" : "symbolic link");
    EXPECT_TRUE(c.dir.read("link.txt") == utf8);
  }
}

// Only regular files are converted, and into regular files: a named pipe
// is refused before anything waits for its other end, a device before
// anything reads from it (/dev/zero never ends) or writes into it
// (/dev/null keeps nothing, /dev/full takes nothing).
TEST(ConvertFile, OnlyRegularFiles) {
  struct Case {
    const char* what;
    bool source;       // the odd one is the source, else `tmp`
    std::string path;  // "fifo": a named pipe in the folder
  };
  const Case cases[] = {
      {"a named pipe as the source", true, "fifo"},
      {"a named pipe as tmp", false, "fifo"},
      {"/dev/zero as the source", true, "/dev/zero"},
      {"the null device as the source", true, testing::kNullDevice},
      {"the null device as tmp", false, testing::kNullDevice},
      {"/dev/full as tmp", false, "/dev/full"},
  };
  for (const Case& k : cases) {
    Conversion c;
    std::string path = k.path;
    if (path == "fifo") {
      path = (c.dir / "fifo").string();
      if (!testing::make_fifo(path)) continue;  // no named pipes here
    } else if (std::error_code error; !std::filesystem::exists(path, error)) {
      continue;  // no such device here
    }
    c.dir.write("in.txt", "abc");
    File file = c.paths();
    (k.source ? file.source : file.tmp) = path;
    EXPECT_EQ(
        detailed(convert_file(file, encoding("utf-8"), encoding("utf-16le"))),
        "Message { text: " +
            encship::quoted((k.source ? "source `" : "tmp `") + path + "` is not a regular file") +
            " }")
        << k.what;
    EXPECT_FALSE(c.output_exists()) << k.what;
  }
}

// A new `tmp` is no easier to read than its source, and its owner may
// write it (for the next run); an existing one keeps its permissions.
TEST(ConvertFile, PermissionsOfTmp) {
  struct Case {
    std::filesystem::perms source;
    std::optional<std::filesystem::perms> old_tmp;
    std::filesystem::perms expected;
  };
  using enum std::filesystem::perms;
  const Case cases[] = {
      {owner_read | owner_write, std::nullopt, owner_read | owner_write},
      {owner_read | owner_write | group_read, std::nullopt, owner_read | owner_write | group_read},
      {owner_read | group_read | others_read, std::nullopt,
       owner_read | owner_write | group_read | others_read},
      {owner_read | owner_write, owner_read | owner_write | group_read | others_read,
       owner_read | owner_write | group_read | others_read},
  };
  if (auto why = testing::permission_bits_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const unsigned old_umask = testing::set_umask(022);
  for (const Case& k : cases) {
    Conversion c;
    c.dir.write("in.txt", "\xCF\xF0\xE8");
    std::filesystem::permissions(c.dir / "in.txt", k.source);
    if (k.old_tmp) {
      c.dir.write("out.txt", "old");
      std::filesystem::permissions(c.dir / "out.txt", *k.old_tmp);
    }
    EXPECT_EQ(detailed(convert_file(c.paths(), encoding("windows-1251"), encoding("utf-8"))),
              "success");
    EXPECT_EQ(std::filesystem::status(c.dir / "out.txt").permissions(), k.expected);
  }
  testing::set_umask(old_umask);
}

// A fresh folder on a small file system, for one test: a tmpfs of a few
// pages mounted on it, which needs root (a test without it is skipped with
// the reason), or, under Wine, in the one that the test script mounted.
class SmallFileSystem {
 public:
  static constexpr std::size_t kPage = 4096;

  explicit SmallFileSystem(std::size_t pages) {
    if (auto shared = testing::shared_small_disk()) {
      dir_.emplace(*shared);
      if (free_pages() < pages) reason_ = "the test script's small disk has too few pages free";
      return;
    }
    dir_.emplace();
    reason_ = testing::mount_small_tmpfs(dir_->path(), pages * kPage);
    mounted_ = reason_.empty();
  }
  ~SmallFileSystem() {
    if (mounted_) testing::unmount(dir_->path());
  }

  bool ready() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  const ScratchDir& dir() const { return *dir_; }

  std::size_t free_pages() const { return std::filesystem::space(dir_->path()).available / kPage; }

  // Fills the file system up to `pages` free pages.
  void leave_free(std::size_t pages) const {
    dir_->write("filler", std::string((free_pages() - pages) * kPage, 'x'));
  }

 private:
  std::optional<ScratchDir> dir_;
  bool mounted_ = false;
  std::string reason_;
};

std::size_t pages_of(std::size_t bytes) {
  return (bytes + SmallFileSystem::kPage - 1) / SmallFileSystem::kPage;
}

// A full disk: where the result needs room that is not there, the step
// fails with the system's error; a file converted in place is then byte for
// byte as it was, and where it converts, it is the same file (links and
// permissions too). Also under Wine, where making a file longer allocates
// nothing on this file system: only the bytes written do.
TEST(ConvertFile, FullDisk) {
  constexpr int kNoRoom = std::numeric_limits<int>::min();
  const std::string no_space = os_error_form(kDiskFull);
  std::string text;
  while (text.size() < 3 * SmallFileSystem::kPage)
    text += "Счёт № 2026-17: «Итого» — 1 234,50 руб.; <b>оплачен</b> 17.12.2026\r\n";
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    bool in_place;
    int room;  // free pages, counted from those the result needs; kNoRoom: none at all
    std::string error;
  };
  const Case cases[] = {
      {"in place, a page short", "windows-1251", "utf-8", true, -1, no_space},
      {"in place, no room at all", "windows-1251", "utf-8", true, kNoRoom, no_space},
      {"in place, just enough room", "windows-1251", "utf-8", true, 0, ""},
      {"in place, shrinking on a full disk", "utf-8", "windows-1251", true, 0, ""},
      {"in place, the same length on a full disk", "utf-16le", "utf-16be", true, 0, ""},
      {"separate tmp, a page short", "windows-1251", "utf-16le", false, -1, no_space},
      {"separate tmp, copied, a page short", "utf-8", "utf-8", false, -1, no_space},
      {"separate tmp, written beside, a page short", "utf-8", "gb18030", false, -1, no_space},
      {"separate tmp, written beside, just enough room", "utf-8", "gb18030", false, 0, ""},
  };
  for (const Case& k : cases) {
    SmallFileSystem disk(64);
    if (!disk.ready()) GTEST_SKIP() << disk.reason();
    const std::string source = *encoding(k.from).encode(text);
    const std::string result = *encoding(k.to).encode(text);
    const std::filesystem::path in = disk.dir() / "in.txt";
    disk.dir().write("in.txt", source);
    std::filesystem::permissions(in, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
    std::filesystem::create_hard_link(in, disk.dir() / "link.txt");
    const std::size_t grown = std::max(pages_of(result.size()), pages_of(source.size()));
    const std::size_t needed =
        k.in_place ? grown - pages_of(source.size()) : pages_of(result.size());
    disk.leave_free(k.room == kNoRoom ? 0 : needed + k.room);
    const std::filesystem::path out = k.in_place ? in : disk.dir() / "out.txt";
    auto before = std::filesystem::status(in);
    // As counted before the conversion: the Windows build's C run-time
    // counts a single link here under Wine.
    const auto links = std::filesystem::hard_link_count(in);

    Result<void> converted = convert_file(File{in.string(), "/srv/in.txt", out.string()},
                                          encoding(k.from), encoding(k.to));

    EXPECT_EQ(detailed(converted), k.error.empty() ? "success" : k.error) << k.what;
    const bool changed = k.in_place && k.error.empty();
    EXPECT_TRUE(disk.dir().read("in.txt") == (changed ? result : source)) << k.what;
    EXPECT_TRUE(disk.dir().read("link.txt") == disk.dir().read("in.txt")) << k.what;
    EXPECT_EQ(std::filesystem::status(in).permissions(), before.permissions()) << k.what;
    EXPECT_EQ(std::filesystem::hard_link_count(in), links) << k.what;
  }
}

}  // namespace
}  // namespace encship
