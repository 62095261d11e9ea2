// The binary on an emulated processor that has AVX2 and BMI but no LZCNT
// (qemu's Haswell without ABM), where an instruction compiled for LZCNT
// runs as BSR and counts from the other end: a real conversion there must
// give the bytes it gives on this machine. Built only where qemu-x86_64
// is found (tests/CMakeLists.txt names it).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../bench/texts.h"
#include "binary_run.h"

namespace encship::testing {
namespace {

// A small fixed random sequence, so that every run converts the same text.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint32_t next(std::uint32_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((state >> 33) % bound);
  }
};

const bench::Language& language(std::string_view name) {
  for (const bench::Language& language : bench::languages())
    if (language.name == name) return language;
  throw std::invalid_argument(std::string(name));
}

// About `size` bytes of a language's text as UTF-8: prose, markup, tables
// of figures, and the two-byte signs (degree, plus-minus, times, section)
// that stop the 32-byte loops' shortcut for text of three-byte characters.
std::string document(const bench::Language& language, std::size_t size) {
  Random random;
  auto sentence = [&] {
    return std::string(
        language.sentences[random.next(static_cast<std::uint32_t>(language.sentences.size()))]);
  };
  std::string text;
  while (text.size() < size) {
    switch (random.next(5)) {
      case 0: text += "<p class=\"note\">" + sentence() + "</p>"; break;
      case 1:
        text += "<tr><td>" + std::to_string(random.next(100000)) + "</td><td>" +
                std::to_string(random.next(40)) + "\u00B0C \u00B1" +
                std::to_string(random.next(9)) + "</td><td>" + std::to_string(random.next(90)) +
                "\u00D7" + std::to_string(random.next(90)) + " \u00A7" +
                std::to_string(random.next(20)) + "</td></tr>";
        break;
      case 2:
        text += std::to_string(1 + random.next(30)) + ") " + sentence() + " " + sentence();
        break;
      default: text += sentence();
    }
    text += "\r\n";
  }
  return text;
}

std::string config(const std::string& to) {
  return "[upload]\nhost = \"127.0.0.1\"\nport = 1\nuser = \"deploy\"\npassword = \"secret\"\n"
         "serverkey = \"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\"\n\n"
         "[encodings]\nfrom = \"utf-8\"\nto = \"" +
         to + "\"\n\n[[file]]\nsource = 'a.txt'\nuploadpath = '/srv/in/a.txt'\ntmp = 'a.tmp'\n";
}

TEST(EmulatedProcessor, ConvertsWithoutLzcntAsOnThisMachine) {
  struct Case {
    const char* label;
    const char* name;    // as the log shows it
    const char* family;  // of bench/texts.h
  };
  const Case cases[] = {{"gbk", "gbk", "chinese-simplified"},
                        {"euc-kr", "windows-949", "korean"},
                        {"shift_jis", "windows-31j", "japanese"}};
  for (const auto& [label, name, family] : cases) {
    const std::string text = document(language(family), 1 << 20);
    ScratchDir here, emulated;
    for (const ScratchDir* dir : {&here, &emulated}) {
      dir->write("config.toml", config(label));
      dir->write("a.txt", text);
    }
    run_encship(here.path());
    // Ends at the connection, after the conversion, like the run here.
    const std::string command = "cd '" + emulated.path().string() +
                                "' && '" ENCSHIP_QEMU "' -cpu Haswell,-abm '" ENCSHIP_BINARY
                                "' >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), -1) << label;
    const std::vector<std::string> converted = {
        "INFO Configuration loaded", std::string("INFO Converting from utf-8 to ") + name,
        "INFO Converted file a.txt to a.tmp"};
    auto conversion_lines = [](const ScratchDir& dir) {
      std::vector<std::string> lines = log_summary(dir.read("log.txt"));
      lines.resize(std::min<std::size_t>(lines.size(), 3));
      return lines;
    };
    ASSERT_EQ(conversion_lines(here), converted) << label;
    EXPECT_EQ(conversion_lines(emulated), converted) << label;
    if (std::filesystem::exists(emulated / "a.tmp")) {
      EXPECT_TRUE(here.read("a.tmp") == emulated.read("a.tmp")) << label;
    }
  }
}

}  // namespace
}  // namespace encship::testing
