// The conversion benchmark's tool (bench/convert.sh drives it):
//
//   encship_bench generate cp1251|utf8|shift_jis <MB> <path>
//       writes a generated text of about that size
//   encship_bench convert <from label> <to label> <source> <tmp>
//       runs the conversion step; prints "<seconds> <peak KiB>"
//   encship_bench transcode <from label> <to label> <source>
//       reads the source, then times the conversion in memory alone (no
//       file reading or writing), into fresh memory and again into the
//       same memory; prints "<seconds> <seconds>"
//   encship_bench iconv <from> <to> <source> <tmp>
//       runs glibc's iconv on the same files; prints "<seconds> <peak KiB>"
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/convert.h"
#include "encoding/encoding.h"
#include "encoding/transcode.h"
#include "platform/file.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A small fixed random sequence, so that every run converts the same text.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint32_t next(std::uint32_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((state >> 33) % bound);
  }
};

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Russian-looking prose: words of Cyrillic letters, some capitals, digits
// and punctuation, lines of about 70 characters ended by CR LF.
std::string russian_line(Random& random, bool utf8) {
  std::string line;
  std::size_t length = 0;
  while (length < 60 + random.next(20)) {
    std::uint32_t word = 2 + random.next(9);
    for (std::uint32_t i = 0; i < word; ++i) {
      bool capital = i == 0 && random.next(8) == 0;
      std::uint32_t letter = random.next(32);
      if (utf8) {
        put_utf8(line, (capital ? 0x0410 : 0x0430) + letter);
      } else {
        line += static_cast<char>((capital ? 0xC0 : 0xE0) + letter);
      }
    }
    length += word + 1;
    std::uint32_t mark = random.next(16);
    if (mark == 0) line += ',';
    if (mark == 1) line += '.';
    if (mark == 2) line += std::to_string(random.next(2000));
    line += ' ';
  }
  line += "\r\n";
  return line;
}

constexpr std::string_view kKanji =
    "日本人大年中出本子生会上下自事分時間者行前後見言学気手新国同市社地方場合内外東西南北"
    "長高小山川田水火木金土月今明白国語文章作家電車駅道店品物食飲話読書聞私彼女男";

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    out.push_back((char32_t(text[i] & 0x0F) << 12) | (char32_t(text[i + 1] & 0x3F) << 6) |
                  char32_t(text[i + 2] & 0x3F));
  }
  return out;
}

// Japanese-looking prose: kanji, hiragana, some katakana and ASCII digits,
// 。 and 、, lines of about 40 characters ended by CR LF; as UTF-8.
std::string japanese_line(Random& random, const std::vector<char32_t>& kanji) {
  std::string line;
  for (std::uint32_t i = 0, length = 30 + random.next(20); i < length; ++i) {
    std::uint32_t kind = random.next(10);
    if (kind < 4) {
      put_utf8(line, kanji[random.next(static_cast<std::uint32_t>(kanji.size()))]);
    } else if (kind < 8) {
      put_utf8(line, 0x3041 + random.next(83));
    } else if (kind < 9) {
      put_utf8(line, 0x30A1 + random.next(83));
    } else {
      line += static_cast<char>('0' + random.next(10));
    }
    if (random.next(12) == 0) put_utf8(line, random.next(2) ? 0x3002 : 0x3001);
  }
  line += "\r\n";
  return line;
}

int generate(std::string_view kind, std::size_t megabytes, const char* path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Random random;
  std::vector<char32_t> kanji = code_points(kKanji);
  encship::TextEncoding shift_jis = *encship::find_encoding("shift_jis");
  const std::size_t target = megabytes * 1000 * 1000;
  std::size_t written = 0;
  std::string block;
  while (written < target) {
    block.clear();
    while (block.size() < (1 << 20)) {
      if (kind == "cp1251") block += russian_line(random, false);
      else if (kind == "utf8") block += russian_line(random, true);
      else block += japanese_line(random, kanji);
    }
    if (kind == "shift_jis") block = *shift_jis.encode(block);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
  }
  return out ? 0 : 1;
}

long peak_kib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

int convert(const char* from, const char* to, const char* source, const char* tmp) {
  auto start = Clock::now();
  auto result = encship::convert_file(encship::File{source, "", tmp}, *encship::find_encoding(from),
                                      *encship::find_encoding(to));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().detailed().c_str());
    return 1;
  }
  std::printf("%.3f %ld\n", seconds, peak_kib(RUSAGE_SELF));
  return 0;
}

int transcode_only(const char* from, const char* to, const char* source) {
  auto bytes = encship::platform::read_whole_file(source);
  if (!bytes) return 1;
  // The first run writes to fresh memory, the second to the same memory
  // again: the difference is the cost of the system's first touch of pages.
  encship::encoding::ByteBuffer out;
  double seconds[2];
  for (double& taken : seconds) {
    out.clear();
    auto start = Clock::now();
    auto fault = encship::encoding::transcode(*encship::find_encoding(from),
                                              *encship::find_encoding(to), *bytes, out);
    taken = std::chrono::duration<double>(Clock::now() - start).count();
    if (fault != encship::encoding::TranscodeFault::None) return 1;
  }
  std::printf("%.3f %.3f\n", seconds[0], seconds[1]);
  return 0;
}

int run_iconv(const char* from, const char* to, const char* source, const char* tmp) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string from_arg = from;
  std::string to_arg = to;
  std::string source_arg = source;
  std::string program = "iconv";
  std::string f = "-f";
  std::string t = "-t";
  char* argv[] = {program.data(), f.data(), from_arg.data(), t.data(), to_arg.data(),
                  source_arg.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "iconv", &actions, nullptr, argv, environ) != 0) return 1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "generate")
    return generate(args[1], std::stoul(std::string(args[2])), argv[4]);
  if (args.size() == 5 && args[0] == "convert") return convert(argv[2], argv[3], argv[4], argv[5]);
  if (args.size() == 4 && args[0] == "transcode") return transcode_only(argv[2], argv[3], argv[4]);
  if (args.size() == 5 && args[0] == "iconv") return run_iconv(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: see bench/convert_bench.cc\n");
  return 2;
}
