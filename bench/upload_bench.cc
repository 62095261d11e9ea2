// Drives the upload path for bench/upload.sh.
//   encship_upload_bench text <path> <bytes>
//       writes that many bytes of UTF-8 text (Cyrillic and Latin words)
//   encship_upload_bench upload <port> <user> <password> <serverkey> <remote folder> <file>...
//       one session on 127.0.0.1 that uploads each file under its own name;
//       a serverkey of "-" leaves it unset (the log then shows the server's)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/logger.h"
#include "main/run.h"
#include "remote/session.h"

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
      std::size_t take = std::min(line.size(), size - written);
      out.write(line.data(), static_cast<std::streamsize>(take));
      written += take;
      line.clear();
    }
  }
  return out ? 0 : 1;
}

int upload(char** args, int count) {
  encship::Config config;
  config.upload.host = "127.0.0.1";
  config.upload.port = static_cast<std::uint16_t>(std::atoi(args[0]));
  config.upload.user = args[1];
  config.upload.password = args[2];
  if (std::string(args[3]) != "-") config.upload.serverkey = args[3];
  const std::string folder = args[4];
  for (int i = 5; i < count; ++i) {
    std::string name = std::filesystem::path(args[i]).filename().string();
    config.file.push_back({args[i], folder + "/" + name, args[i]});
  }
  if (!encship::log::open("log.txt", encship::log::Level::Debug)) return 1;
  auto session = encship::create_session();
  if (!session) return 1;
  auto delivered = encship::deliver_files(*session, config);
  if (!delivered) {
    std::fprintf(stderr, "Error: %s\n", delivered.error().detailed().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "text") {
    return write_text(argv[2], std::strtoull(argv[3], nullptr, 10));
  }
  if (argc >= 8 && std::string(argv[1]) == "upload") return upload(argv + 2, argc - 2);
  std::fprintf(stderr, "usage: see the top of bench/upload_bench.cc\n");
  return 2;
}
