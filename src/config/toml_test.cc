/*
 * Checks what parse accepts, rejects and keeps, and how locate turns a byte offset into a
 * position. Texts that must fail go through error_of, which hands back the ConfigError so that its
 * condition, position and details can be compared. Texts that must parse are examined as a tree of
 * entries, where a repeated key stays beside the first and a table defined twice becomes a fault
 * entry instead of failing the parse. Lines and columns count from zero, and columns count bytes.
 */
#include "config/toml.h"

#include <cmath>

#include <gtest/gtest.h>

namespace encship::toml {
namespace {

struct SyntaxCase {
  std::string text;
  ConfigCondition condition;
  std::size_t line;
  std::size_t column;
  char32_t character = 0;  // for the conditions that name one
};

// A text that parses after all is recorded as a failure and gives an empty ConfigError, so the
// caller's comparisons still run and error() is not called on a success.
ConfigError error_of(const std::string& text) {
  auto document = parse(text);
  EXPECT_FALSE(document) << text;
  return document ? ConfigError{} : document.error();
}

TEST(TomlReader, SyntaxConditionsAndTheirPositions) {
  using C = ConfigCondition;
  const SyntaxCase cases[] = {
      {"a = ", C::UnexpectedEnd, 0, 4},
      {"a = [1,", C::UnexpectedEnd, 0, 7},
      // Past the last line feed of a text that ends in one: the next line.
      {"a = [1,\n", C::UnexpectedEnd, 1, 0},
      {"a = \"x\x01\"", C::InvalidCharInString, 0, 6, U'\x01'},
      {"a = '\x7f'", C::InvalidCharInString, 0, 5, U'\x7f'},
      {"a = \"\"\"\n\x1b\"\"\"", C::InvalidCharInString, 1, 0, U'\x1b'},
      {"a = \"\\q\"", C::InvalidEscape, 0, 6, U'q'},
      {"a = \"\"\"x\\  y\"\"\"", C::InvalidEscape, 0, 9, U' '},
      {"a = \"\\u12G4\"", C::InvalidHexEscape, 0, 9, U'G'},
      {"a = \"\\uD800\"", C::InvalidEscapeValue, 0, 6},
      {"x = 1\na = \"\\U00110000\"", C::InvalidEscapeValue, 1, 6},
      {"a = \"x\ny\"", C::NewlineInString, 0, 6},
      {"k = 'x\n'", C::NewlineInString, 0, 6},
      {"a = 1\n  !", C::UnexpectedCharacter, 1, 2, U'!'},
      {"a = @", C::UnexpectedCharacter, 0, 4, U'@'},
      {"a = 1 # bell\x07", C::UnexpectedCharacter, 0, 12, U'\x07'},
      {"\xe2\x80\x83 = 1", C::UnexpectedCharacter, 0, 0, U'\u2003'},
      {"a = \"abc", C::UnterminatedString, 0, 4},
      {"\na = '''abc\n", C::UnterminatedString, 1, 4},
      {"a = \"\\", C::UnterminatedString, 0, 4},
      {"[a\n]", C::NewlineInTableKey, 0, 2},
      {"[a.\nb]", C::NewlineInTableKey, 0, 3},
      {"a = 01", C::InvalidNumber, 0, 4},
      {"a = 1__0", C::InvalidNumber, 0, 4},
      {"a = 9223372036854775808", C::InvalidNumber, 0, 4},
      {"a = 0x8000000000000000", C::InvalidNumber, 0, 4},
      {"a = 1.", C::InvalidNumber, 0, 4},
      {"a = true_", C::InvalidNumber, 0, 4},
      {"a = 2023-02-29", C::InvalidDate, 0, 4},
      {"a = 24:00:00", C::InvalidDate, 0, 4},
      {"a = 1979-05-27T07:32:00+24:00", C::InvalidDate, 0, 4},
      {"a = [1, \"x\"]", C::MixedArrayTypes, 0, 8},
      {"a = [[1], [\n  2.5, 1]]", C::MixedArrayTypes, 1, 7},
      {"[]", C::EmptyTableKey, 0, 0},
      {"x = 1\n  [[ ]]", C::EmptyTableKey, 1, 2},
      {"\"\"\"a\"\"\" = 1", C::MultilineStringKey, 0, 0},
      {"[x.'''a''']", C::MultilineStringKey, 0, 3},
      {"a = 1\na.b = 2", C::DottedKeyOnNonTable, 1, 0},
      {"t = { a = [], a.b = 1 }", C::DottedKeyOnNonTable, 0, 14},
      {"a = { b = 1 }\na.c = 2", C::DottedKeyOnNonTable, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigError error = error_of(c.text);
    EXPECT_EQ(error.condition, c.condition);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
    // Zero means that the case names no character, so a new case that leaves it out gets no check
    // of error.character.
    if (c.character != 0) {
      EXPECT_EQ(error.character, c.character);
    }
    EXPECT_EQ(error.message, "");
    EXPECT_TRUE(error.key_path.empty());
  }
  // The value of a rejected escape is kept in number: a surrogate here, and below it the first
  // value past U+10FFFF, the last code point.
  EXPECT_EQ(error_of("a = \"\\uD800\"").number, 0xD800u);
  EXPECT_EQ(error_of("x = 1\na = \"\\U00110000\"").number, 0x110000u);
}

struct WantedCase {
  std::string text;
  std::string expected;
  std::string found;
  std::size_t line;
  std::size_t column;
};

TEST(TomlReader, WantedNamesWhatWasNeededAndWhatWasFound) {
  // The position is that of the token found, not of the place where the wanted one would fit: in a
  // = {b = 1 c = 2} the c at column 11. At the end of the text it is the text's length, so "[a"
  // gives 2. A bare 2 after a value counts as an identifier.
  const WantedCase cases[] = {
      {"a = 1 2", "newline", "an identifier", 0, 6},
      {"[a] x", "newline", "an identifier", 0, 4},
      {"a = 'x' 'y'", "newline", "a string", 0, 8},
      {"a = 'x' '''y'''", "newline", "a multiline string", 0, 8},
      {"a", "an equals", "eof", 0, 1},
      {"a\n", "an equals", "a newline", 0, 1},
      {"a : 1", "an equals", "a colon", 0, 2},
      {"= 1", "a table key", "an equals", 0, 0},
      {"a.+ = 1", "a table key", "a plus", 0, 2},
      {"[a", "a right bracket", "eof", 0, 2},
      {"[[a]\t]", "a right bracket", "whitespace", 0, 4},
      {"[a#]", "a right bracket", "a comment", 0, 2},
      {"a = ]", "a value", "a right bracket", 0, 4},
      {"a = }", "a value", "a right brace", 0, 4},
      {"a = .5", "a value", "a period", 0, 4},
      {"a = [,]", "a value", "a comma", 0, 5},
      {"a = # no value", "a value", "a comment", 0, 4},
      {"a = [1 2]", "a right bracket", "an identifier", 0, 7},
      {"a = [1", "a right bracket", "eof", 0, 6},
      {"a = {b = 1 c = 2}", "a comma", "an identifier", 0, 11},
      {"a = {b = 1,}", "a table key", "a right brace", 0, 11},
      {"a = {\n}", "a table key", "a newline", 0, 5},
      {"a = {b = 1 [", "a comma", "a left bracket", 0, 11},
      {"a = {b = 1 {", "a comma", "a left brace", 0, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigError error = error_of(c.text);
    EXPECT_EQ(error.condition, ConfigCondition::Wanted);
    EXPECT_EQ(error.expected, c.expected);
    EXPECT_EQ(error.found, c.found);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
  }
  // A found token that is itself broken is reported as what it is.
  EXPECT_EQ(error_of("a = 1 \"x").condition, ConfigCondition::UnterminatedString);
  EXPECT_EQ(error_of("a = 1 ~").condition, ConfigCondition::UnexpectedCharacter);
}

TEST(TomlReader, ByteOrderMarkOnlyAtTheStart) {
  // The mark is skipped at the very start but kept as ordinary text inside a string.
  auto document = parse(
      "\xEF\xBB\xBF"
      "a = \"\xEF\xBB\xBF\"");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->entries.at(0).value.text, "\xEF\xBB\xBF");
  // Positions still count its three bytes.
  ConfigError shifted = error_of(
      "\xEF\xBB\xBF"
      "a = !");
  // Three bytes of the mark and four of "a = " put the exclamation mark at 7.
  EXPECT_EQ(shifted.column, 7u);
  ConfigError second = error_of(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "a = 1");
  // Only one mark is skipped; a second, at byte 3, is a character like any other and may not begin
  // a key.
  EXPECT_EQ(second.condition, ConfigCondition::UnexpectedCharacter);
  EXPECT_EQ(second.character, U'\uFEFF');
  EXPECT_EQ(second.column, 3u);
}

// Entries that hold a fault show as "<fault>", so one comparison covers both the order of the keys
// and the place of the fault among them.
std::vector<std::string> keys_of(const Table& table) {
  std::vector<std::string> keys;
  for (const auto& entry : table.entries) keys.push_back(entry.fault ? "<fault>" : entry.key);
  return keys;
}

TEST(TomlReader, KeysStayInDocumentOrderWithRepeatsVisible) {
  auto document = parse(
      "b = 1\na = 2\nb = 'again'\nd.x = 1\nd.x = 2\n"
      "[z]\nk = 1\n[a2]\n[z.y]\n[z]\n"
      "[[list]]\n[list.sub]\n[[list]]\n");
  ASSERT_TRUE(document) << structured_form(document.error());
  // The plain key b is listed twice, but d once: both d.x lines add to the same dotted table, and
  // the repeat shows up inside it as x, x.
  EXPECT_EQ(keys_of(*document), (std::vector<std::string>{"b", "a", "b", "d", "z", "a2", "list"}));
  const Table& dotted = document->entries[3].value.table;
  EXPECT_EQ(dotted.kind, TableKind::Dotted);
  EXPECT_EQ(keys_of(dotted), (std::vector<std::string>{"x", "x"}));
  EXPECT_FALSE(dotted.entries[0].in_path);
  EXPECT_TRUE(document->entries[0].in_path);
  // The repeated [z] stays as a condition after z's own keys and tables.
  const Table& z = document->entries[4].value.table;
  EXPECT_EQ(keys_of(z), (std::vector<std::string>{"k", "y", "<fault>"}));
  EXPECT_EQ(z.entries[2].fault->condition, ConfigCondition::RepeatedTable);
  EXPECT_EQ(z.entries[2].fault->table, "z");
  EXPECT_EQ(z.entries[2].fault->line, 9u);
  const Value& list = document->entries[6].value;
  ASSERT_EQ(list.items.size(), 2u);
  // A header such as [list.sub] belongs to the latest item of the list, here the first; the second
  // [[list]] then opens an empty item.
  EXPECT_EQ(keys_of(list.items[0].table), std::vector<std::string>{"sub"});
  EXPECT_TRUE(list.items[1].table.entries.empty());
}

TEST(TomlReader, HeadersMayOpenImplicitTablesOnce) {
  // The first header creates a and a.b only as parents, so [a] and [a.b] may still define them
  // later. A header may also go below apple, which a dotted key made.
  auto document = parse(
      "[a.b.c]\nx = 1\n[a]\ny = 2\n[a.b]\n[fruit]\napple.color = 1\n"
      "[fruit.apple.texture]\nsmooth = true\n");
  ASSERT_TRUE(document) << structured_form(document.error());
  const Table& a = document->entries[0].value.table;
  // The b made by the first header stays ahead of y, which is added when [a] is opened later.
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"b", "y"}));
  EXPECT_EQ(keys_of(a.entries[0].value.table), std::vector<std::string>{"c"});

  // Defined once, a table cannot be defined again.
  auto again = parse("[a.b]\n[a]\n[a]\n");
  ASSERT_TRUE(again);
  // The first [a] defines the table that [a.b] implied; only the second is a repeat, and the parse
  // still succeeds.
  EXPECT_EQ(keys_of(again->entries[0].value.table), (std::vector<std::string>{"b", "<fault>"}));
}

TEST(TomlReader, ValuesOfEveryKind) {
  // In s3 the line feed after the opening quotes is dropped, and a backslash at a line's end
  // removes the break and the indentation after it. Of the five quotes that end it, two are text
  // and three close the string; likewise one of the four apostrophes in s4 is text.
  auto document = parse(R"(s1 = "tab\there \"q\" \\ \u00e9 \U0001F600"
s2 = 'C:\no\escapes'
s3 = """
first line trimmed \
    joined
two quotes: """""
s4 = '''
raw \n ''''
i1 = 0xDEAD_beef
i2 = 0o755
i3 = 0b1010
i4 = +17
i5 = -9223372036854775808
i6 = 1_000
f1 = 6.626e-34
f2 = -1_000.5
f3 = +inf
f4 = -nan
f5 = 1E2
b1 = true
d1 = 1979-05-27T07:32:00Z
d2 = 1979-05-27 07:32:00.999
d3 = 1979-05-27
d4 = 07:32:00.5
d5 = 1979-05-27t07:32:00-07:00
)");
  ASSERT_TRUE(document) << structured_form(document.error());
  // Finds the first entry with the key. For a missing key it records a failure and returns the
  // first entry's value, since a reference must refer to something.
  auto value = [&](std::string_view key) -> const Value& {
    for (const auto& entry : document->entries)
      if (entry.key == key) return entry.value;
    ADD_FAILURE() << key;
    return document->entries.front().value;
  };
  EXPECT_EQ(value("s1").text, "tab\there \"q\" \\ \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(value("s2").text, R"(C:\no\escapes)");
  EXPECT_EQ(value("s3").text, "first line trimmed joined\ntwo quotes: \"\"");
  EXPECT_EQ(value("s4").text, "raw \\n '");
  EXPECT_EQ(value("i1").integer, 0xDEADBEEF);
  EXPECT_EQ(value("i2").integer, 0755);
  EXPECT_EQ(value("i3").integer, 10);
  EXPECT_EQ(value("i4").integer, 17);
  // The lowest value is accepted although its digits without the sign are one too many for 64
  // bits, which SyntaxConditionsAndTheirPositions expects to fail.
  EXPECT_EQ(value("i5").integer, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(value("i6").integer, 1000);
  EXPECT_EQ(value("i6").type, Type::Integer);
  EXPECT_DOUBLE_EQ(value("f1").number, 6.626e-34);
  EXPECT_DOUBLE_EQ(value("f2").number, -1000.5);
  EXPECT_TRUE(std::isinf(value("f3").number));
  EXPECT_TRUE(std::isnan(value("f4").number));
  // An exponent alone makes a float; no period is needed.
  EXPECT_EQ(value("f5").type, Type::Float);
  EXPECT_TRUE(value("b1").boolean);
  EXPECT_EQ(value("d1").type, Type::OffsetDateTime);
  EXPECT_EQ(value("d2").type, Type::LocalDateTime);
  // The text is kept as written, with the space between date and time and the fraction.
  EXPECT_EQ(value("d2").text, "1979-05-27 07:32:00.999");
  EXPECT_EQ(value("d3").type, Type::LocalDate);
  EXPECT_EQ(value("d4").type, Type::LocalTime);
  EXPECT_EQ(value("d5").type, Type::OffsetDateTime);
}

TEST(TomlReader, DeepNestingEndsInAnOrdinaryError) {
  // Far more levels than a parser that recursed without a limit could be sure to have stack for.
  // Each case repeats one way of nesting: arrays, inline tables, dotted keys and headers.
  const std::size_t depth = 100000;
  struct Deep {
    std::string text;
    char32_t character;
  };
  std::string dotted = "a";
  for (std::size_t i = 0; i < depth; ++i) dotted += ".a";
  std::string header = "[a";
  for (std::size_t i = 0; i < depth; ++i) header += ".a";
  std::string tables;
  for (std::size_t i = 0; i < depth; ++i) tables += "{b=";
  const Deep cases[] = {
      {"a = " + std::string(depth, '['), U'['},
      {"a = " + tables, U'{'},
      {dotted + " = 1", U'.'},
      {header + "]", U'.'},
  };
  for (const auto& c : cases) {
    ConfigError error = error_of(c.text);
    // Only the start of the text is printed, as the whole runs to 100,000 bytes and more.
    EXPECT_EQ(error.condition, ConfigCondition::UnexpectedCharacter) << c.text.substr(0, 20);
    // The error names the character that opens a level, so hitting the limit looks like any other
    // misplaced character.
    EXPECT_EQ(error.character, c.character);
  }
  // Ordinary nesting is far below the limit.
  auto document = parse("a = " + std::string(60, '[') + std::string(60, ']') + "\nb.c.d.e = 1\n");
  EXPECT_TRUE(document);
}

TEST(TomlReader, LocateCountsBytesFromTheLineStart) {
  const std::string text = "ab\n\xC3\xA9x\n";
  const std::tuple<std::size_t, std::size_t, std::size_t> cases[] = {
      {0, 0, 0}, {2, 0, 2}, {3, 1, 0}, {5, 1, 2}, {6, 1, 3}, {7, 2, 0}};
  for (auto [position, line, column] : cases) {
    ConfigError error;
    locate(text, position, error);
    EXPECT_EQ(error.line, line) << position;
    EXPECT_EQ(error.column, column) << position;
  }
}

}  // namespace
}  // namespace encship::toml
