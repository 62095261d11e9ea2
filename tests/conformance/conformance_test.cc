// The TOML conformance suite, run through toml_to_json: every valid case
// must decode to the expected JSON, every invalid case must be rejected,
// except the cases listed below whose difference follows from the
// program's own rules.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/utf8.h"

namespace encship::testing {
namespace {

namespace fs = std::filesystem;

// Cases on which the program differs from the suite, and why.
const std::map<std::string, std::string> kExpectedDifferences = {
    {"valid/array/mixed-int-float.toml", "arrays of mixed types are rejected"},
    {"valid/inline-table/key-dotted-05.toml", "arrays of mixed types are rejected"},
    {"invalid/control/bare-cr.toml", "CR bytes are removed before reading"},
    {"invalid/control/comment-cr.toml", "CR bytes are removed before reading"},
    {"invalid/control/rawstring-cr.toml", "CR bytes are removed before reading"},
};

// ---- a small JSON reader, enough for the suite's files

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  // Strings are stored decoded, numbers and booleans exactly as they were spelled.
  std::string text;  // String, Number, Bool
  std::vector<Json> items;
  std::map<std::string, Json> members;
};

// Recursive descent over a view, so the text must outlive the reader. The results are copies, so a
// Json may outlive both.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Succeeds only when a single value fills the whole text, white space aside. After a failure
  // `out` may be partly filled.
  bool read(Json& out) {
    if (!value(out)) return false;
    space();
    return pos_ == text_.size();
  }

 private:
  void space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Skips white space even when it then returns false, but takes the character only on a match, so
  // callers can try one character and go on to another.
  bool eat(char c) {
    space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool hex4(unsigned& code) {
    if (pos_ + 4 > text_.size()) return false;
    code = static_cast<unsigned>(std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16));
    pos_ += 4;
    return true;
  }

  // Appends to `out`, so callers pass an empty string. The loop stops at the closing quote or at
  // the end of the text, and the last eat tells the two apart.
  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, code);
          break;
        }
        // The quote, the backslash and the slash stand for themselves after a backslash.
        default: out += e; break;
      }
    }
    return eat('"');
  }

  // Chooses by the first character and expects a freshly made `out`, since members, items and text
  // are added to what is there.
  bool value(Json& out) {
    space();
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      out.kind = Json::Kind::Object;
      // The empty object is settled first because the loop demands a key on each pass; for the
      // same reason a comma before the closing brace is refused.
      if (eat('}')) return true;
      do {
        std::string key;
        space();
        if (!string(key) || !eat(':')) return false;
        if (!value(out.members[key])) return false;
      } while (eat(','));
      return eat('}');
    }
    if (c == '[') {
      ++pos_;
      out.kind = Json::Kind::Array;
      if (eat(']')) return true;
      do {
        // The element is made first and filled in place. Nested arrays grow their own `items`, so
        // the reference stays valid during the call.
        out.items.emplace_back();
        if (!value(out.items.back())) return false;
      } while (eat(','));
      return eat(']');
    }
    if (c == '"') {
      out.kind = Json::Kind::String;
      return string(out.text);
    }
    // A bare word runs up to a comma, closing bracket or white space. In "[1,]" the second word is
    // empty, which makes the array fail.
    std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view(",]} \t\n\r").find(text_[pos_]) == std::string_view::npos)
      ++pos_;
    out.text = std::string(text_.substr(start, pos_ - start));
    out.kind = out.text == "null"                          ? Json::Kind::Null
               : out.text == "true" || out.text == "false" ? Json::Kind::Bool
                                                           : Json::Kind::Number;
    return !out.text.empty();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---- comparison by meaning

bool is_tagged(const Json& json) {
  // A leaf has exactly the members `type` and `value`, both strings. A TOML table with keys of
  // those names holds objects there, so it is not taken for a leaf.
  if (json.kind != Json::Kind::Object || json.members.size() != 2) return false;
  auto type = json.members.find("type");
  auto value = json.members.find("value");
  return type != json.members.end() && value != json.members.end() &&
         type->second.kind == Json::Kind::String && value->second.kind == Json::Kind::String;
}

// Date-times compared in one spelling: upper case, 'T', no trailing zeros
// in the fraction of a second.
std::string normal_datetime(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Index 10 is the place just after YYYY-MM-DD.
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  std::size_t dot = text.find('.');
  if (dot != std::string::npos) {
    // `end` stops after the digits, `last` after the last digit worth keeping: "00.500Z" becomes
    // "00.5Z". With nothing but zeros the dot goes too, so "00.000Z" becomes "00Z".
    std::size_t end = dot + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    std::size_t last = end;
    while (last > dot + 1 && text[last - 1] == '0') --last;
    if (last == dot + 1) last = dot;
    text.erase(last, end - last);
  }
  return text;
}

// Numbers are compared by value, so 1e3 equals 1000.0. NaN is unequal even to itself and needs its
// own test. Strings and booleans must match exactly.
bool same_scalar(const std::string& type, const std::string& a, const std::string& b) {
  if (type == "integer") return std::stoll(a) == std::stoll(b);
  if (type == "float") {
    double x = std::strtod(a.c_str(), nullptr);
    double y = std::strtod(b.c_str(), nullptr);
    return (std::isnan(x) && std::isnan(y)) || x == y;
  }
  if (type.starts_with("datetime") || type.ends_with("-local"))
    return normal_datetime(a) == normal_datetime(b);
  return a == b;
}

// On a difference `where` is built from the inside out: the innermost call writes " value", and
// each caller puts its own step in front, giving for example ".a.b[2] value".
bool same_json(const Json& got, const Json& want, std::string& where) {
  // Leaves are objects too, so they must be caught before the member-by-member comparison, which
  // would compare their values as plain text.
  if (is_tagged(got) && is_tagged(want)) {
    const std::string& type = want.members.at("type").text;
    if (got.members.at("type").text != type ||
        !same_scalar(type, got.members.at("value").text, want.members.at("value").text)) {
      where += " value";
      return false;
    }
    return true;
  }
  if (got.kind != want.kind) return false;
  if (got.kind == Json::Kind::Array) {
    if (got.items.size() != want.items.size()) return false;
    for (std::size_t i = 0; i < got.items.size(); ++i) {
      if (!same_json(got.items[i], want.items[i], where)) {
        where.insert(0, fmt::format("[{}]", i));
        return false;
      }
    }
    return true;
  }
  if (got.kind == Json::Kind::Object) {
    // With equal sizes, finding each wanted key also proves that `got` has no extra ones.
    if (got.members.size() != want.members.size()) return false;
    for (const auto& [key, value] : want.members) {
      auto found = got.members.find(key);
      if (found == got.members.end()) {
        where = "." + key + " missing";
        return false;
      }
      if (!same_json(found->second, value, where)) {
        where.insert(0, "." + key);
        return false;
      }
    }
    return true;
  }
  return got.text == want.text;
}

// ---- running the tool

struct ToolRun {
  // Stays -1 when the tool did not exit by itself, for example after a signal, so a crash counts
  // neither as acceptance (0) nor as rejection (1).
  int status = -1;
  std::string out;
};

// Runs the tool in a child process with `input` as its standard input, collects its standard
// output through a pipe and drops its standard error.
ToolRun run_tool(const fs::path& input) {
  int out_pipe[2];
  // Close-on-exec shuts both original pipe ends in the tool; the copy that dup2 puts on standard
  // output does not inherit the flag and stays open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(input.c_str(), O_RDONLY);
    int null = ::open("/dev/null", O_WRONLY);
    // 126 here and 127 after a failed exec differ from the tool's own 0 and 1. _exit leaves the
    // buffers and exit handlers copied from the parent alone.
    if (in < 0 || null < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(ENCSHIP_TOML_TO_JSON, ENCSHIP_TOML_TO_JSON, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ToolRun run;
  char buffer[65536];
  // Output is drained before waitpid: a tool with more to print than the pipe holds would block,
  // and the wait would never end. End of file arrives only because the parent has closed its own
  // write end. An interrupted read is tried again.
  for (;;) {
    ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
    if (got > 0) {
      run.out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Names are relative to the suite and use forward slashes, the form of the keys in
// kExpectedDifferences. Sorting gives a steady order, which directory iteration does not promise.
std::vector<std::string> cases_in(const fs::path& suite, const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(suite / folder)) {
    if (entry.path().extension() == ".toml")
      names.push_back(fs::relative(entry.path(), suite).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TomlConformance, SuiteCasesBehaveAsExpected) {
  const fs::path suite = fs::path(ENCSHIP_SOURCE_DIR) / ".." / "shared" / "toml-test";
  // Tested first because iterating over a folder that does not exist throws.
  if (!fs::is_directory(suite)) GTEST_SKIP() << "no conformance suite at " << suite;

  std::set<std::string> differing;
  std::size_t valid_total = 0, valid_passed = 0, invalid_total = 0, invalid_passed = 0;
  for (const std::string& name : cases_in(suite, "valid")) {
    ++valid_total;
    ToolRun run = run_tool(suite / name);
    std::string where;
    bool passed = false;
    if (run.status == 0) {
      Json got, want;
      // Drops the five characters of ".toml": valid/a.toml is checked against valid/a.json.
      std::string expected_path = name.substr(0, name.size() - 5) + ".json";
      // Unreadable JSON on either side ends the whole test at once instead of counting as a
      // difference.
      ASSERT_TRUE(JsonReader(run.out).read(got)) << name << ": tool printed bad JSON\n" << run.out;
      ASSERT_TRUE(JsonReader(read_file(suite / expected_path)).read(want)) << expected_path;
      passed = same_json(got, want, where);
    } else {
      where = " rejected";
    }
    if (passed) {
      ++valid_passed;
    } else {
      // Recorded even when the difference is expected, since the loop at the end compares the list
      // with this set.
      differing.insert(name);
      EXPECT_TRUE(kExpectedDifferences.contains(name)) << name << ":" << where << "\n" << run.out;
    }
  }
  for (const std::string& name : cases_in(suite, "invalid")) {
    ++invalid_total;
    ToolRun run = run_tool(suite / name);
    // Only exit status 1 is a rejection; a crash or a tool that could not be started is reported
    // as a difference.
    if (run.status == 1) {
      ++invalid_passed;
    } else {
      differing.insert(name);
      EXPECT_TRUE(kExpectedDifferences.contains(name))
          << name << ": accepted (status " << run.status << ")\n"
          << run.out;
    }
  }
  // The list stays exact: a listed case that passes is taken off it.
  for (const auto& [name, reason] : kExpectedDifferences)
    EXPECT_TRUE(differing.contains(name)) << name << " now agrees with the suite";

  // Expected differences are not counted as passed, so the test can succeed with totals below the
  // full number.
  std::cout << "conformance: valid " << valid_passed << "/" << valid_total << ", invalid "
            << invalid_passed << "/" << invalid_total << ", expected differences "
            << kExpectedDifferences.size() << "\n";
}

}  // namespace
}  // namespace encship::testing
