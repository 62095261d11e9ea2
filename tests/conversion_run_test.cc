// Black-box runs of the binary through the encoding lookup and the file
// conversions: what the log, standard error and the folder hold after them.
// Nothing listens on the configured port, so a run that gets through the
// conversions fails later, at the connection; only the lines up to there
// are this file's business.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "system_codes.h"

namespace encship::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct Entry {
  std::string source;
  std::string tmp;
};

std::string config(const std::string& from, const std::string& to,
                   const std::vector<Entry>& files) {
  // An empty list is written as an empty array of tables.
  std::string text = files.empty() ? "file = []\n\n" : "";
  text +=
      "[upload]\nhost = \"127.0.0.1\"\nport = 1\nuser = \"deploy\"\npassword = \"secret\"\n"
      "serverkey = \"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\"\n\n"
      "[encodings]\nfrom = \"" +
      from + "\"\nto = \"" + to + "\"\n";
  for (const Entry& file : files) {
    text += "\n[[file]]\nsource = '" + file.source + "'\nuploadpath = '/srv/in/" + file.source +
            "'\ntmp = '" + file.tmp + "'\n";
  }
  return text;
}

// The log up to the line that hands over to the connection, that line
// included when it is there.
std::vector<std::string> conversion_lines(const ScratchDir& dir) {
  std::vector<std::string> lines = log_summary(dir.read("log.txt"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "INFO Converted all files. Connecting to the server") {
      lines.resize(i + 1);
      break;
    }
  }
  return lines;
}

const std::string kLoaded = "INFO Configuration loaded";
const std::string kConnecting = "INFO Converted all files. Connecting to the server";

TEST(ConversionRun, KeepsCrLfAndLogsEachFile) {
  ScratchDir dir;
  dir.write("config.toml",
            config(" Windows-1251\t", "UTF8", {{"a.txt", "a.tmp"}, {"b.txt", "b.tmp"}}));
  dir.write("a.txt", "\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xEC\xE8\xF0\r\n");
  dir.write("b.txt", "");
  run_encship(dir.path());
  EXPECT_EQ(dir.read("a.tmp"),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n\xD0\xBC\xD0\xB8\xD1\x80\r\n");
  EXPECT_EQ(dir.read("b.tmp"), "");
  EXPECT_EQ(conversion_lines(dir),
            (std::vector<std::string>{kLoaded, "INFO Converting from windows-1251 to utf-8",
                                      "INFO Converted file a.txt to a.tmp",
                                      "INFO Converted file b.txt to b.tmp", kConnecting}));
}

TEST(ConversionRun, NamesNotLabelsInTheLog) {
  const std::pair<std::string, std::string> cases[] = {
      {"shift_jis", "windows-31j"},
      {"euc-kr", "windows-949"},
      {"big5", "big5-2003"},
      {"macintosh", "mac-roman"},
      {"iso-2022-kr", "encoder-only-utf-8"},
      {"utf-16", "utf-16le"},
      {"x-user-defined", "pua-mapped-binary"},
      {"latin1", "windows-1252"},
  };
  for (const auto& [label, name] : cases) {
    ScratchDir dir;
    dir.write("config.toml", config(label, "utf-8", {}));
    run_encship(dir.path());
    EXPECT_EQ(conversion_lines(dir),
              (std::vector<std::string>{kLoaded, "INFO Converting from " + name + " to utf-8",
                                        kConnecting}));
  }
}

TEST(ConversionRun, WrongLabelEndsTheRunBeforeAnyFile) {
  const std::string line = "ERROR get_encoding() => Message { text: \"Wrong encoding name\" }";
  const std::pair<std::string, std::string> cases[] = {{"utf_8", "utf-8"},
                                                       {"utf-8", "cp-1251"},
                                                       {"latin-1", "ucs-2"},
                                                       {"\u00A0utf-8", "utf-8"},
                                                       {"", "utf-8"}};
  for (const auto& [from, to] : cases) {
    ScratchDir dir;
    dir.write("config.toml", config(from, to, {{"a.txt", "a.tmp"}}));
    dir.write("a.txt", "abc");
    RunOutput run = run_encship(dir.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: Message { text: \"Wrong encoding name\" }\n");
    EXPECT_EQ(log_summary(dir.read("log.txt")), (std::vector<std::string>{kLoaded, line}))
        << from << to;
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));
  }
}

TEST(ConversionRun, ByteOrderMarkKeptOrRefused) {
  {
    ScratchDir dir;
    dir.write("config.toml", config("utf-8", "utf-16le", {{"a.txt", "a.tmp"}}));
    dir.write("a.txt",
              "\xEF\xBB\xBF"
              "A\r\n");
    run_encship(dir.path());
    EXPECT_EQ(dir.read("a.tmp"),
              "\xFF\xFE"
              "A\0\r\0\n\0"s);
  }
  {
    ScratchDir dir;
    dir.write("config.toml", config("utf-8", "utf-8", {{"a.txt", "a.tmp"}}));
    dir.write("a.txt",
              "\xEF\xBB\xBF"
              "A\r\n");
    run_encship(dir.path());
    EXPECT_EQ(dir.read("a.tmp"),
              "\xEF\xBB\xBF"
              "A\r\n");
  }
  {
    ScratchDir dir;
    dir.write("config.toml", config("utf-8", "windows-1251", {{"a.txt", "a.tmp"}}));
    dir.write("a.txt",
              "\xEF\xBB\xBF"
              "A\r\n");
    dir.write("a.tmp", "earlier");
    RunOutput run = run_encship(dir.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: Message { text: \"Failed to encode to output file\" }\n");
    EXPECT_EQ(
        log_summary(dir.read("log.txt")),
        (std::vector<std::string>{
            kLoaded, "INFO Converting from utf-8 to windows-1251",
            "ERROR Failed to convert a.txt to a.tmp",
            "ERROR convert_file() => Message { text: \"Failed to encode to output file\" }"}));
    EXPECT_EQ(dir.read("a.tmp"), "earlier");
  }
}

TEST(ConversionRun, InPlaceAndTruncating) {
  ScratchDir dir;
  dir.write("config.toml", config("koi8-r", "utf-8", {{"a.txt", "a.txt"}, {"b.txt", "b.tmp"}}));
  dir.write("a.txt", "\xF0\xD2\xC9\xD7\xC5\xD4");
  dir.write("b.txt", "\xC1");
  dir.write("b.tmp", "a much longer earlier result");
  run_encship(dir.path());
  EXPECT_EQ(dir.read("a.txt"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(dir.read("b.tmp"), "\xD0\xB0");
  EXPECT_EQ(conversion_lines(dir),
            (std::vector<std::string>{kLoaded, "INFO Converting from koi8-r to utf-8",
                                      "INFO Converted file a.txt to a.txt",
                                      "INFO Converted file b.txt to b.tmp", kConnecting}));
}

TEST(ConversionRun, SecondOfThreeFails) {
  ScratchDir dir;
  dir.write("config.toml", config("utf-8", "utf-16be",
                                  {{"a.txt", "a.tmp"}, {"b.txt", "b.tmp"}, {"c.txt", "c.tmp"}}));
  dir.write("a.txt", "a");
  dir.write("b.txt", "b\xE2\x82");  // cut in the middle of a character
  dir.write("c.txt", "c");
  RunOutput run = run_encship(dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Message { text: \"Failed to decode input file\" }\n");
  EXPECT_EQ(log_summary(dir.read("log.txt")),
            (std::vector<std::string>{
                kLoaded, "INFO Converting from utf-8 to utf-16be",
                "INFO Converted file a.txt to a.tmp", "ERROR Failed to convert b.txt to b.tmp",
                "ERROR convert_file() => Message { text: \"Failed to decode input file\" }"}));
  EXPECT_EQ(dir.read("a.tmp"), "\0a"s);
  EXPECT_FALSE(fs::exists(dir / "b.tmp"));
  EXPECT_FALSE(fs::exists(dir / "c.tmp"));
}

// A `tmp` that two different sources would be converted into, or that is
// no regular file, ends the run before any file is converted.
TEST(ConversionRun, TmpFaultsEndTheRunBeforeAnyConversion) {
  const std::string null_device = kNullDevice;
  struct Case {
    std::vector<Entry> files;
    std::string message;
  };
  const Case cases[] = {
      {{{"a.txt", "a.tmp"}, {"b.txt", "x.tmp"}, {"c.txt", "x.tmp"}},
       "[[file]] entries 2 and 3 convert different sources (`b.txt`, `c.txt`) into the same tmp "
       "`x.tmp`"},
      {{{"a.txt", "a.tmp"}, {"b.txt", null_device}},
       "[[file]] entry 2 has the tmp `" + null_device + "`, which is not a regular file"},
  };
  for (const Case& k : cases) {
    ScratchDir dir;
    dir.write("config.toml", config("windows-1251", "utf-8", k.files));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir.write(name, "\xCF\xF0\xE8");
    RunOutput run = run_encship(dir.path());
    const std::string error = "Message { text: \"" + k.message + "\" }";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + error + "\n");
    EXPECT_EQ(log_summary(dir.read("log.txt")),
              (std::vector<std::string>{kLoaded, "INFO Converting from windows-1251 to utf-8",
                                        "ERROR check_tmp_files() => " + error}));
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "x.tmp"));
  }
}

// A source that is no regular file ends the run at once, before anything
// waits on it or reads from it: a named pipe would hold the run until
// something writes to it (a writer waiting for the run is never let in),
// a device such as /dev/zero never ends. The files before it stay
// converted.
TEST(ConversionRun, SourcesThatAreNoRegularFiles) {
  struct Case {
    const char* what;
    // Makes the source in the folder and gives its path; empty where the
    // system cannot.
    std::function<std::string(const ScratchDir&)> make;
    bool writer;  // a writer waits for the run at the other end of the pipe
  };
  const Case cases[] = {
      {"a named pipe", [](const ScratchDir& dir) { return make_fifo(dir / "p") ? "p" : ""; },
       false},
      {"a named pipe with a writer waiting",
       [](const ScratchDir& dir) { return make_fifo(dir / "p") ? "p" : ""; }, true},
      {"the null device", [](const ScratchDir&) { return std::string(kNullDevice); }, false},
      {"/dev/zero",
       [](const ScratchDir&) {
         std::error_code error;
         return fs::exists("/dev/zero", error) ? "/dev/zero" : "";
       },
       false},
  };
  for (const Case& k : cases) {
    ScratchDir dir;
    const std::string source = k.make(dir);
    if (source.empty()) continue;  // no named pipes or /dev/zero here
    dir.write("config.toml",
              config("windows-1251", "utf-8", {{"a.txt", "a.tmp"}, {source, "b.tmp"}}));
    dir.write("a.txt", "\xCF\xF0\xE8");
    auto started = start_encship(dir.path());
    std::optional<FifoWriter> writer;
    if (k.writer) writer.emplace(dir / source, std::chrono::seconds(2));
    std::optional<RunOutput> ended = finish_within(*started, std::chrono::seconds(20));
    ASSERT_TRUE(ended) << k.what << ": the run still waits";
    const RunOutput& run = *ended;
    const std::string error = "Message { text: \"source `" + source + "` is not a regular file\" }";
    EXPECT_EQ(run.exit_status, 1) << k.what;
    EXPECT_EQ(run.err, "Error: " + error + "\n") << k.what;
    EXPECT_EQ(conversion_lines(dir),
              (std::vector<std::string>{kLoaded, "INFO Converting from windows-1251 to utf-8",
                                        "INFO Converted file a.txt to a.tmp",
                                        "ERROR Failed to convert " + source + " to b.tmp",
                                        "ERROR convert_file() => " + error}))
        << k.what;
    EXPECT_EQ(dir.read("a.tmp"), "\xD0\x9F\xD1\x80\xD0\xB8") << k.what;
    EXPECT_FALSE(fs::exists(dir / "b.tmp")) << k.what;
    if (writer) {
      EXPECT_FALSE(writer->is_open()) << "the run opened the pipe";
    }
  }
}

TEST(ConversionRun, MissingSource) {
  ScratchDir dir;
  dir.write("config.toml", config("utf-8", "utf-8", {{"missing.txt", "a.tmp"}}));
  RunOutput run = run_encship(dir.path());
  const std::string error = os_error_form(kNoSuchFile);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: " + error + "\n");
  EXPECT_EQ(log_summary(dir.read("log.txt")),
            (std::vector<std::string>{kLoaded, "INFO Converting from utf-8 to utf-8",
                                      "ERROR Failed to convert missing.txt to a.tmp",
                                      "ERROR convert_file() => " + error}));
}

// A folder where a file belongs is told as a folder on every system
// (Windows itself would say only "access denied"): as `source` by the
// conversion, as `tmp` by the check before any conversion.
TEST(ConversionRun, FolderWhereAFileBelongs) {
  const std::string folder_error = os_error_form(kIsDirectory);
  const std::string tmp_error =
      "Message { text: \"[[file]] entry 1 has the tmp `folder`, which is not a regular file\" }";
  struct Case {
    Entry entry;
    std::string error;
    std::vector<std::string> lines;  // after "Converting from"
  };
  const Case cases[] = {
      {{"folder", "a.tmp"},
       folder_error,
       {"ERROR Failed to convert folder to a.tmp", "ERROR convert_file() => " + folder_error}},
      {{"a.txt", "folder"}, tmp_error, {"ERROR check_tmp_files() => " + tmp_error}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("config.toml", config("utf-8", "utf-8", {c.entry}));
    dir.write("a.txt", "abc");
    fs::create_directory(dir / "folder");
    RunOutput run = run_encship(dir.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    std::vector<std::string> lines = {kLoaded, "INFO Converting from utf-8 to utf-8"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(log_summary(dir.read("log.txt")), lines);
  }
}

}  // namespace
}  // namespace encship::testing
