// Test data for bench/upload.sh.
//   encship_upload_bench text <path> <bytes>
//       writes that many bytes of UTF-8 text (Cyrillic and Latin words)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int write_text(const std::string& path, std::size_t size) {
  static const char* words[] = {"файл",   "сервер", "кодировка", "строка", "данные",
                                "отчёт",  "report", "upload",    "line",   "text",
                                "запись", "2024",   "итого",     "value",  "счёт"};
  std::ofstream out(path, std::ios::binary);
  std::string line;
  std::uint64_t state = 88172645463325252ull;
  std::size_t written = 0;
  while (written < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    line += words[state % (sizeof words / sizeof *words)];
    line += (state >> 32) % 9 == 0 ? "\n" : " ";
    if (line.size() >= 4096) {
      // Cut only between characters, so the file stays valid UTF-8.
      std::size_t take = std::min(line.size(), size - written);
      while (take < line.size() && (static_cast<unsigned char>(line[take]) & 0xc0) == 0x80) --take;
      if (take == 0) {
        // Too little room left for the next character: blanks fill it.
        line.assign(size - written, ' ');
        take = line.size();
      }
      out.write(line.data(), static_cast<std::streamsize>(take));
      written += take;
      line.clear();
    }
  }
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "text") {
    return write_text(argv[2], std::strtoull(argv[3], nullptr, 10));
  }
  std::fprintf(stderr, "usage: encship_upload_bench text <path> <bytes>\n");
  return 2;
}
