// Build-time generator of the table of characters that quoted text escapes.
//
//   make_escapes <UnicodeData.txt> <DerivedCoreProperties.txt> <out.h> <out.cc>
//
// Reads the Unicode Character Database as packaged by Debian (unicode-data)
// and writes the code points to escape as ascending, disjoint ranges: the
// general categories Cc, Cf, Cs, Co, Cn (everything UnicodeData.txt does not
// list), Zl, Zp, Zs but the space itself, and every Grapheme_Extend
// character, whatever its category.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kCodePoints = 0x110000;

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "make_escapes: " << why << "\n";
  std::exit(1);
}

std::vector<std::string> read_lines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The semicolon-separated fields of a data line, comment removed.
std::vector<std::string_view> fields(std::string_view line) {
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t semicolon = line.find(';');
    parts.push_back(trimmed(line.substr(0, semicolon)));
    if (semicolon == std::string_view::npos) return parts;
    line.remove_prefix(semicolon + 1);
  }
}

std::uint32_t code_point(std::string_view hex) {
  if (hex.empty() || hex.size() > 6) fail("bad code point '" + std::string(hex) + "'");
  std::uint32_t value = 0;
  for (char c : hex) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) fail("bad code point '" + std::string(hex) + "'");
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (value >= kCodePoints) fail("code point out of range '" + std::string(hex) + "'");
  return value;
}

bool escaped_category(std::string_view category, std::uint32_t c) {
  if (category == "Zs") return c != ' ';
  return category == "Cc" || category == "Cf" || category == "Cs" || category == "Co" ||
         category == "Cn" || category == "Zl" || category == "Zp";
}

// Marks by general category. A range is listed as two lines whose names end
// in ", First>" and ", Last>".
void mark_categories(const char* path, std::vector<bool>& escape) {
  std::vector<bool> listed(kCodePoints, false);
  std::uint32_t range_first = kCodePoints;
  for (const std::string& line : read_lines(path)) {
    if (trimmed(line).empty()) continue;
    std::vector<std::string_view> field = fields(line);
    if (field.size() < 3) fail("bad line in " + std::string(path) + ": " + line);
    std::uint32_t first = code_point(field[0]);
    std::uint32_t last = first;
    if (field[1].ends_with(", First>")) {
      range_first = first;
      continue;
    }
    if (field[1].ends_with(", Last>")) {
      if (range_first > first) fail("range without its first line at " + line);
      first = range_first;
      range_first = kCodePoints;
    }
    for (std::uint32_t c = first; c <= last; ++c) {
      listed[c] = true;
      escape[c] = escaped_category(field[2], c);
    }
  }
  if (range_first != kCodePoints) fail("range without its last line");
  for (std::uint32_t c = 0; c < kCodePoints; ++c)
    if (!listed[c]) escape[c] = true;
}

void mark_grapheme_extend(const char* path, std::vector<bool>& escape) {
  std::size_t found = 0;
  for (const std::string& line : read_lines(path)) {
    std::vector<std::string_view> field = fields(line);
    if (field.size() < 2 || field[1] != "Grapheme_Extend") continue;
    std::string_view span = field[0];
    std::size_t dots = span.find("..");
    std::uint32_t first = code_point(span.substr(0, dots));
    std::uint32_t last = dots == std::string_view::npos ? first : code_point(span.substr(dots + 2));
    if (last < first) fail("bad range at " + line);
    for (std::uint32_t c = first; c <= last; ++c) escape[c] = true;
    ++found;
  }
  if (found == 0) fail(std::string("no Grapheme_Extend in ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5)
    fail("usage: make_escapes <UnicodeData.txt> <DerivedCoreProperties.txt> <out.h> <out.cc>");
  std::vector<bool> escape(kCodePoints, false);
  mark_categories(argv[1], escape);
  mark_grapheme_extend(argv[2], escape);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (std::uint32_t c = 0; c < kCodePoints; ++c) {
    if (!escape[c]) continue;
    if (!ranges.empty() && ranges.back().second + 1 == c) {
      ranges.back().second = c;
    } else {
      ranges.emplace_back(c, c);
    }
  }

  std::ostringstream header;
  header << "// Generated by make_escapes from " << argv[1] << " and " << argv[2]
         << ". Do not edit.\n"
         << "#pragma once\n\n#include <cstdint>\n\nnamespace encship::escapes {\n\n"
         << "struct Range {\n  std::uint32_t first;\n  std::uint32_t last;\n};\n\n"
         << "// Ascending and disjoint.\n"
         << "extern const Range ranges[" << ranges.size() << "];\n\n"
         << "}  // namespace encship::escapes\n";
  std::ostringstream source;
  source << "// Generated by make_escapes. Do not edit.\n"
         << "#include \"core/escapes.h\"\n\nnamespace encship::escapes {\n\n"
         << "const Range ranges[" << ranges.size() << "] = {\n";
  for (auto [first, last] : ranges)
    source << "  {0x" << std::hex << first << ", 0x" << last << "},\n";
  source << "};\n\n}  // namespace encship::escapes\n";

  std::ofstream header_file(argv[3], std::ios::binary);
  header_file << header.str();
  std::ofstream source_file(argv[4], std::ios::binary);
  source_file << source.str();
  if (!header_file || !source_file) fail("cannot write the output");
  return 0;
}
