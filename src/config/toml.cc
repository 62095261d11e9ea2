/*
 * Reads TOML text in one forward pass and builds the table tree while reading, without a separate
 * token list. Methods that consume text move a shared position, and those that can fail return
 * false after filling a shared error, so the first failure travels up to document() and ends the
 * read. A header line picks the current table, and the key/value lines after it are inserted
 * there. Repeated keys stay in the tree as extra entries, and conflicting headers become fault
 * entries inside a table, so neither stops the read. A secrecy flag follows the position and
 * decides whether an error may quote a character or number from the text.
 */
#include "config/toml.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/utf8.h"

namespace encship::toml {

void locate(std::string_view text, std::size_t position, ConfigError& error) {
  position = std::min(position, text.size());
  std::size_t line = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error.line = line;
  error.column = position - line_start;
}

namespace {

// Used for wording errors, not for parsing: the parser looks at characters directly, and lex()
// classifies one only when fail_wanted() must say what was found.
enum class Token {
  Whitespace,
  Newline,
  Comment,
  Equals,
  Period,
  Comma,
  Colon,
  Plus,
  LeftBrace,
  RightBrace,
  LeftBracket,
  RightBracket,
  Identifier,
  String,
  MultilineString,
};

// These phrases end up in the error's found field, next to expected names written at the call
// sites in much the same style.
const char* token_name(Token token) {
  switch (token) {
    case Token::Whitespace: return "whitespace";
    case Token::Newline: return "a newline";
    case Token::Comment: return "a comment";
    case Token::Equals: return "an equals";
    case Token::Period: return "a period";
    case Token::Comma: return "a comma";
    case Token::Colon: return "a colon";
    case Token::Plus: return "a plus";
    case Token::LeftBrace: return "a left brace";
    case Token::RightBrace: return "a right brace";
    case Token::LeftBracket: return "a left bracket";
    case Token::RightBracket: return "a right bracket";
    case Token::Identifier: return "an identifier";
    case Token::String: return "a string";
    case Token::MultilineString: return "a multiline string";
  }
  return "";
}

// Besides bare keys, value() and scalar() use this set to recognise unquoted words. It covers the
// digits and '-', so numbers and dates pass as well; '+', '.' and ':' are added by those callers
// where they need them.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything else, including '_', which callers test for before using the result as a
// number.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character starting at pos; the text is valid UTF-8.
char32_t decode_at(std::string_view text, std::size_t pos) {
  // Bytes past the end read as 0, so a position at the end of the text decodes to U+0000 instead
  // of reading outside the view.
  auto byte = [&](std::size_t i) {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0u;
  };
  // The lead byte's range tells the length, and each following byte adds six bits. For C3 A9, 0xC3
  // & 0x1F is 3, shifted to 0xC0, and 0xA9 & 0x3F is 0x29, giving U+00E9.
  unsigned lead = byte(0);
  if (lead < 0x80) return lead;
  if (lead < 0xE0) return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
  if (lead < 0xF0) return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
         (byte(3) & 0x3F);
}

bool is_datetime(Type type) {
  return type == Type::OffsetDateTime || type == Type::LocalDateTime || type == Type::LocalDate ||
         type == Type::LocalTime;
}

// One array holds values of one type; the four date-time kinds count as one.
bool same_type(const Value& a, const Value& b) {
  return a.type == b.type || (is_datetime(a.type) && is_datetime(b.type));
}

bool is_table(const Value& value, TableKind kind) {
  return value.type == Type::Table && value.table.kind == kind;
}

// An array written as a value, such as a = [{b = 1}], has of_tables false, so headers do not add
// to it even when its items are tables.
bool is_table_array(const Value& value) { return value.type == Type::Array && value.of_tables; }

Value table_value(TableKind kind, std::size_t position) {
  Value value;
  value.type = Type::Table;
  value.position = position;
  value.table.kind = kind;
  return value;
}

// Keys of the top-level table and of tables opened by headers name the
// way to an error; keys inside inline and dotted-key tables do not.
bool keys_join_path(const Table& table) {
  return table.kind != TableKind::Dotted && table.kind != TableKind::Inline;
}

// Appends even when the key is already there and points `last` at the newest entry, so later lines
// extend that one while the older one stays in document order. The returned reference holds until
// the same table gets another entry.
Entry& add_entry(Table& table, const std::string& key, bool in_path, Value value) {
  table.entries.push_back(Entry{key, in_path, std::nullopt, std::move(value)});
  table.last[key] = table.entries.size() - 1;
  return table.entries.back();
}

// Returns null when the key is absent. Fault entries are not recorded in `last`, so they are not
// found here even though they sit among the entries.
Entry* find_last(Table& table, const std::string& key) {
  auto found = table.last.find(key);
  return found == table.last.end() ? nullptr : &table.entries[found->second];
}

// Only key() fills in the period. Keys read by header() keep it at 0, and they go to open_table(),
// which does not use it.
struct Key {
  std::string name;
  std::size_t position = 0;  // where the key starts
  std::size_t period = 0;    // the period after it, when another part follows
};

// Header names longer than this would nest tables too deeply.
constexpr std::size_t kMaxHeaderParts = kMaxNesting / 2;

class Parser {
 public:
  Parser(std::string_view text, std::span<const std::string_view> secret_keys)
      : text_(text), secret_keys_(secret_keys) {}

  std::expected<Table, ConfigError> document() {
    // The mark is stepped over rather than cut off, so columns on the first line still count its
    // three bytes.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    // Each turn consumes at least one byte or fails, which is what makes the loop end. Blanks
    // before a key, a header or a comment are accepted, so indentation has no meaning.
    for (;;) {
      skip_whitespace();
      if (at_end()) break;
      char c = peek();
      bool ok = true;
      if (c == '\n') {
        ++pos_;
      } else if (c == '#') {
        ok = comment();
      } else if (c == '[') {
        ok = header();
      } else {
        ok = key_value_line();
      }
      if (!ok) return std::unexpected(std::move(error_));
    }
    return std::move(root_);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // The '\0' given at the end could also be a real byte of the text, so callers that must tell the
  // two apart test at_end() or use peek_is().
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool peek_is(char c) const { return !at_end() && text_[pos_] == c; }

  void skip_whitespace() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // ---- errors

  bool fail(ConfigCondition condition, std::size_t position) {
    error_ = ConfigError{};
    error_.condition = condition;
    error_.secret = in_secret_;
    locate(text_, position, error_);
    return false;
  }

  bool fail_char(ConfigCondition condition, std::size_t position) {
    fail(condition, position);
    if (!error_.secret) error_.character = decode_at(text_, position);
    return false;
  }

  // Whether a key (any of its parts) names a secret, whose value no error
  // may quote.
  bool names_secret(const std::vector<Key>& keys) const {
    return std::ranges::any_of(keys, [&](const Key& key) {
      return std::ranges::find(secret_keys_, key.name) != secret_keys_.end();
    });
  }

  // Reports what stands at the current position in place of the expected item, or "eof" at the end
  // of the text. If that item is itself broken, such as an unterminated string, lex() has already
  // recorded the more exact error and that one is kept.
  bool fail_wanted(const char* expected) {
    std::string found = "eof";
    std::size_t at = text_.size();
    if (!at_end()) {
      Token token;
      if (!lex(pos_, token)) return false;
      found = token_name(token);
      at = pos_;
    }
    fail(ConfigCondition::Wanted, at);
    error_.expected = expected;
    error_.found = std::move(found);
    return false;
  }

  bool expect(char c, const char* name) {
    if (peek_is(c)) {
      ++pos_;
      return true;
    }
    return fail_wanted(name);
  }

  // The token that starts at `at`, for the wanted condition; a character
  // that starts no token, or a broken string, is an error of its own.
  bool lex(std::size_t at, Token& token) {
    switch (text_[at]) {
      case ' ':
      case '\t': token = Token::Whitespace; return true;
      case '\n': token = Token::Newline; return true;
      case '#': token = Token::Comment; return true;
      case '=': token = Token::Equals; return true;
      case '.': token = Token::Period; return true;
      case ',': token = Token::Comma; return true;
      case ':': token = Token::Colon; return true;
      case '+': token = Token::Plus; return true;
      case '{': token = Token::LeftBrace; return true;
      case '}': token = Token::RightBrace; return true;
      case '[': token = Token::LeftBracket; return true;
      case ']': token = Token::RightBracket; return true;
      case '"':
      case '\'': {
        // string() works at the shared position, so the position is moved there and put back
        // afterwards. The whole string is read because its form and its validity both decide the
        // error; the content is thrown away.
        std::size_t saved = pos_;
        pos_ = at;
        std::string ignored;
        bool multiline = false;
        bool ok = string(ignored, multiline);
        pos_ = saved;
        if (!ok) return false;
        token = multiline ? Token::MultilineString : Token::String;
        return true;
      }
      default:
        if (is_bare_key_char(text_[at])) {
          token = Token::Identifier;
          return true;
        }
        return fail_char(ConfigCondition::UnexpectedCharacter, at);
    }
  }

  // ---- lines

  // From '#' to the end of the line (the line feed stays).
  bool comment() {
    for (++pos_; !at_end() && text_[pos_] != '\n'; ++pos_) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c != '\t' && (c < 0x20 || c == 0x7F))
        return fail_char(ConfigCondition::UnexpectedCharacter, pos_);
    }
    return true;
  }

  // After a header or a key/value pair: an optional comment, then the end
  // of the line or of the text.
  bool line_end() {
    skip_whitespace();
    // comment() stops at the line feed or at the end of the text, so the two checks below serve
    // lines with and without a comment.
    if (peek_is('#') && !comment()) return false;
    if (at_end()) return true;
    if (peek_is('\n')) {
      ++pos_;
      return true;
    }
    return fail_wanted("newline");
  }

  bool key_value_line() {
    std::vector<Key> keys;
    if (!key(keys)) return false;
    skip_whitespace();
    if (!expect('=', "an equals")) return false;
    skip_whitespace();
    // A secret typed with a stray quote runs on past its value's end.
    in_secret_ = table_secret_ || names_secret(keys);
    Value item;
    // The level counts the key parts as well: a.b = [1] in the top-level table puts the array at
    // level 0 + 2 = 2. The flag set above stays on through line_end(), so leftovers after a secret
    // value are covered too.
    if (!value(item, current_level_ + keys.size())) return false;
    if (!line_end()) return false;
    // Back to the table's own setting before insert(), whose errors concern the keys rather than
    // the value. Inserting after the line end has been checked means that a syntax error on the
    // line is reported before a key conflict.
    in_secret_ = table_secret_;
    return insert(*current_, current_level_, keys, std::move(item));
  }

  bool header() {
    // The header line itself is not part of the previous table, so a secret setting left over from
    // that table must not hide details of errors in it.
    in_secret_ = false;
    std::size_t open = pos_++;
    // The second bracket must follow the first directly, and the closing pair must be adjacent as
    // well: "[ [a]]" and "[[a] ]" both fail.
    bool array = peek_is('[');
    if (array) ++pos_;
    std::vector<Key> keys;
    for (;;) {
      skip_whitespace();
      if (peek_is('\n')) return fail(ConfigCondition::NewlineInTableKey, pos_);
      // Applies only before the first part, so "[]" is reported as an empty key at its opening
      // bracket, while "[a.]" goes on to simple_key() and fails there for want of a table key.
      if (keys.empty() && peek_is(']')) return fail(ConfigCondition::EmptyTableKey, open);
      if (!simple_key(keys)) return false;
      skip_whitespace();
      if (peek_is('.')) {
        // One part can go down two levels, an array and its last element, so 50 parts reach at
        // most level 100, the limit for nesting.
        if (keys.size() >= kMaxHeaderParts)
          return fail_char(ConfigCondition::UnexpectedCharacter, pos_);
        ++pos_;
        continue;
      }
      if (peek_is('\n')) return fail(ConfigCondition::NewlineInTableKey, pos_);
      if (!expect(']', "a right bracket")) return false;
      if (array && !expect(']', "a right bracket")) return false;
      break;
    }
    if (!line_end()) return false;
    open_table(keys, array, open);
    // Both flags are set after the header line has been read, so secrecy starts with the lines
    // below it. One secret name among the parts is enough, so the subtables of a secret table are
    // covered.
    table_secret_ = in_secret_ = names_secret(keys);
    return true;
  }

  // ---- keys

  bool key(std::vector<Key>& keys) {
    // Leaves the position after the last part and any blanks behind it. Blanks around a period are
    // allowed, and the position of each period is kept so that insert() can point at it when the
    // nesting gets too deep.
    for (;;) {
      if (!simple_key(keys)) return false;
      skip_whitespace();
      if (!peek_is('.')) return true;
      if (keys.size() >= kMaxNesting) return fail_char(ConfigCondition::UnexpectedCharacter, pos_);
      keys.back().period = pos_++;
      skip_whitespace();
    }
  }

  // Appends one part. A bare key may consist of digits alone, and a quoted key may be empty or
  // contain periods, which do not split it. Multiline strings are read to their end first and then
  // refused as keys.
  bool simple_key(std::vector<Key>& keys) {
    std::size_t start = pos_;
    if (!at_end() && is_bare_key_char(peek())) {
      while (!at_end() && is_bare_key_char(peek())) ++pos_;
      keys.push_back(Key{std::string(text_.substr(start, pos_ - start)), start, 0});
      return true;
    }
    if (peek_is('"') || peek_is('\'')) {
      std::string name;
      bool multiline = false;
      if (!string(name, multiline)) return false;
      if (multiline) return fail(ConfigCondition::MultilineStringKey, start);
      keys.push_back(Key{std::move(name), start, 0});
      return true;
    }
    return fail_wanted("a table key");
  }

  // ---- strings

  // Any of the four string forms, starting at its first quote.
  bool string(std::string& out, bool& multiline) {
    std::size_t start = pos_;
    char quote = text_[pos_];
    bool basic = quote == '"';
    // An empty string "" does not match, because fewer than three quotes stand there; it takes the
    // single-line path and ends at its second quote.
    multiline = text_.substr(pos_, 3) == std::string(3, quote);
    if (multiline) {
      pos_ += 3;
      if (peek_is('\n')) ++pos_;  // a line feed right after the opening is not content
    } else {
      ++pos_;
    }
    for (;;) {
      if (at_end()) return fail(ConfigCondition::UnterminatedString, start);
      std::size_t at = pos_;
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == static_cast<unsigned char>(quote)) {
        if (!multiline) {
          ++pos_;
          return true;
        }
        // Counts all the quotes that stand together, because one or two inside a multiline string
        // are plain content. With five, min(5, 5) - 3 = 2 are kept and three close the string.
        // With seven, two are kept, three close it, and the last two are left for the caller to
        // read.
        std::size_t run = 0;
        while (pos_ + run < text_.size() && text_[pos_ + run] == quote) ++run;
        if (run >= 3) {
          // Up to two quotes may stand right before the closing three.
          std::size_t content = std::min<std::size_t>(run, 5) - 3;
          out.append(content, quote);
          pos_ += content + 3;
          return true;
        }
        out.append(run, quote);
        pos_ += run;
        continue;
      }
      if (c == '\n') {
        if (!multiline) return fail(ConfigCondition::NewlineInString, at);
        out += '\n';
        ++pos_;
        continue;
      }
      // In single-quoted strings a backslash falls through to the next test and is kept as an
      // ordinary character.
      if (basic && c == '\\') {
        if (!escape(out, multiline, start)) return false;
        continue;
      }
      // Copies byte by byte. All bytes of a multi-byte UTF-8 character are 0x80 or above, so none
      // of them can be mistaken for a quote, a backslash or a control character.
      if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      return fail_char(ConfigCondition::InvalidCharInString, at);
    }
  }

  // Enters at the backslash and leaves the position after the whole escape. `start` is the
  // string's opening quote, which is where an unterminated string is reported, however far the
  // text ran on.
  bool escape(std::string& out, bool multiline, std::size_t start) {
    ++pos_;
    if (at_end()) return fail(ConfigCondition::UnterminatedString, start);
    std::size_t at = pos_;
    char c = text_[pos_];
    const char* simple = nullptr;
    switch (c) {
      case 'b': simple = "\b"; break;
      case 't': simple = "\t"; break;
      case 'n': simple = "\n"; break;
      case 'f': simple = "\f"; break;
      case 'r': simple = "\r"; break;
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case 'u': return unicode_escape(out, 4, start);
      case 'U': return unicode_escape(out, 8, start);
      default: break;
    }
    if (simple) {
      out += simple;
      ++pos_;
      return true;
    }
    if (multiline && (c == ' ' || c == '\t' || c == '\n')) {
      // A backslash that ends a line: the white space and line feeds that
      // follow it are dropped.
      std::size_t p = pos_;
      while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
      // Blanks after the backslash are accepted only when a line feed or the end of the text
      // follows. In the latter case the escape succeeds, and the loop in string() then reports the
      // unterminated string.
      if (p < text_.size() && text_[p] != '\n')
        return fail_char(ConfigCondition::InvalidEscape, at);
      while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\n')) ++p;
      pos_ = p;
      return true;
    }
    return fail_char(ConfigCondition::InvalidEscape, at);
  }

  bool unicode_escape(std::string& out, int digits, std::size_t start) {
    std::size_t at = pos_++;
    std::uint32_t code = 0;
    for (int i = 0; i < digits; ++i) {
      if (at_end()) return fail(ConfigCondition::UnterminatedString, start);
      int digit = hex_digit(text_[pos_]);
      if (digit < 0) return fail_char(ConfigCondition::InvalidHexEscape, pos_);
      // Eight hex digits fill exactly 32 bits, so the code cannot overflow before its range is
      // checked.
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    // Surrogates and codes above U+10FFFF are no characters and have no valid UTF-8 form, so they
    // must not reach the output. The error points at the 'u' or 'U'.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      fail(ConfigCondition::InvalidEscapeValue, at);
      if (!error_.secret) error_.number = code;
      return false;
    }
    utf8::append(out, code);
    return true;
  }

  // ---- values

  // A value at the given nesting level (the top-level table is level 0).
  bool value(Value& out, std::size_t level) {
    out.position = pos_;
    if (at_end()) return fail(ConfigCondition::UnexpectedEnd, text_.size());
    char c = peek();
    if (c == '"' || c == '\'') {
      bool multiline = false;
      out.type = Type::String;
      return string(out.text, multiline);
    }
    if (c == '[' || c == '{') {
      // Only arrays and inline tables recurse, so only they are checked. With a top-level key the
      // first bracket is at level 1, so 100 nested arrays pass and the 101st bracket fails.
      if (level > kMaxNesting) return fail_char(ConfigCondition::UnexpectedCharacter, pos_);
      return c == '[' ? array(out, level) : inline_table(out, level);
    }
    if (is_bare_key_char(c) || c == '+') return scalar(out);
    return fail_wanted("a value");
  }

  // Blank space, line feeds and comments between the elements of an array.
  bool skip_array_space() {
    for (;;) {
      skip_whitespace();
      if (peek_is('\n')) {
        ++pos_;
      } else if (peek_is('#')) {
        if (!comment()) return false;
      } else {
        return true;
      }
    }
  }

  bool array(Value& out, std::size_t level) {
    out.type = Type::Array;
    ++pos_;
    for (;;) {
      if (!skip_array_space()) return false;
      // Tested at the top of each turn, so both an empty array and a comma before the closing
      // bracket are accepted.
      if (peek_is(']')) {
        ++pos_;
        return true;
      }
      std::size_t at = pos_;
      Value item;
      if (!value(item, level + 1)) return false;
      // Comparing with the first item is enough, since each earlier item was compared with it too.
      // Only the outer type counts: [[1], ["a"]] passes because both items are arrays. The check
      // follows the reading of the item, so an error inside the item comes first.
      if (!out.items.empty() && !same_type(out.items.front(), item))
        return fail(ConfigCondition::MixedArrayTypes, at);
      out.items.push_back(std::move(item));
      if (!skip_array_space()) return false;
      if (peek_is(',')) {
        ++pos_;
        continue;
      }
      return expect(']', "a right bracket");
    }
  }

  bool inline_table(Value& out, std::size_t level) {
    out.type = Type::Table;
    out.table.kind = TableKind::Inline;
    ++pos_;
    skip_whitespace();
    if (peek_is('}')) {
      ++pos_;
      return true;
    }
    // Saved because each pair sets the flag for its own keys. A secret table keeps all its pairs
    // secret, while a secret key inside a table that is not secret affects only its own value and
    // the text up to the next comma or closing brace.
    const bool outer_secret = in_secret_;
    for (;;) {
      std::vector<Key> keys;
      if (!key(keys)) return false;
      skip_whitespace();
      if (!expect('=', "an equals")) return false;
      // Only blanks are skipped between the parts here, not line feeds, so a pair cannot start on
      // a new line. After a comma another key is required, so "{a = 1,}" fails.
      skip_whitespace();
      in_secret_ = outer_secret || names_secret(keys);
      Value item;
      if (!value(item, level + keys.size())) return false;
      if (!insert(out.table, level, keys, std::move(item))) return false;
      skip_whitespace();
      if (peek_is('}')) {
        ++pos_;
        in_secret_ = outer_secret;
        return true;
      }
      if (!expect(',', "a comma")) return false;
      in_secret_ = outer_secret;
      skip_whitespace();
    }
  }

  // A bare word: boolean, number or date-time.
  bool scalar(Value& out) {
    std::size_t start = pos_;
    auto word_char = [](char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; };
    while (!at_end() && word_char(peek())) ++pos_;
    // A date and a time may be separated by one blank.
    std::string_view word = text_.substr(start, pos_ - start);
    // The blank is joined only when two digits and a colon follow it, so 1979-05-27 07:32:00
    // becomes one word, while a date followed by a blank and a comment stays a plain date.
    if (is_full_date(word) && pos_ + 3 < text_.size() && text_[pos_] == ' ' &&
        is_digit(text_[pos_ + 1]) && is_digit(text_[pos_ + 2]) && text_[pos_ + 3] == ':') {
      ++pos_;
      while (!at_end() && word_char(peek())) ++pos_;
      word = text_.substr(start, pos_ - start);
    }
    if (word == "true" || word == "false") {
      out.type = Type::Boolean;
      out.boolean = word == "true";
      return true;
    }
    // This choice decides the kind of error: a word such as 1979-05 is reported as an invalid
    // date, not as an invalid number. Ordinary numbers do not match, since they contain no colon
    // and no '-' right after four leading digits.
    if (looks_like_datetime(word)) {
      if (!datetime(word, out)) return fail(ConfigCondition::InvalidDate, start);
      return true;
    }
    if (!number(word, out)) return fail(ConfigCondition::InvalidNumber, start);
    return true;
  }

  static bool is_full_date(std::string_view w) {
    return w.size() == 10 && is_digit(w[0]) && is_digit(w[1]) && is_digit(w[2]) && is_digit(w[3]) &&
           w[4] == '-' && is_digit(w[5]) && is_digit(w[6]) && w[7] == '-' && is_digit(w[8]) &&
           is_digit(w[9]);
  }

  static bool looks_like_datetime(std::string_view w) {
    if (w.find(':') != std::string_view::npos) return true;
    return w.size() >= 5 && is_digit(w[0]) && is_digit(w[1]) && is_digit(w[2]) && is_digit(w[3]) &&
           w[4] == '-';
  }

  // Exactly `count` digits at w[i]; advances i.
  static bool fixed_digits(std::string_view w, std::size_t& i, std::size_t count, int& out) {
    // The length is checked before any digit is read. On failure `i` stays where it was.
    if (i + count > w.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (!is_digit(w[i + k])) return false;
      out = out * 10 + (w[i + k] - '0');
    }
    i += count;
    return true;
  }

  static bool literal(std::string_view w, std::size_t& i, char c) {
    if (i >= w.size() || w[i] != c) return false;
    ++i;
    return true;
  }

  static int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A century year is a leap year only when divisible by 400: 2000 has 29 days in February, 1900
    // has 28. The month must already be within 1 to 12, because it indexes the table.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
  }

  static bool time_of_day(std::string_view w, std::size_t& i) {
    int hour = 0, minute = 0, second = 0;
    if (!fixed_digits(w, i, 2, hour) || !literal(w, i, ':') || !fixed_digits(w, i, 2, minute) ||
        !literal(w, i, ':') || !fixed_digits(w, i, 2, second))
      return false;
    // Second 60 is let through for leap seconds, at any hour and minute. The offset further down
    // allows no such extra value.
    if (hour > 23 || minute > 59 || second > 60) return false;
    // A fraction may have any number of digits but needs at least one. The digits are not
    // converted, as the time is kept as text.
    if (i < w.size() && w[i] == '.') {
      std::size_t first = ++i;
      while (i < w.size() && is_digit(w[i])) ++i;
      if (i == first) return false;
    }
    return true;
  }

  // Checks the parts and sets the type from how far the word goes: time alone, date alone, date
  // with time, or date with time and offset. The text is stored as written, including a 't', 'z'
  // or blank.
  static bool datetime(std::string_view w, Value& out) {
    std::size_t i = 0;
    out.text = std::string(w);
    if (w.size() < 5 || w[4] != '-') {
      out.type = Type::LocalTime;
      return time_of_day(w, i) && i == w.size();
    }
    int year = 0, month = 0, day = 0;
    if (!fixed_digits(w, i, 4, year) || !literal(w, i, '-') || !fixed_digits(w, i, 2, month) ||
        !literal(w, i, '-') || !fixed_digits(w, i, 2, day))
      return false;
    // The month is tested first so that days_in_month() is not called with a month outside its
    // table.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    if (i == w.size()) {
      out.type = Type::LocalDate;
      return true;
    }
    if (w[i] != 'T' && w[i] != 't' && w[i] != ' ') return false;
    ++i;
    if (!time_of_day(w, i)) return false;
    if (i == w.size()) {
      out.type = Type::LocalDateTime;
      return true;
    }
    out.type = Type::OffsetDateTime;
    if (w[i] == 'Z' || w[i] == 'z') return i + 1 == w.size();
    if (w[i] != '+' && w[i] != '-') return false;
    ++i;
    int hours = 0, minutes = 0;
    if (!fixed_digits(w, i, 2, hours) || !literal(w, i, ':') || !fixed_digits(w, i, 2, minutes))
      return false;
    return hours <= 23 && minutes <= 59 && i == w.size();
  }

  // Digits of the radix with single underscores between them; at least one.
  static bool digit_run(std::string_view w, std::size_t& i, int radix) {
    auto is_radix_digit = [&](char c) {
      int d = hex_digit(c);
      return d >= 0 && d < radix && (radix == 16 || is_digit(c));
    };
    if (i >= w.size() || !is_radix_digit(w[i])) return false;
    ++i;
    while (i < w.size()) {
      if (w[i] == '_') {
        // An underscore must have a digit on both sides: 1_000 passes, while 1__0 and 1_ fail. The
        // digit after it was just checked, so both are stepped over.
        if (i + 1 >= w.size() || !is_radix_digit(w[i + 1])) return false;
        i += 2;
      } else if (is_radix_digit(w[i])) {
        ++i;
      } else {
        break;
      }
    }
    return true;
  }

  static std::string without_underscores(std::string_view w) {
    std::string out;
    for (char c : w)
      if (c != '_' && c != '+') out += c;
    return out;
  }

  static bool number(std::string_view w, Value& out) {
    if (w == "inf" || w == "+inf" || w == "-inf") {
      out.type = Type::Float;
      out.number = w[0] == '-' ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity();
      return true;
    }
    if (w == "nan" || w == "+nan" || w == "-nan") {
      out.type = Type::Float;
      out.number = w[0] == '-' ? -std::numeric_limits<double>::quiet_NaN()
                               : std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    // A sign before the prefix does not match here, so +0x10 goes on to the decimal rules, which
    // read the 0, stop at the 'x' and reject the word.
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'o' || w[1] == 'b')) {
      int radix = w[1] == 'x' ? 16 : w[1] == 'o' ? 8 : 2;
      std::size_t i = 2;
      if (!digit_run(w, i, radix) || i != w.size()) return false;
      std::string digits = without_underscores(w.substr(2));
      out.type = Type::Integer;
      auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), out.integer, radix);
      // Values beyond the signed 64-bit range make from_chars report an error, so
      // 0xFFFFFFFFFFFFFFFF is an invalid number and does not wrap to -1.
      return ec == std::errc{} && end == digits.data() + digits.size();
    }
    std::size_t i = 0;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    std::size_t int_start = i;
    if (!digit_run(w, i, 10)) return false;
    // No leading zeros in the integer part.
    if (w[int_start] == '0' && i - int_start > 1) return false;
    bool is_float = false;
    if (i < w.size() && w[i] == '.') {
      ++i;
      if (!digit_run(w, i, 10)) return false;
      is_float = true;
    }
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
      ++i;
      if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
      if (!digit_run(w, i, 10)) return false;
      is_float = true;
    }
    if (i != w.size()) return false;
    std::string digits = without_underscores(w);
    if (is_float) {
      // strtod rather than from_chars: it gives infinity or zero for numbers
      // beyond the range instead of failing. The program never changes the
      // locale, so the decimal point is '.'.
      out.type = Type::Float;
      out.number = std::strtod(digits.c_str(), nullptr);
      return true;
    }
    out.type = Type::Integer;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.integer);
    return ec == std::errc{} && end == digits.data() + digits.size();
  }

  // ---- putting the tree together

  // A key/value pair into `table` (at `level`): the parts before the last
  // name tables made by dotted keys.
  bool insert(Table& table, std::size_t level, const std::vector<Key>& keys, Value item) {
    Table* target = &table;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      // Walks down one table per leading part. For a.b.c = 1, tables a and b are found or made,
      // and c is added to b. Tables made by earlier dotted keys are shared, so a following a.b.d =
      // 2 lands in the same b.
      Entry* existing = find_last(*target, keys[i].name);
      if (existing && is_table(existing->value, TableKind::Dotted)) {
        target = &existing->value.table;
        continue;
      }
      // After [a.b] and then [a], the line b.c = 1 meets a header table: a second entry b is added
      // beside the first, and `last` now leads later dotted keys to it. Inline tables and other
      // values fail instead.
      bool header_table = existing && (is_table(existing->value, TableKind::Header) ||
                                       is_table(existing->value, TableKind::Implicit));
      if (existing && !header_table)
        return fail(ConfigCondition::DottedKeyOnNonTable, keys[i].position);
      // A table opened by a header cannot be extended by dotted keys: the
      // new table is the same key again, for the mapping to see twice.
      if (level + i + 1 > kMaxNesting)
        return fail_char(ConfigCondition::UnexpectedCharacter, keys[i].period);
      Entry& made = add_entry(*target, keys[i].name, keys_join_path(*target),
                              table_value(TableKind::Dotted, keys[i].position));
      // The pointer stays good because the next entry goes into the new table's own list, not into
      // the list that holds it.
      target = &made.value.table;
    }
    add_entry(*target, keys.back().name, keys_join_path(*target), std::move(item));
    return true;
  }

  // Like locate(), for positions that only grow: headers are met in text
  // order, so a file of many repeated headers still reads in linear time.
  void locate_forward(std::size_t position, ConfigError& error) {
    // The position must not lie before the point reached by the last call, or the column
    // subtraction would wrap. Unlike locate(), it does not clamp the position to the text either.
    for (; scanned_ < position; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++scanned_line_;
        scanned_line_start_ = scanned_ + 1;
      }
    }
    error.line = scanned_line_;
    error.column = position - scanned_line_start_;
  }

  void add_fault(Table& table, ConfigCondition condition, std::size_t open,
                 const std::vector<Key>& keys) {
    ConfigError fault;
    fault.condition = condition;
    locate_forward(open, fault);
    if (condition == ConfigCondition::RepeatedTable) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) fault.table += '.';
        fault.table += keys[i].name;
      }
    }
    // The empty key is not entered in `last`, and existing indices are unaffected because entries
    // are only appended. The place in the list records where in the table the header appeared.
    table.entries.push_back(Entry{std::string(), false, std::move(fault), Value{}});
  }

  // Makes the table that a [name] or [[name]] header opens the current one.
  // A header that repeats or contradicts an earlier one leaves its
  // condition in the table, to be reported when that table is read.
  void open_table(const std::vector<Key>& keys, bool array, std::size_t open) {
    Table* table = &root_;
    std::size_t level = 0;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      Entry* existing = find_last(*table, keys[i].name);
      ++level;
      // Headers may pass through tables made by dotted keys, but not through inline ones. After a
      // = {}, the header [a.b] adds a second entry a, so the repetition stays visible in the tree.
      if (existing && existing->value.type == Type::Table &&
          existing->value.table.kind != TableKind::Inline) {
        table = &existing->value.table;
      } else if (existing && is_table_array(existing->value)) {
        // A path through an array of tables means its latest element. After [[a]], the header
        // [a.b] goes to the array at level 1, to its last element at level 2, and puts b at level
        // 3.
        table = &existing->value.items.back().table;
        ++level;
      } else {
        table = &add_entry(*table, keys[i].name, true,
                           table_value(TableKind::Implicit, keys[i].position))
                     .value.table;
      }
    }
    const Key& last = keys.back();
    Entry* existing = find_last(*table, last.name);
    ++level;
    if (!array) {
      // A table known only as a prefix may be opened once: [a.b] followed by [a] keeps b and turns
      // a into a header table. Another [a] then finds it marked as such and leaves a fault, while
      // its lines still go into the same table.
      if (existing && is_table(existing->value, TableKind::Implicit)) {
        existing->value.table.kind = TableKind::Header;
        table = &existing->value.table;
      } else if (existing && is_table(existing->value, TableKind::Header)) {
        table = &existing->value.table;
        add_fault(*table, ConfigCondition::RepeatedTable, open, keys);
      } else if (existing && is_table_array(existing->value)) {
        table = &existing->value.items.back().table;
        ++level;
        add_fault(*table, ConfigCondition::TableRedefinedAsArray, open, keys);
      } else {
        // New, or the same key as a value or a dotted-key table: then the
        // mapping sees the key twice.
        table = &add_entry(*table, last.name, true, table_value(TableKind::Header, last.position))
                     .value.table;
      }
    } else {
      // Counts the element below the array. The branch that stays in an existing plain table takes
      // this level back, as there is no array there.
      ++level;
      if (existing && is_table_array(existing->value)) {
        existing->value.items.push_back(table_value(TableKind::Element, open));
        table = &existing->value.items.back().table;
      } else if (existing && (is_table(existing->value, TableKind::Header) ||
                              is_table(existing->value, TableKind::Implicit))) {
        table = &existing->value.table;
        --level;
        add_fault(*table, ConfigCondition::TableRedefinedAsArray, open, keys);
      } else {
        Value tables;
        tables.type = Type::Array;
        tables.of_tables = true;
        tables.position = last.position;
        tables.items.push_back(table_value(TableKind::Element, open));
        table = &add_entry(*table, last.name, true, std::move(tables)).value.items.back().table;
      }
    }
    // Adding entries or elements above can move the table that was current before, so the old
    // pointer must not be used once the tree has changed. Between headers, lines add only to this
    // table and those below it, which leaves it in place.
    current_ = table;
    current_level_ = level;
  }

  // A view, so the text must outlive the parser. The tree holds its own copies of keys and strings
  // and does not depend on it.
  std::string_view text_;
  std::span<const std::string_view> secret_keys_;
  // Reading a secret's value (or the rest of its line), or the table that
  // a header naming a secret opened.
  bool in_secret_ = false;
  // The setting that lasts until the next header; in_secret_ returns to it after each key/value
  // line.
  bool table_secret_ = false;
  std::size_t pos_ = 0;
  // Meaningful only after a method has returned false.
  ConfigError error_;
  Table root_;
  // Points into this object until a header moves it into the tree, so a Parser must stay where it
  // was built.
  Table* current_ = &root_;
  // Nesting level of the current table, the base for the depth checks on the values and dotted
  // keys below it.
  std::size_t current_level_ = 0;
  // Where locate_forward() stopped.
  std::size_t scanned_ = 0;
  std::size_t scanned_line_ = 0;
  std::size_t scanned_line_start_ = 0;
};

}  // namespace

std::expected<Table, ConfigError> parse(std::string_view text,
                                        std::span<const std::string_view> secret_keys) {
  // A Parser serves one document: nothing resets its position, and document() moves the finished
  // tree out of it.
  return Parser(text, secret_keys).document();
}

}  // namespace encship::toml
