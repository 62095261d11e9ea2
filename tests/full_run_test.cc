// Whole runs of the binary against a real OpenSSH server on loopback: from
// config.toml to the files on the server, the log and the exit status.
#include <filesystem>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "binary_run.h"
#include "ssh_server.h"
#include "system_codes.h"

namespace encship::testing {
namespace {

namespace fs = std::filesystem;

// "Отчёт за март\r\n" in windows-1251, and the same text in UTF-8.
const std::string report_1251 = "\xce\xf2\xf7\xb8\xf2 \xe7\xe0 \xec\xe0\xf0\xf2\r\n";
const std::string report_utf8 = "Отчёт за март\r\n";
// The same as the log shows text from the server.
const std::string report_logged = "Отчёт за март\\r\n";

class FullRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = shared_ssh_server(skip_reason_);
    if (server_ == nullptr) std::cout << "server session tests skipped: " << skip_reason_ << "\n";
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "no test SSH server: " << skip_reason_;
    mark_sshd_log();
  }

  struct Options {
    std::string serverkey_line;  // empty: the right key
    std::string extra;           // more lines for [upload]
    std::string files;           // the [[file]] tables, or "file = []"
    std::uint16_t port = 0;      // 0: the server's
  };

  void write_config(const Options& options) const {
    std::string serverkey = options.serverkey_line.empty()
                                ? fmt::format("serverkey = \"{}\"", server_->fingerprint())
                                : options.serverkey_line;
    if (serverkey == "-") serverkey.clear();
    dir_.write("config.toml",
               fmt::format("[upload]\nhost = \"127.0.0.1\"\nport = {}\nuser = \"{}\"\n"
                           "password = \"{}\"\n{}\n{}\n\n[encodings]\nfrom = \"cp1251\"\n"
                           "to = \"utf8\"\n\n{}\n",
                           options.port != 0 ? options.port : server_->port(), server_->user(),
                           server_->password(), serverkey, options.extra, options.files));
  }

  std::string file_table(const std::string& name) const {
    return fmt::format("[[file]]\nsource = \"{0}.src\"\nuploadpath = \"{1}\"\ntmp = \"{0}.tmp\"\n",
                       name, remote(name + ".txt"));
  }

  // A path on the server: with forward slashes on every system.
  std::string remote(const std::string& name) const {
    return (server_->home() / name).generic_string();
  }

  std::vector<std::string> log_lines() const { return log_summary(dir_.read("log.txt")); }

  // What sshd logged since the test began.
  std::string sshd_log() const { return server_->log_since_mark(); }
  std::string sshd_log_when_idle() const { return server_->log_since_mark_when_idle(); }
  void mark_sshd_log() { server_->mark_log(); }

  static SshServer* server_;
  static std::string skip_reason_;
  ScratchDir dir_;
};

SshServer* FullRun::server_ = nullptr;
std::string FullRun::skip_reason_;

TEST_F(FullRun, ConvertsUploadsRunsAndSaysGoodbye) {
  // A local name beyond ASCII, as administrators name their files.
  dir_.write("отчёт.src", report_1251);
  dir_.write("full-b.src", "");
  write_config({.serverkey_line = "",
                .extra = "runafterupload = \"cat full-a.txt; echo done >&2\"",
                .files = fmt::format("[[file]]\nsource = \"отчёт.src\"\nuploadpath = \"{}\"\n"
                                     "tmp = \"отчёт.tmp\"\n",
                                     remote("full-a.txt")) +
                         file_table("full-b"),
                .port = 0});
  RunOutput run = run_encship(dir_.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "INFO Configuration loaded",
                "INFO Converting from windows-1251 to utf-8",
                "INFO Converted file отчёт.src to отчёт.tmp",
                "INFO Converted file full-b.src to full-b.tmp",
                "INFO Converted all files. Connecting to the server",
                "INFO Connected to server, logging in",
                "INFO Logged in. Uploading files.",
                "INFO Uploaded file отчёт.tmp to " + remote("full-a.txt"),
                "INFO Uploaded file full-b.tmp to " + remote("full-b.txt"),
                "INFO Finished uploading. Running command `cat full-a.txt; echo done >&2`",
                "INFO Finished",
            }));
  EXPECT_EQ(dir_.read("отчёт.tmp"), report_utf8);
  EXPECT_EQ(read_file(remote("full-a.txt")), report_utf8);
  EXPECT_EQ(read_file(remote("full-b.txt")), "");
  if (auto mode = unix_mode(remote("full-a.txt"))) {
    EXPECT_EQ(*mode, 0644u);
  }
  EXPECT_NE(sshd_log_when_idle().find(":11: Finished"), std::string::npos);
}

TEST_F(FullRun, DebugShowsTransfersAndOutput) {
  dir_.write("dbg.src", report_1251);
  write_config({.serverkey_line = "",
                .extra = "runafterupload = \"cat dbg.txt; echo oops >&2; exit 3\"\ndebug = true",
                .files = file_table("dbg"),
                .port = 0});
  RunOutput run = run_encship(dir_.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("DEBUG Config {")) << lines[1];
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "INFO Configuration loaded",
                "INFO Converting from windows-1251 to utf-8",
                "INFO Converted file dbg.src to dbg.tmp",
                "INFO Converted all files. Connecting to the server",
                "INFO Connected to server, logging in",
                "INFO Logged in. Uploading files.",
                "DEBUG scp_send completed",
                "INFO Uploaded file dbg.tmp to " + remote("dbg.txt"),
                "INFO Finished uploading. Running command `cat dbg.txt; echo oops >&2; exit 3`",
                "DEBUG Remote command output: `" + report_logged + "` and `oops\n`",
                "WARN Remote command exited with status 3 and printed `" + report_logged +
                    "` and `oops\n`",
                "INFO Finished",
            }));
}

TEST_F(FullRun, NoFilesAndNoCommand) {
  write_config({.serverkey_line = "", .extra = "", .files = "file = []", .port = 0});
  // An empty array must come before the tables.
  std::string text = dir_.read("config.toml");
  text.erase(text.find("file = []"));
  dir_.write("config.toml", "file = []\n" + text);
  RunOutput run = run_encship(dir_.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO Configuration loaded",
                             "INFO Converting from windows-1251 to utf-8",
                             "INFO Converted all files. Connecting to the server",
                             "INFO Connected to server, logging in",
                             "INFO Logged in. Uploading files.",
                             "INFO Finished uploading. No command is set to run on server.",
                         }));
  EXPECT_NE(sshd_log_when_idle().find(":11: Finished"), std::string::npos);
}

TEST_F(FullRun, FailuresEndTheRunWithTheirError) {
  struct Case {
    std::string name;
    Options options;
    std::string error;
    std::vector<std::string> last_lines;
  };
  dir_.write("ok.src", report_1251);
  const std::string refused_port = std::to_string(free_port());
  const Case cases[] = {
      {"no serverkey",
       {.serverkey_line = "-", .extra = "", .files = file_table("ok"), .port = 0},
       "Message { text: \"Server key is not set\" }",
       {"WARN `serverkey` parameter is not set. Set it to " + server_->fingerprint(),
        "WARN Or set it to the SHA-256 form " + server_->fingerprint_sha256(),
        "ERROR ssh_auth() => Message { text: \"Server key is not set\" }"}},
      {"wrong password",
       {.serverkey_line = "", .extra = "", .files = file_table("ok"), .port = 0},
       "SshError { code: -18, message: \"Authentication failed (username/password)\" }",
       {"ERROR ssh_auth() => SshError { code: -18, message: \"Authentication failed "
        "(username/password)\" }"}},
      {"missing remote folder",
       {.serverkey_line = "",
        .extra = "runafterupload = \"touch never-ran\"",
        .files = fmt::format("[[file]]\nsource = \"ok.src\"\nuploadpath = \"/nonexistent/ok.txt\"\n"
                             "tmp = \"ok.tmp\"\n"),
        .port = 0},
       "SshError { code: -28, message: \"scp: /nonexistent: No such file or directory\" }",
       {"INFO Logged in. Uploading files.",
        "ERROR Failed to upload ok.tmp to /nonexistent/ok.txt",
        "ERROR upload_file() => SshError { code: -28, message: \"scp: /nonexistent: No such "
        "file or directory\" }"}},
      {"closed port",
       {.serverkey_line = "", .extra = "", .files = file_table("ok"),
        .port = static_cast<std::uint16_t>(std::stoi(refused_port))},
       "Message { text: \"Failed to connect to server\" }",
       {"WARN Failed connection attempt to 127.0.0.1:" + refused_port +
            ": " + os_error_text(kConnectionRefused),
        "ERROR connect_to_server() => Message { text: \"Failed to connect to server\" }"}},
  };
  for (const auto& c : cases) {
    write_config(c.options);
    if (c.name == "wrong password") {
      std::string text = dir_.read("config.toml");
      text.replace(text.find(server_->password()), server_->password().size(), "wrong");
      dir_.write("config.toml", text);
    }
    mark_sshd_log();
    RunOutput run = run_encship(dir_.path());
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "Error: " + c.error + "\n") << c.name;
    std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), c.last_lines.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.last_lines.size()),
                                       lines.end()),
              c.last_lines)
        << c.name;
    if (c.options.port == 0) {
      // Ended without the goodbye: the server saw the connection just close.
      std::string seen = sshd_log_when_idle();
      EXPECT_EQ(seen.find("Finished"), std::string::npos) << c.name << "\n" << seen;
    }
  }
  EXPECT_FALSE(fs::exists(remote("never-ran")));
}

}  // namespace
}  // namespace encship::testing
