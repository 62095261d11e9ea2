// Black-box runs of the binary up to the configuration: what read_config
// leaves in the log and on standard error, and the log level it chooses.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "system_codes.h"

namespace encship::testing {
namespace {

namespace fs = std::filesystem;

// Nothing listens on the port: after the configuration and the conversion
// the run ends at the connection, and only on loopback.
const std::string kConfig = R"([upload]
host = "127.0.0.1"
port = 1
user = "deploy"
password = "secret-password"
runafterupload = "sh /srv/in/import.sh"

[encodings]
from = "windows-1251"
to = "utf-8"

[[file]]
source = 'C:\data\report.txt'
uploadpath = "/srv/in/report.txt"
tmp = 'C:\data\report.tmp'
)";

const std::string kNoConnection = "Error: Message { text: \"Failed to connect to server\" }\n";

const std::string kDump = R"(Config {
    upload: Server {
        host: "127.0.0.1",
        port: 1,
        user: "deploy",
        password: ***,
        serverkey: None,
        runafterupload: Some(
            "sh /srv/in/import.sh"
        ),
        debug: Some(
            true
        )
    },
    encodings: Encodings {
        from: "windows-1251",
        to: "utf-8"
    },
    file: [
        File {
            source: "C:\\data\\report.txt",
            uploadpath: "/srv/in/report.txt",
            tmp: "C:\\data\\report.tmp"
        }
    ]
})";

std::string with_debug(const std::string& config, const std::string& line) {
  std::string text = config;
  text.insert(text.find("\n\n[encodings]"), "\n" + line);
  return text;
}

// The configured source, so that the conversion after the configuration
// has its file (on Linux the backslashes are part of the name; on Windows
// it is the absolute path, in Wine's throwaway drive C).
void write_source(const ScratchDir& dir) {
  std::filesystem::create_directories((dir / "C:\\data\\report.txt").parent_path());
  dir.write("C:\\data\\report.txt", "");
}

RunOutput run_with(const ScratchDir& dir, const std::string& config) {
  dir.write("config.toml", config);
  write_source(dir);
  return run_encship(dir.path());
}

// The line that says where the run looked for config.toml.
std::string cannot_read_line(const ScratchDir& dir) {
  return "Cannot read the configuration file " + (dir / "config.toml").string();
}

// The log entries of the configuration phases: those before the
// conversions.
std::vector<std::string> configuration_entries(const std::string& log) {
  std::vector<std::string> entries = log_summary(log);
  auto later = std::find_if(entries.begin(), entries.end(), [](const std::string& entry) {
    return entry.starts_with("INFO Converting from ");
  });
  entries.erase(later, entries.end());
  return entries;
}

// A run started in another folder than meant (a task's "Start in" left
// empty) says where it looked for config.toml, and logs the error there.
TEST(ConfigRun, MissingFileIsTheSystemError) {
  ScratchDir dir;
  RunOutput run = run_encship(dir.path());
  const std::string error = os_error_form(kNoSuchFile);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: " + error + "\n");
  EXPECT_EQ(log_summary(dir.read("log.txt")),
            (std::vector<std::string>{"ERROR " + cannot_read_line(dir),
                                      "ERROR read_config() => " + error}));
}

TEST(ConfigRun, BadFilesEndTheRunWithTheirError) {
  struct Case {
    std::string config;
    std::string error;
  };
  std::string escape = kConfig;
  escape.replace(escape.find("source = 'C:\\data\\report.txt'"), 30,
                 "source = \"C:\\data\\report.txt\"");
  std::string port = kConfig;
  port.replace(port.find("port = 1\n"), 8, "port = \"1\"");
  const Case cases[] = {
      {escape,
       R"(ConfigError { condition: InvalidEscape('d'), line: Some(12), column: 13, message: "", key_path: [] })"},
      {port,
       R"(ConfigError { condition: Message, line: None, column: 0, message: "invalid type: string \"1\", expected u16", key_path: ["upload", "port"] })"},
      {"[upload]\nhost = \"h\"\nport =",
       R"(ConfigError { condition: UnexpectedEnd, line: Some(2), column: 6, message: "", key_path: [] })"},
      {with_debug(kConfig, "debug = true") + "[upload]\n",
       R"(ConfigError { condition: RepeatedTable("upload"), line: Some(16), column: 0, message: "", key_path: ["upload"] })"},
      {"x = \"\xc3\"",
       R"(ConfigError { condition: Message, line: None, column: 0, message: "invalid utf-8 sequence of 1 bytes from index 5", key_path: [] })"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    RunOutput run = run_with(dir, c.config);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    EXPECT_EQ(log_summary(dir.read("log.txt")),
              std::vector<std::string>{"ERROR read_config() => " + c.error});
  }
}

// A password of the wrong type is a type error like any other, but its
// value stays out of the log and standard error; other keys show theirs.
TEST(ConfigRun, PasswordOfTheWrongTypeIsNotShown) {
  auto with_password = [](const std::string& value) {
    std::string text = kConfig;
    text.replace(text.find("\"secret-password\""), 17, value);
    return text;
  };
  std::string user = kConfig;
  user.replace(user.find("\"deploy\""), 8, "731946");
  const std::string upload_path = R"(key_path: ["upload", "password"] })";
  struct Case {
    std::string config;
    std::string error;
  };
  const Case cases[] = {
      {with_password("731946"),
       R"(message: "invalid type: integer `***`, expected a string", )" + upload_path},
      {with_password("7319.46"),
       R"(message: "invalid type: floating point `***`, expected a string", )" + upload_path},
      {with_password("true"),
       R"(message: "invalid type: boolean `***`, expected a string", )" + upload_path},
      {"upload = { host = \"127.0.0.1\", port = 1, user = \"deploy\", password = 731946 }\n",
       R"(message: "invalid type: integer `***`, expected a string", key_path: ["upload"] })"},
      {user,
       R"(message: "invalid type: integer `731946`, expected a string", key_path: ["upload", "user"] })"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    RunOutput run = run_with(dir, c.config);
    const std::string error = "ConfigError { condition: Message, line: None, column: 0, " + c.error;
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + error + "\n");
    EXPECT_EQ(log_summary(dir.read("log.txt")),
              std::vector<std::string>{"ERROR read_config() => " + error});
  }
}

// A syntax error inside the password names no character or number of it.
TEST(ConfigRun, SyntaxErrorInThePasswordIsNotQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("secret\qpassword")", "InvalidEscape(***), line: Some(4), column: 19"},
      {R"("secret\uD8A7password")", "InvalidEscapeValue(***), line: Some(4), column: 19"},
  };
  for (const auto& [password, shown] : cases) {
    std::string text = kConfig;
    text.replace(text.find("\"secret-password\""), 17, password);
    ScratchDir dir;
    RunOutput run = run_with(dir, text);
    const std::string error =
        "ConfigError { condition: " + shown + ", message: \"\", key_path: [] }";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + error + "\n");
    EXPECT_EQ(log_summary(dir.read("log.txt")),
              std::vector<std::string>{"ERROR read_config() => " + error});
  }
}

TEST(ConfigRun, LogReopenedAtInfoUnlessDebug) {
  for (const std::string& config : {kConfig, with_debug(kConfig, "debug = false")}) {
    ScratchDir dir;
    RunOutput run = run_with(dir, config);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kNoConnection);
    EXPECT_EQ(configuration_entries(dir.read("log.txt")),
              std::vector<std::string>{"INFO Configuration loaded"});
  }
}

TEST(ConfigRun, DebugKeepsTheLogWithTheDump) {
  ScratchDir dir;
  RunOutput run = run_with(dir, with_debug(kConfig, "debug = true"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, kNoConnection);
  std::string log = dir.read("log.txt");
  EXPECT_EQ(configuration_entries(log),
            (std::vector<std::string>{"INFO Configuration loaded", "DEBUG " + kDump}));
  EXPECT_EQ(log.find("secret-password"), std::string::npos);
}

TEST(ConfigRun, WindowsLineEndsAndByteOrderMarkReadLikePlainText) {
  std::string crlf;
  for (char c : with_debug(kConfig, "debug = true")) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& config : {crlf, "\xEF\xBB\xBF" + crlf}) {
    ScratchDir dir;
    RunOutput run = run_with(dir, config);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(configuration_entries(dir.read("log.txt")),
              (std::vector<std::string>{"INFO Configuration loaded", "DEBUG " + kDump}));
  }
}

// Only a regular file of at most 16 MiB is read as config.toml; anything
// else ends the run at once: a named pipe would wait for a writer for ever,
// a device such as /dev/zero never ends.
TEST(ConfigRun, OnlyARegularFileOfAtMost16MiBIsRead) {
  const std::string not_regular = "Message { text: \"config.toml is not a regular file\" }";
  const std::string too_large = "Message { text: \"config.toml is larger than 16 MiB\" }";
  constexpr std::size_t kLimit = std::size_t{16} << 20;
  const std::string config = "config.toml";
  // The usual file and a comment, `size` bytes in all.
  auto padded = [](std::size_t size) {
    return kConfig + "#" + std::string(size - kConfig.size() - 2, 'x') + "\n";
  };
  struct Case {
    const char* what;
    // Makes config.toml in the folder; false where the system cannot.
    std::function<bool(const ScratchDir&)> make;
    std::string error;  // empty where the file is read
  };
  const Case cases[] = {
      // Windows opens no folder as a file: its own error says why.
      {"a folder", [&](const ScratchDir& dir) { return fs::create_directory(dir / config); },
#ifdef _WIN32
       os_error_form(kIsDirectory)},
#else
       not_regular},
#endif
      {"a named pipe", [&](const ScratchDir& dir) { return make_fifo(dir / config); }, not_regular},
      {"a link to /dev/zero",
       [&](const ScratchDir& dir) {
         std::error_code error;
         if (!fs::exists("/dev/zero", error)) return false;
         fs::create_symlink("/dev/zero", dir / config, error);
         return !error;
       },
       not_regular},
      {"16 MiB",
       [&](const ScratchDir& dir) {
         dir.write("config.toml", padded(kLimit));
         return true;
       },
       ""},
      {"a byte more",
       [&](const ScratchDir& dir) {
         dir.write("config.toml", kConfig);
         fs::resize_file(dir / config, kLimit + 1);
         return true;
       },
       too_large},
  };
  for (const Case& k : cases) {
    ScratchDir dir;
    if (!k.make(dir)) continue;  // no named pipes or /dev/zero here
    write_source(dir);
    RunOutput run = run_encship(dir.path());
    EXPECT_EQ(run.exit_status, 1) << k.what;
    if (k.error.empty()) {
      EXPECT_EQ(run.err, kNoConnection) << k.what;
      EXPECT_EQ(configuration_entries(dir.read("log.txt")),
                std::vector<std::string>{"INFO Configuration loaded"});
      continue;
    }
    EXPECT_EQ(run.err, "Error: " + k.error + "\n") << k.what;
    EXPECT_EQ(log_summary(dir.read("log.txt")),
              (std::vector<std::string>{"ERROR " + cannot_read_line(dir),
                                        "ERROR read_config() => " + k.error}))
        << k.what;
  }
}

// What Notepad's "Unicode" and Windows PowerShell 5.1's `>` save: UTF-16
// with a byte-order mark, either way round, reads like the same text in
// UTF-8, errors and their positions included.
TEST(ConfigRun, Utf16FilesRunLikeUtf8) {
  std::string escape = kConfig;
  escape.replace(escape.find("source = 'C:\\data\\report.txt'"), 30,
                 "source = \"C:\\data\\report.txt\"");
  for (bool big_endian : {false, true}) {
    {
      ScratchDir dir;
      RunOutput run =
          run_with(dir, utf16_with_bom(with_debug(kConfig, "debug = true"), big_endian));
      EXPECT_EQ(run.err, kNoConnection);
      EXPECT_EQ(configuration_entries(dir.read("log.txt")),
                (std::vector<std::string>{"INFO Configuration loaded", "DEBUG " + kDump}));
    }
    {
      ScratchDir dir;
      RunOutput run = run_with(dir, utf16_with_bom(escape, big_endian));
      const std::string error =
          R"(ConfigError { condition: InvalidEscape('d'), line: Some(12), column: 13, message: "", key_path: [] })";
      EXPECT_EQ(run.err, "Error: " + error + "\n");
      EXPECT_EQ(log_summary(dir.read("log.txt")),
                std::vector<std::string>{"ERROR read_config() => " + error});
    }
  }
}

// A Windows habit that the server would take literally: one warning for
// each such uploadpath, before the conversions; other paths pass quietly.
TEST(ConfigRun, BackslashesInUploadPathAreWarnedOf) {
  ScratchDir dir;
  std::string config = kConfig;
  config.replace(config.find("\"/srv/in/report.txt\""), 20, R"('\srv\in\report.txt')");
  config +=
      "\n[[file]]\nsource = 'C:\\data\\report.txt'\nuploadpath = \"/srv/in/b.txt\"\n"
      "tmp = 'b.tmp'\n";
  RunOutput run = run_with(dir, config);
  EXPECT_EQ(run.err, kNoConnection);
  EXPECT_EQ(configuration_entries(dir.read("log.txt")),
            (std::vector<std::string>{
                "INFO Configuration loaded",
                R"(WARN uploadpath \srv\in\report.txt contains backslashes: the server will take )"
                "them as part of the file name, not as folder separators (write / between "
                "folders)"}));
}

}  // namespace
}  // namespace encship::testing
