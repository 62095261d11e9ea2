// Build-time generator of the codec index tables.
//
//   make_indexes <encoding-indexes.js> <out.h> <out.cc>
//
// Reads the WHATWG index data as packaged by Debian (one JavaScript object
// literal holding an array per index) and writes them as C++ arrays, one per
// index, indexed by pointer, 0 where the index has no code point (no index
// maps a pointer to U+0000). The packaged data predates the GB18030-2022
// revision of index gb18030; the 18 entries that revision changed are
// applied here.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct IndexShape {
  const char* name;  // key in the data file
  std::size_t size;  // number of pointers the codecs address
  const char* type;  // element type of the C++ array
};

// The multi-byte indexes, sized by the largest pointer their decoders form.
const IndexShape kMultiByte[] = {
    {"big5", (0xFE - 0x81) * 157 + 157, "std::uint32_t"},
    {"euc-kr", (0xFE - 0x81) * 190 + 190, "std::uint16_t"},
    {"gb18030", (0xFE - 0x81) * 190 + 190, "std::uint16_t"},
    {"jis0208", (0xFC - 0xC1) * 188 + 188, "std::uint16_t"},
    {"jis0212", 94 * 94, "std::uint16_t"},
};

const char* const kSingleByte[] = {
    "ibm866",       "iso-8859-2",     "iso-8859-3",   "iso-8859-4",   "iso-8859-5",
    "iso-8859-6",   "iso-8859-7",     "iso-8859-8",   "iso-8859-10",  "iso-8859-13",
    "iso-8859-14",  "iso-8859-15",    "iso-8859-16",  "koi8-r",       "koi8-u",
    "macintosh",    "windows-874",    "windows-1250", "windows-1251", "windows-1252",
    "windows-1253", "windows-1254",   "windows-1255", "windows-1256", "windows-1257",
    "windows-1258", "x-mac-cyrillic",
};

// GB18030-2022 moved these pointers from Private Use code points to the
// code points that Unicode has since assigned to the characters.
const std::pair<std::size_t, std::uint32_t> kGb18030Revision2022[] = {
    {7182, 0xFE10},  {7183, 0xFE12},  {7184, 0xFE11},  {7185, 0xFE13},  {7186, 0xFE14},
    {7187, 0xFE15},  {7188, 0xFE16},  {7201, 0xFE17},  {7202, 0xFE18},  {7208, 0xFE19},
    {23775, 0x9FB4}, {23783, 0x9FB5}, {23788, 0x9FB6}, {23789, 0x9FB7}, {23795, 0x9FB8},
    {23812, 0x9FB9}, {23829, 0x9FBA}, {23845, 0x9FBB},
};

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "make_indexes: " << why << "\n";
  std::exit(1);
}

// A value of the data: a number, null, or an array of values.
struct Value {
  std::optional<std::uint32_t> number;
  std::vector<Value> items;
  bool is_array = false;
};

class Parser {
 public:
  explicit Parser(std::string text) : text_(std::move(text)) {}

  // The array that follows `"name":` in the data.
  Value array_named(const std::string& name) {
    std::string key = "\"" + name + "\":";
    std::size_t at = text_.find(key);
    if (at == std::string::npos) fail("no index " + name);
    pos_ = at + key.size();
    Value value = parse();
    if (!value.is_array) fail("index " + name + " is not an array");
    return value;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  Value parse() {
    skip_space();
    if (pos_ >= text_.size()) fail("unexpected end of data");
    Value value;
    char c = text_[pos_];
    if (c == '[') {
      value.is_array = true;
      ++pos_;
      skip_space();
      if (text_[pos_] == ']') {
        ++pos_;
        return value;
      }
      for (;;) {
        value.items.push_back(parse());
        skip_space();
        if (text_[pos_] == ',') {
          ++pos_;
        } else if (text_[pos_] == ']') {
          ++pos_;
          return value;
        } else {
          fail("bad array at offset " + std::to_string(pos_));
        }
      }
    }
    if (text_.compare(pos_, 4, "null") == 0) {
      pos_ += 4;
      return value;
    }
    if (!std::isdigit(static_cast<unsigned char>(c)))
      fail("bad value at offset " + std::to_string(pos_));
    std::uint64_t number = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      number = number * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
      if (number > 0x10FFFFFF) fail("number out of range");
      ++pos_;
    }
    value.number = static_cast<std::uint32_t>(number);
    return value;
  }

  std::string text_;
  std::size_t pos_ = 0;
};

std::string identifier(const std::string& name) {
  std::string id = name;
  for (char& c : id)
    if (c == '-') c = '_';
  return id;
}

void write_array(std::ostream& out, const char* type, const std::string& id,
                 const std::vector<std::uint32_t>& values) {
  out << "const " << type << " " << id << "[" << values.size() << "] = {";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i % 16 == 0) out << "\n ";
    out << " " << values[i] << ",";
  }
  out << "\n};\n\n";
}

std::vector<std::uint32_t> pointer_table(const Value& array, std::size_t size, bool wide,
                                         const std::string& name) {
  if (array.items.size() > size) fail("index " + name + " has more pointers than expected");
  std::vector<std::uint32_t> table(size, 0);
  for (std::size_t pointer = 0; pointer < array.items.size(); ++pointer) {
    const Value& item = array.items[pointer];
    if (item.is_array) fail("index " + name + " holds a nested array");
    if (!item.number) continue;
    std::uint32_t code_point = *item.number;
    if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point < 0xE000))
      fail("index " + name + " holds an impossible code point");
    if (!wide && code_point > 0xFFFF) fail("index " + name + " leaves the BMP");
    table[pointer] = code_point;
  }
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: make_indexes <encoding-indexes.js> <out.h> <out.cc>");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  std::stringstream buffer;
  buffer << in.rdbuf();
  Parser parser(buffer.str());

  std::ostringstream header;
  std::ostringstream source;
  header << "// Generated by make_indexes from " << argv[1] << ". Do not edit.\n"
         << "#pragma once\n\n#include <cstdint>\n\nnamespace encship::encoding::index {\n\n";
  source << "// Generated by make_indexes from " << argv[1] << ". Do not edit.\n"
         << "#include \"encoding/codecs/indexes.h\"\n\nnamespace encship::encoding::index {\n\n";

  for (const IndexShape& shape : kMultiByte) {
    bool wide = std::string(shape.type) == "std::uint32_t";
    std::vector<std::uint32_t> table =
        pointer_table(parser.array_named(shape.name), shape.size, wide, shape.name);
    if (std::string(shape.name) == "gb18030") {
      for (auto [pointer, code_point] : kGb18030Revision2022) table[pointer] = code_point;
    }
    std::string id = identifier(shape.name);
    header << "extern const " << shape.type << " " << id << "[" << shape.size << "];\n";
    write_array(source, shape.type, id, table);
  }

  for (const char* name : kSingleByte) {
    std::vector<std::uint32_t> table = pointer_table(parser.array_named(name), 128, false, name);
    std::string id = identifier(name);
    header << "extern const std::uint16_t " << id << "[128];\n";
    write_array(source, "std::uint16_t", id, table);
  }

  // gb18030 ranges: pairs of (pointer, code point), ascending in both.
  Value ranges = parser.array_named("gb18030-ranges");
  std::vector<std::uint32_t> pointers;
  std::vector<std::uint32_t> code_points;
  for (const Value& pair : ranges.items) {
    if (!pair.is_array || pair.items.size() != 2 || !pair.items[0].number || !pair.items[1].number)
      fail("bad gb18030-ranges entry");
    if (!pointers.empty() &&
        (*pair.items[0].number <= pointers.back() || *pair.items[1].number <= code_points.back()))
      fail("gb18030-ranges is not ascending");
    pointers.push_back(*pair.items[0].number);
    code_points.push_back(*pair.items[1].number);
  }
  header << "extern const std::uint32_t gb18030_ranges_pointer[" << pointers.size() << "];\n"
         << "extern const std::uint32_t gb18030_ranges_code_point[" << pointers.size() << "];\n";
  write_array(source, "std::uint32_t", "gb18030_ranges_pointer", pointers);
  write_array(source, "std::uint32_t", "gb18030_ranges_code_point", code_points);

  header << "\n}  // namespace encship::encoding::index\n";
  source << "}  // namespace encship::encoding::index\n";

  std::ofstream header_file(argv[2], std::ios::binary);
  header_file << header.str();
  std::ofstream source_file(argv[3], std::ios::binary);
  source_file << source.str();
  if (!header_file || !source_file) fail("cannot write the output");
  return 0;
}
