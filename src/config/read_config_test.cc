/*
 * Feeds configuration text held in memory to parse_config and compares the resulting records, or
 * the resulting error, with fixed expectations. Failing inputs go through error_of, and many of
 * them are the example text with one line swapped by example_with, so a row shows only what
 * differs from a valid file. Syntax and repeated-table errors are expected to carry a line and
 * column counted from 0, while mapping and encoding errors carry a message and no line. Two
 * helpers are also called directly: check_utf8 on valid text and float_text on doubles. The shared
 * text is constant, so the tests do not depend on the order they run in.
 */
#include "config/read_config.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "config/config_map.h"
#include "config/config_text.h"

namespace encship {
namespace {

// The complete example file; lines are counted from 0 below.
const std::string kExample = R"([upload]
host = "192.0.2.10"
port = 22
user = "deploy"
password = "secret"
runafterupload = "sh /srv/in/import.sh"
debug = true

[encodings]
from = "windows-1251"
to = "utf-8"

[[file]]
source = 'C:\data\report.txt'
uploadpath = "/srv/in/report.txt"
tmp = 'C:\data\report.tmp'
)";

// The example with line `index` (from 0) replaced by `text` (which may
// hold several lines, or none).
std::string example_with(std::size_t index, const std::string& text) {
  // Copies the example line by line, newlines included, and swaps one line on the way. An index of
  // 16 or more matches no line and returns the example unchanged.
  std::string out;
  std::size_t start = 0;
  for (std::size_t line = 0; start < kExample.size(); ++line) {
    // The end lies just past the newline, so each piece keeps its own. The example must therefore
    // end in a newline: without one, find would give npos, adding 1 would wrap to 0, and the loop
    // would start over without end.
    std::size_t end = kExample.find('\n', start) + 1;
    if (line == index) {
      // An empty replacement drops the line altogether instead of leaving a blank one, so later
      // lines move up by one. A replacement of two lines moves them down by one, which matters to
      // rows that expect a line number.
      out += text.empty() ? "" : text + "\n";
    } else {
      out += kExample.substr(start, end - start);
    }
    start = end;
  }
  return out;
}

// Parses text that must fail and hands back its error. If the text parses after all, the check
// fails but the test goes on with a default ConfigError, because calling error() on an expected
// that holds a value is undefined.
ConfigError error_of(const std::string& text) {
  auto config = parse_config(text);
  EXPECT_FALSE(config) << text;
  return config ? ConfigError{} : config.error();
}

using Path = std::vector<std::string>;

// One failing input with the full error expected for it. Fields that do not apply keep their empty
// values and are compared too, so an error that gains a stray line, message or path also fails.
struct TypicalError {
  // Counts from 1 and serves only as the label in failure output; the array index is one less.
  int row;
  std::string text;
  ConfigCondition condition;
  // Counted from 0 like the example's lines; nullopt for errors that come without a position.
  std::optional<std::size_t> line;
  std::size_t column;
  std::string message;
  // The keys from the root down to the failure; empty when the failure belongs to the root or is a
  // plain syntax error.
  Path key_path;
};

// Covers the kinds of failure a user is likely to cause. The same wrong port is reported at
// upload, port under a [upload] header in row 3, but only at upload for the inline table in row 7.
TEST(ReadConfig, TypicalErrors) {
  // Leaves out tmp on purpose: appended to the example, it makes the second record of the file
  // array incomplete, which row 9 expects.
  const std::string second_file = "[[file]]\nsource = \"a\"\nuploadpath = \"b\"\n";
  // Columns point at the offending character. In row 16 the text source = "C:\data has its quote
  // at 9 and its backslash at 12, so the error stands at 13, on the d. In row 17 the text ends
  // after port =, and column 6 is the length of that last line.
  const TypicalError rows[] = {
      {1,
       "[encodings]\nfrom = \"a\"\nto = \"b\"\nfile = []\n",
       ConfigCondition::Message,
       std::nullopt,
       0,
       "missing field `upload`",
       {}},
      {2,
       example_with(1, ""),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "missing field `host`",
       {"upload"}},
      {3,
       example_with(2, "port = \"22\""),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid type: string \"22\", expected u16",
       {"upload", "port"}},
      {4,
       example_with(2, "port = 70000"),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid value: integer `70000`, expected u16",
       {"upload", "port"}},
      {5,
       example_with(2, "port = -1"),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid value: integer `-1`, expected u16",
       {"upload", "port"}},
      {6,
       example_with(2, "port = 22.0"),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid type: floating point `22`, expected u16",
       {"upload", "port"}},
      {7,
       "upload = { host = \"h\", port = \"22\", user = \"u\", password = \"p\" }\n" +
           example_with(0, "[ignored]"),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid type: string \"22\", expected u16",
       {"upload"}},
      {8,
       example_with(3, "host = \"again\""),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "duplicate field `host`",
       {"upload"}},
      {9,
       kExample + second_file,
       ConfigCondition::Message,
       std::nullopt,
       0,
       "missing field `tmp`",
       {"file"}},
      {10,
       example_with(13, "source = 5"),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid type: integer `5`, expected a string",
       {"file", "source"}},
      {11,
       example_with(12, "[file]"),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid type: map, expected a sequence",
       {"file"}},
      {12,
       "encodings = [\"cp1251\"]\n" + example_with(8, "[ignored]"),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid length 1, expected struct Encodings with 2 elements",
       {"encodings"}},
      {13,
       "file = [[\"s\", \"u\", \"t\", \"x\"]]\n" + example_with(12, "[ignored]"),
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid length 4, expected 3 elements in sequence",
       {"file"}},
      {14,
       "a = \"\xff\"\n",
       ConfigCondition::Message,
       std::nullopt,
       0,
       "invalid utf-8 sequence of 1 bytes from index 5",
       {}},
      {15,
       example_with(8, "[upload]\n[encodings]"),
       ConfigCondition::RepeatedTable,
       8,
       0,
       "",
       {"upload"}},
      {16,
       example_with(13, R"(source = "C:\data\report.txt")"),
       ConfigCondition::InvalidEscape,
       13,
       13,
       "",
       {}},
      {17, "[upload]\nhost = \"h\"\nport =", ConfigCondition::UnexpectedEnd, 2, 6, "", {}},
  };
  for (const auto& row : rows) {
    // Adds the row number to failures reported inside this pass of the loop, since the checks
    // below do not print the text that was parsed.
    SCOPED_TRACE("row " + std::to_string(row.row));
    ConfigError error = error_of(row.text);
    EXPECT_EQ(error.condition, row.condition);
    EXPECT_EQ(error.line, row.line);
    EXPECT_EQ(error.column, row.column);
    EXPECT_EQ(error.message, row.message);
    EXPECT_EQ(error.key_path, row.key_path);
  }
  // Index 14 is row 15, the repeated [upload] header, and index 15 is row 16, the bad escape.
  // Inserting a row before them shifts both indexes, and these checks would then look at other
  // errors.
  EXPECT_EQ(error_of(rows[14].text).table, "upload");
  EXPECT_EQ(error_of(rows[15].text).character, U'd');
}

// A syntax error inside a secret's value (or the rest of its line) keeps
// its condition, line and column, but the character or number it names is
// part of the secret and shows as ***; elsewhere it shows as always.
TEST(ReadConfig, SyntaxErrorsInSecretsDoNotQuoteThem) {
  // The expected condition is text rather than the enum value, because the point here is how the
  // character or number is shown: as *** or as itself.
  struct Case {
    std::string text;
    std::string condition;  // as the structured form shows it
    std::size_t line;
    std::size_t column;
  };
  const std::string inline_upload = "upload = { host = \"h\", port = 1, user = \"u\", ";
  // The rows vary what makes a value secret: the key itself, an array or multi-line string below
  // it, a dotted key, an inline table, or a header that names the key. In the row with "pa"\ss the
  // string has already closed, yet the rest of the line still counts as secret.
  const Case cases[] = {
      {example_with(4, R"(password = "se\qret")"), "InvalidEscape(***)", 4, 15},
      {example_with(4, R"(password = "\uD8A7")"), "InvalidEscapeValue(***)", 4, 13},
      {example_with(4, R"(password = "se\u00zz")"), "InvalidHexEscape(***)", 4, 18},
      {example_with(4, "password = \"se\x01cret\""), "InvalidCharInString(***)", 4, 14},
      {example_with(4, R"(password = """se\qret""")"), "InvalidEscape(***)", 4, 17},
      {example_with(4, R"(password = ["se\qret"])"), "InvalidEscape(***)", 4, 16},
      {example_with(4, R"(password = "pa"\ss")"), "UnexpectedCharacter(***)", 4, 15},
      {example_with(4, R"(passphrase = "se\qret")"), "InvalidEscape(***)", 4, 17},
      {inline_upload + R"(password = "se\qret" })", "InvalidEscape(***)", 0, 60},
      {inline_upload + R"(password = "pa"\ss" })", "UnexpectedCharacter(***)", 0, 60},
      {R"(upload.password = "se\qret")", "InvalidEscape(***)", 0, 22},
      {"[upload.password]\nx = \"se\\qret\"", "InvalidEscape(***)", 1, 8},
      // Not secrets: the keys before and after one, and other tables.
      {example_with(3, R"(user = "de\qploy")"), "InvalidEscape('q')", 3, 11},
      {example_with(4, "password = \"p\"\nuser2 = \"\\q\""), "InvalidEscape('q')", 5, 10},
      {inline_upload + R"(password = "p", x = "\q" })", "InvalidEscape('q')", 0, 67},
      {"[upload.password]\nx = 1\n[other]\ny = \"\\q\"", "InvalidEscape('q')", 3, 6},
  };
  for (const Case& k : cases) {
    ConfigError error = error_of(k.text);
    // Comparing the whole printed form also proves that the message and the key path stay empty,
    // so the secret cannot show up through another field.
    EXPECT_EQ(structured_form(error),
              "ConfigError { condition: " + k.condition + ", line: Some(" + std::to_string(k.line) +
                  "), column: " + std::to_string(k.column) + ", message: \"\", key_path: [] }")
        << k.text;
    // Hiding the value in the printed form is not enough: a secret error must not hold it either,
    // so both fields have to be zero. Other errors keep their character, such as the q in the rows
    // that are not secret.
    if (error.secret) {
      EXPECT_EQ(error.character, U'\0') << k.text;
      EXPECT_EQ(error.number, 0u) << k.text;
    }
  }
}

TEST(ReadConfig, ExampleFileGivesEveryField) {
  auto config = parse_config(kExample);
  // Stops the test here on failure, because the lines below read through config, which is
  // undefined when it holds an error. The streamed error tells why the parse failed.
  ASSERT_TRUE(config) << structured_form(config.error());
  const Server& server = config->upload;
  EXPECT_EQ(server.host, "192.0.2.10");
  EXPECT_EQ(server.port, 22);
  EXPECT_EQ(server.user, "deploy");
  EXPECT_EQ(server.password, "secret");
  // The example has no serverkey, so the field must be absent, which is distinct from the empty
  // string that serverkey = "" gives.
  EXPECT_EQ(server.serverkey, std::nullopt);
  EXPECT_EQ(server.runafterupload, "sh /srv/in/import.sh");
  EXPECT_EQ(server.debug, true);
  EXPECT_EQ(config->encodings.from, "windows-1251");
  EXPECT_EQ(config->encodings.to, "utf-8");
  ASSERT_EQ(config->file.size(), 1u);
  // The example puts its Windows paths in single quotes, where TOML takes backslashes literally.
  // In double quotes the same path would be an invalid escape.
  EXPECT_EQ(config->file[0].source, R"(C:\data\report.txt)");
  EXPECT_EQ(config->file[0].uploadpath, "/srv/in/report.txt");
  EXPECT_EQ(config->file[0].tmp, R"(C:\data\report.tmp)");
}

// The optional keys for other ways of delivery and login: read when given,
// absent otherwise, and a key login needs no password.
TEST(ReadConfig, DeliveryAndLoginKeys) {
  auto plain = parse_config(kExample);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->upload.protocol, std::nullopt);
  EXPECT_EQ(plain->upload.privatekey, std::nullopt);
  EXPECT_EQ(plain->upload.passphrase, std::nullopt);

  // Three lines take the place of the password line, so this file has a key and no password at
  // all. The same file without the privatekey line would fail with a missing password.
  auto keyed = parse_config(example_with(
      4, "privatekey = 'C:\\keys\\id_ed25519'\npassphrase = \"p w\"\nprotocol = \"sftp\""));
  ASSERT_TRUE(keyed) << structured_form(keyed.error());
  EXPECT_EQ(keyed->upload.password, std::nullopt);
  EXPECT_EQ(keyed->upload.privatekey, "C:\\keys\\id_ed25519");
  EXPECT_EQ(keyed->upload.passphrase, "p w");
  EXPECT_EQ(keyed->upload.protocol, Protocol::Sftp);

  // Replaces the debug line instead, so the password stays. A key and a password may stand
  // together, and both are kept; debug becomes absent rather than false.
  auto both = parse_config(example_with(6, "protocol = 'scp'\nprivatekey = \"k\""));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->upload.password, "secret");
  EXPECT_EQ(both->upload.protocol, Protocol::Scp);
  EXPECT_EQ(both->upload.debug, std::nullopt);
}

// `timeout`: whole seconds, from one second to a day; absent otherwise.
TEST(ReadConfig, TimeoutKey) {
  auto plain = parse_config(kExample);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->upload.timeout, std::nullopt);
  // Both ends of the range, 1 and 86400, are included here; MappingMessages holds the values just
  // outside it, 0 and 86401.
  for (const std::uint32_t seconds : {1u, 60u, 600u, 86400u}) {
    auto set = parse_config(example_with(6, "timeout = " + std::to_string(seconds)));
    ASSERT_TRUE(set) << structured_form(set.error());
    EXPECT_EQ(set->upload.timeout, seconds);
  }
  // TOML's hexadecimal integers count as ordinary ones: 0x78 is 7 * 16 + 8 = 120.
  auto hex = parse_config(example_with(6, "timeout = 0x78"));
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->upload.timeout, 120u);
}

// The example shipped in this system's release archive, as it is packed,
// reads as it says.
TEST(ReadConfig, ShippedExampleReads) {
  // The path is a macro that the build has to define. The file is passed on as raw bytes, so its
  // line endings and any byte-order mark go through the same preparation as a user's file.
  auto config = parse_config(testing::read_file(ENCSHIP_EXAMPLE_CONFIG));
  ASSERT_TRUE(config) << structured_form(config.error());
  EXPECT_EQ(config->upload.host, "192.0.2.10");
  EXPECT_EQ(config->upload.serverkey, std::nullopt);
  EXPECT_EQ(config->encodings.from, "windows-1251");
  ASSERT_EQ(config->file.size(), 1u);
#ifdef _WIN32
  EXPECT_EQ(config->file[0].source, R"(C:\data\report.txt)");
  EXPECT_EQ(config->file[0].tmp, R"(C:\data\report.tmp)");
#else
  EXPECT_EQ(config->file[0].source, "/srv/data/report.txt");
  EXPECT_EQ(config->file[0].tmp, "/srv/data/report.tmp");
#endif
  EXPECT_EQ(config->file[0].uploadpath, "/srv/in/report.txt");
}

// The same records can be written as header tables, inline tables, or dotted keys with value
// arrays. In a value array the position decides the field: from, to for encodings, and source,
// uploadpath, tmp for a file.
TEST(ReadConfig, RecordsInEveryShapeReadAlike) {
  const std::string shapes[] = {
      // header tables
      "[upload]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\n"
      "[encodings]\nfrom = \"f\"\nto = \"t\"\n"
      "[[file]]\nsource = \"s1\"\nuploadpath = \"u1\"\ntmp = \"t1\"\n"
      "[[file]]\nsource = \"s2\"\nuploadpath = \"u2\"\ntmp = \"t2\"\n",
      // inline tables
      "upload = { host = \"h\", port = 1, user = \"u\", password = \"p\" }\n"
      "encodings = { from = \"f\", to = \"t\" }\n"
      "file = [{ source = \"s1\", uploadpath = \"u1\", tmp = \"t1\" },\n"
      "        { source = \"s2\", uploadpath = \"u2\", tmp = \"t2\" }]\n",
      // dotted keys, value arrays
      "upload.host = \"h\"\nupload.port = 1\nupload.user = \"u\"\nupload.password = \"p\"\n"
      "encodings = [\"f\", \"t\"]\n"
      "file = [[\"s1\", \"u1\", \"t1\"], [\"s2\", \"u2\", \"t2\"]]\n",
  };
  for (const auto& text : shapes) {
    auto config = parse_config(text);
    ASSERT_TRUE(config) << text << structured_form(config.error());
    EXPECT_EQ(config->upload.host, "h");
    EXPECT_EQ(config->upload.port, 1);
    EXPECT_EQ(config->upload.serverkey, std::nullopt);
    EXPECT_EQ(config->upload.runafterupload, std::nullopt);
    EXPECT_EQ(config->upload.debug, std::nullopt);
    EXPECT_EQ(config->encodings.from, "f");
    EXPECT_EQ(config->encodings.to, "t");
    // Must hold before the second record is read below, since indexing past the end of a vector is
    // undefined.
    ASSERT_EQ(config->file.size(), 2u) << text;
    EXPECT_EQ(config->file[0].source, "s1");
    EXPECT_EQ(config->file[1].tmp, "t2");
  }
}

// Keys are matched by exact case, so [Upload] and Host are unknown names and their wrongly typed
// values do no harm. The debug and file keys stand before the first header because after it they
// would belong to that table.
TEST(ReadConfig, AcceptedVariations) {
  // Unknown keys and tables are read past; optional keys may be empty.
  auto config = parse_config(
      "debug = true\nfile = []\n"
      "[Upload]\nhost = 1\n"
      "[upload]\nHost = 1\nhost = \"h\"\nport = 65535\nuser = \"\"\npassword = \"\"\n"
      "serverkey = \"\"\ndebug = false\nextra = { a = [1, 2] }\n"
      "[upload.more]\nx = 1\n"
      "[encodings]\nfrom = '''f'''\nto = \"\"\"\nt\"\"\"\n");
  ASSERT_TRUE(config) << structured_form(config.error());
  // The largest port that fits in 16 bits; 65536 is refused in MappingMessages.
  EXPECT_EQ(config->upload.port, 65535);
  EXPECT_EQ(config->upload.serverkey, "");
  EXPECT_EQ(config->upload.debug, false);
  EXPECT_EQ(config->encodings.from, "f");
  // TOML drops a newline that directly follows the opening triple quotes, so the value is t and
  // not a newline followed by t.
  EXPECT_EQ(config->encodings.to, "t");
  EXPECT_TRUE(config->file.empty());

  // Zero passes: the mapping checks only that the number fits the port's type.
  EXPECT_EQ(parse_config(example_with(2, "port = 0"))->upload.port, 0);
  // Hexadecimal 0x16 is 1 * 16 + 6 = 22, and in the next line the underscore is merely a digit
  // separator.
  EXPECT_EQ(parse_config(example_with(2, "port = 0x16"))->upload.port, 22);
  EXPECT_EQ(parse_config(example_with(2, "port = 2_2"))->upload.port, 22);
}

// A failure met while values are put into the records. It has no line or column field, because the
// test expects all of these errors to come without a position and the key path to tell where they
// belong.
struct MappingCase {
  std::string text;
  std::string message;
  Path key_path;
};

// Fixes the exact wording of the mapping errors, so changing a message means changing its row
// here.
TEST(ReadConfig, MappingMessages) {
  // Elements of a value array are checked in order before their number is: [1, 2, 3] for encodings
  // complains about the integer 1, not about three elements. Likewise a port of "22" followed by a
  // second port reports the wrong type, since the first value fails before the duplicate is
  // reached. A table given twice, inline and by header, is a duplicate at the root, so its path is
  // empty.
  const MappingCase cases[] = {
      {"", "missing field `upload`", {}},
      {"# only a comment\n", "missing field `upload`", {}},
      {example_with(2, "port = 65536"),
       "invalid value: integer `65536`, expected u16",
       {"upload", "port"}},
      {example_with(6, "debug = \"true\""),
       "invalid type: string \"true\", expected a boolean",
       {"upload", "debug"}},
      {example_with(6, "debug = 1"),
       "invalid type: integer `1`, expected a boolean",
       {"upload", "debug"}},
      {example_with(1, "host = true"),
       "invalid type: boolean `true`, expected a string",
       {"upload", "host"}},
      {example_with(1, "host = nan"),
       "invalid type: floating point `NaN`, expected a string",
       {"upload", "host"}},
      {example_with(1, "host = -inf"),
       "invalid type: floating point `-inf`, expected a string",
       {"upload", "host"}},
      {example_with(2, "port = 1e300"),
       "invalid type: floating point `1" + std::string(300, '0') + "`, expected u16",
       {"upload", "port"}},
      {example_with(2, "port = -0.5"),
       "invalid type: floating point `-0.5`, expected u16",
       {"upload", "port"}},
      {example_with(1, "host = [\"a\"]"),
       "invalid type: sequence, expected a string",
       {"upload", "host"}},
      {example_with(1, "host = {}"), "invalid type: map, expected a string", {"upload", "host"}},
      {example_with(1, "host = 1979-05-27"),
       "invalid type: map, expected a string",
       {"upload", "host"}},
      {example_with(4, "password = 'C:\\x'\nserverkey = 5"),
       "invalid type: integer `5`, expected a string",
       {"upload", "serverkey"}},
      // A value given in a table below the record's table.
      {example_with(1, "host.name = \"h\""),
       "invalid type: map, expected a string",
       {"upload", "host"}},
      // The path stops at the key that holds an inline table or dotted keys.
      {"upload.host = \"h\"\nupload.port = \"22\"\n",
       "invalid type: string \"22\", expected u16",
       {"upload"}},
      {"upload = 5\n", "invalid type: integer `5`, expected struct Server", {"upload"}},
      {"upload = \"x\"\n", "invalid type: string \"x\", expected struct Server", {"upload"}},
      // A date-time where a record stands lacks every field.
      {"upload = 1979-05-27T07:32:00Z\n", "missing field `host`", {"upload"}},
      {"encodings = 07:32:00\n" + example_with(8, "[ignored]"),
       "missing field `from`",
       {"encodings"}},
      {example_with(13, "") + "[[file]]\n", "missing field `source`", {"file"}},
      {"file = [1979-05-27]\n" + example_with(12, "[ignored]"), "missing field `source`", {"file"}},
      {"file = 1979-05-27\n" + example_with(12, "[ignored]"),
       "invalid type: map, expected a sequence",
       {"file"}},
      {"file = [\"a\"]\n" + example_with(12, "[ignored]"),
       "invalid type: string \"a\", expected struct File",
       {"file"}},
      {"file = \"a\"\n" + example_with(12, "[ignored]"),
       "invalid type: string \"a\", expected a sequence",
       {"file"}},
      // Value arrays: too few, too many, wrong element types.
      {"encodings = []\n" + example_with(8, "[ignored]"),
       "invalid length 0, expected struct Encodings with 2 elements",
       {"encodings"}},
      {"encodings = [\"a\", \"b\", \"c\"]\n" + example_with(8, "[ignored]"),
       "invalid length 3, expected 2 elements in sequence",
       {"encodings"}},
      {"encodings = [1, 2, 3]\n" + example_with(8, "[ignored]"),
       "invalid type: integer `1`, expected a string",
       {"encodings"}},
      {"upload = [\"h\"]\n",
       "invalid length 1, expected struct Server with 7 elements",
       {"upload"}},
      {"upload = [\"h\", \"22\"]\n", "invalid type: string \"22\", expected u16", {"upload"}},
      {"upload = [[\"h\"]]\n", "invalid type: sequence, expected a string", {"upload"}},
      // Repeated fields, wherever the record comes from.
      {"upload = { host = \"a\", host = \"b\" }\n", "duplicate field `host`", {"upload"}},
      {example_with(10, "from = \"x\""), "duplicate field `from`", {"encodings"}},
      {"upload = { host = \"h\", port = 1, user = \"u\", password = \"p\" }\n" + kExample,
       "duplicate field `upload`",
       {}},
      {"upload.host = \"h\"\nupload.port = 1\nupload.user = \"u\"\nupload.password = \"p\"\n" +
           kExample,
       "duplicate field `upload`",
       {}},
      {"file = []\n" + kExample, "duplicate field `file`", {}},
      {example_with(14, "uploadpath = \"a\"\nuploadpath = \"b\""),
       "duplicate field `uploadpath`",
       {"file"}},
      // Without a key the password is required, word for word as before.
      {example_with(4, ""), "missing field `password`", {"upload"}},
      {example_with(4, "passphrase = \"p\""), "missing field `password`", {"upload"}},
      {example_with(4, "protocol = \"sftp\""), "missing field `password`", {"upload"}},
      {example_with(6, "protocol = \"ftp\""),
       "invalid value: string \"ftp\", expected \"scp\" or \"sftp\"",
       {"upload", "protocol"}},
      {example_with(6, "protocol = \"SFTP\""),
       "invalid value: string \"SFTP\", expected \"scp\" or \"sftp\"",
       {"upload", "protocol"}},
      {example_with(6, "protocol = 2"),
       "invalid type: integer `2`, expected a string",
       {"upload", "protocol"}},
      {example_with(6, "privatekey = true"),
       "invalid type: boolean `true`, expected a string",
       {"upload", "privatekey"}},
      {example_with(6, "timeout = 0"),
       "invalid value: integer `0`, expected seconds from 1 to 86400",
       {"upload", "timeout"}},
      {example_with(6, "timeout = -5"),
       "invalid value: integer `-5`, expected seconds from 1 to 86400",
       {"upload", "timeout"}},
      {example_with(6, "timeout = 86401"),
       "invalid value: integer `86401`, expected seconds from 1 to 86400",
       {"upload", "timeout"}},
      {example_with(6, "timeout = \"90\""),
       "invalid type: string \"90\", expected seconds",
       {"upload", "timeout"}},
      {example_with(6, "timeout = 1.5"),
       "invalid type: floating point `1.5`, expected seconds",
       {"upload", "timeout"}},
      {example_with(6, "timeout = 60\ntimeout = 90"), "duplicate field `timeout`", {"upload"}},
      // The passphrase is a secret like the password, even when mistyped.
      {example_with(6, "passphrase = 12345"),
       "invalid type: integer `***`, expected a string",
       {"upload", "passphrase"}},
      {example_with(6, "passphrase = \"a\"\npassphrase = \"b\""),
       "duplicate field `passphrase`",
       {"upload"}},
      // The first failure in document order wins.
      {example_with(2, "port = \"22\"\nport = 1"),
       "invalid type: string \"22\", expected u16",
       {"upload", "port"}},
      {example_with(1, "host = 1\nport = \"22\""),
       "invalid type: integer `1`, expected a string",
       {"upload", "host"}},
  };
  // These are plain checks, so one wrong message does not keep the later rows from running; the
  // streamed text identifies the row.
  for (const auto& c : cases) {
    ConfigError error = error_of(c.text);
    EXPECT_EQ(error.condition, ConfigCondition::Message) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.key_path, c.key_path) << c.text;
    EXPECT_EQ(error.line, std::nullopt);
    EXPECT_EQ(error.column, 0u);
  }
}

// Covers a header given twice and a name used both as a table and as an array of tables, in either
// order. Having only [upload.x] is enough to make upload a table, so [[upload]] after it fails
// too.
TEST(ReadConfig, TableConditionsCarryThePathOfTheirTable) {
  struct Case {
    std::string text;
    ConfigCondition condition;
    std::size_t line;
    Path key_path;
  };
  const Case cases[] = {
      {kExample + "[other.sub]\n[other.sub]\n",
       ConfigCondition::RepeatedTable,
       17,
       {"other", "sub"}},
      {kExample + "  [file]\n", ConfigCondition::TableRedefinedAsArray, 16, {"file"}},
      {"[upload]\n[[upload]]\n", ConfigCondition::TableRedefinedAsArray, 1, {"upload"}},
      {"[upload.x]\n[[upload]]\n", ConfigCondition::TableRedefinedAsArray, 1, {"upload"}},
  };
  for (const auto& c : cases) {
    ConfigError error = error_of(c.text);
    EXPECT_EQ(error.condition, c.condition) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.key_path, c.key_path) << c.text;
  }
  // The two leading spaces count, so the column is that of the opening bracket.
  EXPECT_EQ(error_of(kExample + "  [file]\n").column, 2u);
  // The table name is the dotted text of the header, whereas the key path holds the same name
  // split into its keys.
  EXPECT_EQ(error_of(kExample + "[other.sub]\n[other.sub]\n").table, "other.sub");

  // A mapping failure before the repeated header in the same table comes first.
  ConfigError first = error_of(example_with(2, "port = \"22\"") + "[upload]\n");
  EXPECT_EQ(first.message, "invalid type: string \"22\", expected u16");
}

TEST(ReadConfig, CarriageReturnsAndByteOrderMarkReadLikePlainText) {
  std::string crlf;
  // Puts a carriage return before each newline, which gives the line endings of a file saved on
  // Windows.
  for (char c : kExample) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto plain = parse_config(kExample);
  // The three bytes in front are the UTF-8 byte-order mark. Left in the text, they would stand
  // before the first header.
  auto windows = parse_config("\xEF\xBB\xBF" + crlf);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(windows) << structured_form(windows.error());
  EXPECT_EQ(windows->upload.runafterupload, plain->upload.runafterupload);
  EXPECT_EQ(windows->file[0].tmp, plain->file[0].tmp);

  // Removed wherever they stand, strings included; positions count the
  // shortened text.
  auto inside = parse_config(example_with(5, "runafterupload = \"\"\"a\r\nb\rc\"\"\""));
  ASSERT_TRUE(inside);
  // The pair \r\n shrinks to \n, and the lone \r between b and c disappears without a replacement,
  // which joins the two letters.
  EXPECT_EQ(inside->upload.runafterupload, "a\nbc");
  // Once the three carriage returns are gone, the first line takes indexes 0 to 5, b is at 6, the
  // quote at 10 and the bad byte at 11. Counted in the bytes as given, it would be 14.
  ConfigError late = error_of("a = 1\r\r\r\nb = \"\xff\"");
  EXPECT_EQ(late.message, "invalid utf-8 sequence of 1 bytes from index 11");
  ConfigError escape = error_of("\r\n\r\nx = \"\\d\"");
  EXPECT_EQ(escape.line, 2u);
  EXPECT_EQ(escape.column, 6u);
}

// Turns success and failure alike into text, so two parses can be compared without knowing
// beforehand which of them fail.
std::string outcome(const std::expected<Config, ConfigError>& config) {
  return config ? expanded_form(*config) : structured_form(config.error());
}

// Every file reads the same saved as UTF-16, either way round, as saved as
// UTF-8: the same records, or the same error at the same line and column
// (columns count the bytes of the UTF-8 text).
TEST(ReadConfig, Utf16FilesReadLikeUtf8) {
  std::string crlf;
  for (char c : kExample) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The clef lies beyond U+FFFF and takes a surrogate pair in UTF-16 and four bytes in UTF-8,
  // while a Cyrillic letter takes two bytes in either. The last row has the bytes of a byte-order
  // mark inside a string, where they are content and have to survive the round trip.
  const std::string texts[] = {
      kExample,
      crlf,
      example_with(13, "source = 'C:\\данные\\отчёт 𝄞.txt'"),
      example_with(13, "source = \"C:\\данные\\report.txt\""),  // invalid escape, after Cyrillic
      example_with(2, "port = \"22\""),
      example_with(8, "[upload]\n[encodings]"),
      "[upload]\nhost = \"отчёт\"\nport =",
      "a = \"\xEF\xBB\xBF\"\nb = ! # 𝄞",
  };
  for (const std::string& text : texts) {
    // The UTF-8 parse itself supplies the expected result. This test therefore proves only that
    // the encodings agree; whether the result is right is left to the other tests.
    const std::string expected = outcome(parse_config(text));
    EXPECT_EQ(outcome(parse_config(testing::utf16_with_bom(text, false))), expected) << text;
    EXPECT_EQ(outcome(parse_config(testing::utf16_with_bom(text, true))), expected) << text;
  }
  // The mark itself is no text: the first line's columns start after it.
  EXPECT_EQ(error_of(testing::utf16_with_bom("a = !", false)).column, 4u);
}

TEST(ReadConfig, BrokenUtf16IsToldByItsByteIndex) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string message;
  };
  // The s suffix keeps the zero bytes, at the first of which a plain literal would end. The pieces
  // are split because a hexadecimal escape takes in every hex digit after it, so \xFE directly
  // followed by a would be read as one number. Indexes count the two bytes of the mark: after it
  // and one letter, the broken unit is at 4. A lone surrogate followed by more text is invalid,
  // while a high surrogate or half a unit at the end is incomplete.
  const Case cases[] = {
      {"\xFF\xFE"
       "a\0"
       "\x00\xDC"s,
       "invalid utf-16 sequence of 2 bytes from index 4"},
      {"\xFE\xFF"
       "\0a"
       "\xD8\x00"
       "\0b"s,
       "invalid utf-16 sequence of 2 bytes from index 4"},
      {"\xFF\xFE"
       "a\0"
       "\x00\xD8"s,
       "incomplete utf-16 byte sequence from index 4"},
      {"\xFF\xFE"
       "a\0"
       "b"s,
       "incomplete utf-16 byte sequence from index 4"},
      {"\xFE\xFF"
       "\xD8\x3D"
       "\xDE"s,
       "incomplete utf-16 byte sequence from index 2"},
  };
  for (const Case& c : cases) {
    ConfigError error = error_of(c.bytes);
    EXPECT_EQ(error.condition, ConfigCondition::Message);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, std::nullopt);
    EXPECT_TRUE(error.key_path.empty());
  }
}

TEST(ReadConfig, Utf8Messages) {
  // The byte count is the length of the part that was still well formed: e2 82 followed by 28
  // gives 2, but e2 followed directly by 28 gives 1. For ed a0 it is 1, since a0 may not follow
  // ed, and f4 90 would lie above U+10FFFF. Text that ends in the middle of a sequence is called
  // incomplete and has no count.
  const std::pair<std::string, std::string> cases[] = {
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"a\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok \xe2\x82", "incomplete utf-8 byte sequence from index 3"},
      {"ok \xf0", "incomplete utf-8 byte sequence from index 3"},
  };
  for (const auto& [text, message] : cases) {
    ConfigError error = error_of(text);
    EXPECT_EQ(error.message, message);
    EXPECT_EQ(error.line, std::nullopt);
    EXPECT_TRUE(error.key_path.empty());
  }
  // Valid characters of two, three and four bytes in a row; an empty optional means that no
  // failure was found.
  EXPECT_FALSE(check_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
}

// Mapping errors quote floating-point values in this form, which is why port = 22.0 is reported as
// `22`.
TEST(FloatText, ShortestDecimalWithoutExponent) {
  // The extremes show how long the text can get: the smallest double has 323 zeros after the point
  // before its 5, and the largest has 17 digits followed by 292 zeros, 309 in all. Negative zero
  // keeps its sign.
  const std::pair<double, std::string> cases[] = {
      {22.0, "22"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {1e300, "1" + std::string(300, '0')},
      {0.0, "0"},
      {-0.0, "-0"},
      {123456.789, "123456.789"},
      {100.0, "100"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1.5e16, "15000000000000000"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text);
}

}  // namespace
}  // namespace encship
