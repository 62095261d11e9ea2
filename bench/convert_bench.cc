// The conversion benchmark's tool (bench/convert.sh drives it):
//
//   encship_bench generate <family> <label> <MB> <path> <utf8 path>
//       writes about that much text of a family (a language of
//       bench/texts.h, or "mix"), in the encoding to <path> and as UTF-8
//       to <utf8 path>; characters the encoding lacks are replaced as a
//       writer would
//   encship_bench convert <from label> <to label> <source> <tmp>
//       runs the conversion step; prints "<seconds> <peak KiB>"
//   encship_bench transcode <from label> <to label> <source>
//       reads the source, then times the conversion in memory alone (no
//       file reading or writing), into fresh memory and again into the
//       same memory; prints "<seconds> <seconds>"
//   encship_bench run <folder> <stdout path or -> <program> <args...>
//       runs a program (the real binary, or iconv) in the folder; prints
//       "<seconds> <peak KiB> <exit status> <CPU seconds>"
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/convert.h"
#include "encoding/encoding.h"
#include "encoding/transcode.h"
#include "platform/file.h"
#include "texts.h"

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

// Lines of one language: prose made of its sentences, CSV records, HTML and
// XML markup, numbered items and blank lines, ended by CR LF.
class LineMaker {
 public:
  explicit LineMaker(const bench::Language& language) : language_(language) {
    for (std::string_view sentence : language.sentences) {
      std::size_t at = 0;
      while (at < sentence.size()) {
        std::size_t space = std::min(sentence.find(' ', at), sentence.size());
        std::string_view word = sentence.substr(at, space - at);
        // Words without their punctuation, for fields and tags.
        while (!word.empty() &&
               std::string_view(",.;:!?()").find(word.back()) != std::string_view::npos)
          word.remove_suffix(1);
        if (word.size() > 1) words_.push_back(word);
        at = space + 1;
      }
    }
  }

  void line(Random& random, std::string& out) {
    std::uint32_t kind = random.next(100);
    if (kind < 55) {
      for (std::uint32_t i = 0, n = 1 + random.next(4); i < n; ++i) {
        if (i != 0) out += ' ';
        out += sentence(random);
      }
    } else if (kind < 65) {
      char sep = language_.csv_separator;
      out += std::to_string(1000 + random.next(90000));
      (out += sep) += word(random);
      (out += sep) += word(random);
      (out += sep) += date(random);
      (out += sep) += amount(random);
    } else if (kind < 75) {
      switch (random.next(3)) {
        case 0: ((out += "<p class=\"note\">") += sentence(random)) += "</p>"; break;
        case 1:
          out += "  <li><a href=\"/docs/" + std::to_string(random.next(500)) + ".html\">";
          (out += word(random)) += "</a></li>";
          break;
        default:
          ((out += "<tr><td>") += word(random)) += "</td><td>";
          (out += amount(random)) += "</td></tr>";
      }
    } else if (kind < 83) {
      out += "<item id=\"" + std::to_string(random.next(100000)) + "\" date=\"";
      ((out += date(random)) += "\">") += word(random);
      ((out += ' ') += word(random)) += "</item>";
    } else if (kind < 93) {
      out += std::to_string(1 + random.next(30)) + ") ";
      out += sentence(random);
    }
    out += "\r\n";
  }

 private:
  std::string_view sentence(Random& random) {
    return language_.sentences[random.next(static_cast<std::uint32_t>(language_.sentences.size()))];
  }
  std::string_view word(Random& random) {
    return words_[random.next(static_cast<std::uint32_t>(words_.size()))];
  }
  std::string date(Random& random) {
    char buffer[32];
    unsigned d = 1 + random.next(28), m = 1 + random.next(12), y = 1995 + random.next(35);
    std::string_view style = language_.date;
    if (style == "d.m.y")
      std::snprintf(buffer, sizeof buffer, "%02u.%02u.%u", d, m, y);
    else if (style == "d/m/y")
      std::snprintf(buffer, sizeof buffer, "%02u/%02u/%u", d, m, y);
    else if (style == "y/m/d")
      std::snprintf(buffer, sizeof buffer, "%u/%02u/%02u", y, m, d);
    else if (style == "y.m.d")
      std::snprintf(buffer, sizeof buffer, "%u.%02u.%02u.", y, m, d);
    else
      std::snprintf(buffer, sizeof buffer, "%u-%02u-%02u", y, m, d);
    return buffer;
  }
  std::string amount(Random& random) {
    std::string whole = std::to_string(random.next(2000000));
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (i != 0 && (whole.size() - i) % 3 == 0) grouped += language_.thousands;
      grouped += whole[i];
    }
    unsigned cents = random.next(100);
    return grouped + std::string(language_.decimal) + char('0' + cents / 10) +
           char('0' + cents % 10);
  }

  const bench::Language& language_;
  std::vector<std::string_view> words_;
};

// What a writer uses where the encoding lacks a character.
std::string_view stand_in(char32_t c) {
  switch (c) {
    case 0x00A0: return " ";
    case 0x00AB:
    case 0x00BB:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x05F4: return "\"";
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x05F3: return "'";
    case 0x2013:
    case 0x2014: return "-";
    case 0x2026: return "...";
    case 0x2116: return "N";
    case 0x20AC: return "EUR";
    case 0x20AA: return "NIS";
    case 0x0153: return "oe";
    case 0x00BF:
    case 0x00A1: return "";
    default: return "?";
  }
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
  auto b = static_cast<unsigned char>(text[at]);
  std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i)
    c = c << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return c;
}

// The text with every character that `target` cannot encode replaced by
// what a writer in that encoding would use.
class Substitution {
 public:
  explicit Substitution(encship::TextEncoding target) : target_(target) {}

  std::string apply(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t start = at;
      char32_t c = next_code_point(text, at);
      std::string_view character = text.substr(start, at - start);
      if (c < 0x80) {
        out += character;
        continue;
      }
      auto known = encodable_.find(c);
      if (known == encodable_.end())
        known = encodable_.emplace(c, target_.encode(character).has_value()).first;
      out += known->second ? character : stand_in(c);
    }
    return out;
  }

 private:
  encship::TextEncoding target_;
  std::unordered_map<char32_t, bool> encodable_;
};

// Writes about `megabytes` of text of the family (a language, or "mix" of
// all of them line by line) as the encoding would hold it: `path` in the
// encoding, `utf8_path` the same text as UTF-8.
int generate(std::string_view family, std::string_view label, std::size_t megabytes,
             const char* path, const char* utf8_path) {
  auto target = encship::find_encoding(label);
  if (!target) return 2;
  std::vector<LineMaker> makers;
  for (const bench::Language& language : bench::languages())
    if (family == "mix" || language.name == family) makers.emplace_back(language);
  if (makers.empty()) return 2;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::ofstream utf8_out(utf8_path, std::ios::binary | std::ios::trunc);
  Random random;
  Substitution substitution(*target);
  const std::size_t goal = megabytes * 1000 * 1000;
  std::size_t written = 0;
  std::string block;
  while (written < goal) {
    block.clear();
    while (block.size() < (1 << 20))
      makers[random.next(static_cast<std::uint32_t>(makers.size()))].line(random, block);
    std::string text = substitution.apply(block);
    auto bytes = target->encode(text);
    if (!bytes) return 1;
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    utf8_out.write(text.data(), static_cast<std::streamsize>(text.size()));
    written += std::max(bytes->size(), text.size());
  }
  return out && utf8_out ? 0 : 1;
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

// Runs a program in `folder` (standard output to `stdout_path`, or kept),
// waits for it; prints "<seconds> <peak KiB> <exit status>".
int run_program(const char* folder, const char* stdout_path, char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (std::string_view(stdout_path) != "-")
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0) return 1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto cpu = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  std::printf("%.4f %ld %d %.4f\n", seconds, usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1,
              cpu(usage.ru_utime) + cpu(usage.ru_stime));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "generate")
    return generate(args[1], args[2], std::stoul(std::string(args[3])), argv[5], argv[6]);
  if (args.size() == 5 && args[0] == "convert") return convert(argv[2], argv[3], argv[4], argv[5]);
  if (args.size() == 4 && args[0] == "transcode") return transcode_only(argv[2], argv[3], argv[4]);
  if (args.size() >= 4 && args[0] == "run") return run_program(argv[2], argv[3], argv + 4);
  std::fprintf(stderr, "usage: see bench/convert_bench.cc\n");
  return 2;
}
