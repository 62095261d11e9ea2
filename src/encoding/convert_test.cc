/*
 * Runs the conversion on real files in scratch directories and compares the exact bytes written or
 * the exact error text. The cases cover line ends and byte-order marks, the order in which faults
 * are reported, what happens to an earlier temporary file, and errors raised by the system. Most
 * go through a small fixture that writes the input and converts it; those that need unusual paths
 * build the File themselves.
 */
#include "encoding/convert.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "binary_run.h"

namespace encship {
namespace {

using namespace std::string_literals;
using testing::ScratchDir;

// The label must be a known one, as the lookup result is dereferenced unchecked.
TextEncoding encoding(std::string_view label) { return *find_encoding(label); }

struct Conversion {
  ScratchDir dir;

  // Converts `in` (written first, with `tmp` holding `old_tmp` if given).
  Result<void> run(const std::string& source_bytes, std::string_view from, std::string_view to,
                   std::optional<std::string> old_tmp = std::nullopt) {
    dir.write("in.txt", source_bytes);
    // Without `old_tmp` nothing is created here, so an output file found afterwards came from the
    // conversion.
    if (old_tmp) dir.write("out.txt", *old_tmp);
    return convert_file(paths(), encoding(from), encoding(to));
  }

  File paths() const {
    // The middle path is a placeholder: the conversion opens only the first and the last.
    return File{(dir / "in.txt").string(), "/srv/in.txt", (dir / "out.txt").string()};
  }
  std::string output() const { return dir.read("out.txt"); }
  bool output_exists() const { return std::filesystem::exists(dir / "out.txt"); }
};

// Makes success and failure both strings, so a failed comparison prints the actual error.
std::string detailed(const Result<void>& result) {
  return result ? "success" : result.error().detailed();
}

TEST(ConvertFile, KeepsLineEndsAndByteOrderMarks) {
  {
    Conversion c;
    // Each Cyrillic letter grows from one byte to two, CF becoming U+041F and then D0 9F, while CR
    // and LF stay single bytes: 10 bytes in, 16 out.
    ASSERT_EQ(detailed(c.run("\xCF\xF0\xE8\r\n\xE2\xE5\xF2\r\n", "cp1251", "utf8")), "success");
    EXPECT_EQ(c.output(), "\xD0\x9F\xD1\x80\xD0\xB8\r\n\xD0\xB2\xD0\xB5\xD1\x82\r\n");
  }
  {
    Conversion c;
    // The literal is split because "\xBFA" would be read as one hex escape. The mark EF BB BF is
    // U+FEFF, written FF FE in little-endian order.
    ASSERT_EQ(detailed(c.run("\xEF\xBB\xBF" "A\r\n", "utf-8", "utf-16le")), "success");
    EXPECT_EQ(c.output(), "\xFF\xFE" "A\0\r\0\n\0"s);
  }
  {
    Conversion c;
    ASSERT_EQ(detailed(c.run("\xEF\xBB\xBF" "A", "utf-8", "utf-8")), "success");
    EXPECT_EQ(c.output(), "\xEF\xBB\xBF" "A");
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
  // The mark decodes well, but windows-1251 has no byte for U+FEFF, so the first case fails in
  // encoding. The third holds both faults. The last uses a label of the replacement encoding,
  // whose decoder refuses any input that is not empty.
  const Case cases[] = {
      {"\xEF\xBB\xBF" "abc", "utf-8", "windows-1251", encode_error},
      {"abc\xD0", "utf-8", "windows-1251", decode_error},  // cut in the middle of a character
      {"\xEF\xBB\xBF" "abc\xD0", "utf-8", "windows-1251", decode_error},  // decoding wins
      {"a", "iso-2022-kr", "utf-8", decode_error},
  };
  // Each case runs twice: over an existing `tmp`, which must keep its text, and without one, which
  // must not appear.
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
    // The earlier text is longer than the new one, so a file opened without truncation would show
    // its tail.
    ASSERT_EQ(detailed(c.run("ab", "utf-8", "utf-8", "a much longer earlier result")), "success");
    EXPECT_EQ(c.output(), "ab");
  }
  {
    Conversion c;
    c.dir.write("in.txt", "\xCF\xF0\xE8");
    // Source and `tmp` are the same file, which works because the source is read whole before it
    // is truncated. Three bytes become six: CF is U+041F, stored as 1F 04.
    File same{(c.dir / "in.txt").string(), "/srv/in.txt", (c.dir / "in.txt").string()};
    ASSERT_EQ(detailed(convert_file(same, encoding("cp1251"), encoding("utf-16le"))), "success");
    EXPECT_EQ(c.dir.read("in.txt"), "\x1F\x04\x40\x04\x38\x04");
  }
  // Empty input succeeds even with the replacement decoder, and still truncates `tmp`; no
  // byte-order mark is written.
  for (const char* from : {"utf-8", "iso-2022-kr", "utf-16le", "iso-2022-jp"}) {
    Conversion c;
    ASSERT_EQ(detailed(c.run("", from, "utf-16be", "old")), "success") << from;
    EXPECT_EQ(c.output(), "");
  }
}

// The codes are Linux errno values: 2 is ENOENT, 21 EISDIR and 28 ENOSPC.
TEST(ConvertFile, SystemErrors) {
  {
    Conversion c;
    File missing{(c.dir / "missing.txt").string(), "/srv/x", (c.dir / "out.txt").string()};
    EXPECT_EQ(detailed(convert_file(missing, encoding("utf-8"), encoding("utf-8"))),
              "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
    EXPECT_FALSE(c.output_exists());
  }
  {
    Conversion c;
    File folder{c.dir.path().string(), "/srv/x", (c.dir / "out.txt").string()};
    EXPECT_EQ(detailed(convert_file(folder, encoding("utf-8"), encoding("utf-8"))),
              "Os { code: 21, kind: Other, message: \"Is a directory\" }");
  }
  {
    Conversion c;
    c.dir.write("in.txt", "abc");
    // The source is readable and the folder "no" is never made, so the error comes from creating
    // `tmp`.
    File no_folder{(c.dir / "in.txt").string(), "/srv/x", (c.dir / "no" / "out.txt").string()};
    EXPECT_EQ(detailed(convert_file(no_folder, encoding("utf-8"), encoding("utf-8"))),
              "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  }
  {
    Conversion c;
    c.dir.write("in.txt", "abc");
    // On Linux /dev/full opens normally but fails writes with ENOSPC, which reaches the write step
    // rather than the creation.
    File full{(c.dir / "in.txt").string(), "/srv/x", "/dev/full"};
    EXPECT_EQ(detailed(convert_file(full, encoding("utf-8"), encoding("utf-8"))),
              "Os { code: 28, kind: Other, message: \"No space left on device\" }");
  }
}

TEST(ConvertFile, PathWithZeroByte) {
  const std::string nul_error =
      "Custom { kind: InvalidInput, error: Text(\"file name contained an unexpected NUL byte\") }";
  Conversion c;
  c.dir.write("in.txt", "abc");
  const std::string in = (c.dir / "in.txt").string();
  const std::string out = (c.dir / "out.txt").string();
  // Cut at the zero byte, this path would name the existing in.txt and the conversion would
  // succeed.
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
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  // FF never occurs in UTF-8, so decoding fails before the bad `tmp` path is checked.
  c.dir.write("in.txt", "\xFF");
  EXPECT_EQ(detailed(convert_file(File{in, "/srv/x", out + "\0x"s}, encoding("utf-8"),
                                  encoding("utf-8"))),
            "Message { text: \"Failed to decode input file\" }");
}

}  // namespace
}  // namespace encship
