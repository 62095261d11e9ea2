// Whole runs of the binary against a real OpenSSH server on loopback: from
// config.toml to the files on the server, the log and the exit status.
#include <algorithm>
#include <chrono>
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
// One byte per letter above, two here: the 11 Cyrillic letters, two spaces and the line end make
// 15 bytes in windows-1251 and 26 in UTF-8, so a copy that went through unconverted cannot compare
// equal to this.
const std::string report_utf8 = "Отчёт за март\r\n";
// The same as the log shows text from the server.
const std::string report_logged = "Отчёт за март\\r\n";

// Fixture for runs against one SSH server that the whole suite shares. GoogleTest builds a new
// object for each test, so each starts with its own scratch folder. A test writes its source files
// and config.toml there, runs the binary in that folder, then compares the exit status, standard
// error, the log and the files under the server account's home. What sshd logged is read from the
// last mark, so a test with several runs that looks at it must mark again before each run.
class FullRun : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. A null server is no failure here: the reason is
  // kept for SetUp, which then skips each test with it.
  static void SetUpTestSuite() {
    server_ = shared_ssh_server(skip_reason_);
    if (server_ == nullptr) std::cout << "server session tests skipped: " << skip_reason_ << "\n";
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the line below never uses a null server, and
    // GoogleTest then leaves the test's body out. The bodies may therefore use server_ without a
    // check.
    if (server_ == nullptr) GTEST_SKIP() << "no test SSH server: " << skip_reason_;
    mark_sshd_log();
  }

  // What varies between runs on the main account with its password. The default state of
  // serverkey_line and port means the value that works, so a case names only what it wants to
  // differ.
  struct Options {
    std::string serverkey_line;  // empty: the right key
    std::string extra;           // more lines for [upload]
    std::string files;           // the [[file]] tables, or "file = []"
    std::uint16_t port = 0;      // 0: the server's
  };

  // Writes the whole config.toml, replacing the one before. `extra` lands inside [upload] because
  // it stands ahead of the [encodings] header, and `files` comes last, since a TOML table runs
  // until the next header.
  void write_config(const Options& options) const {
    std::string serverkey = options.serverkey_line.empty()
                                ? fmt::format("serverkey = \"{}\"", server_->fingerprint())
                                : options.serverkey_line;
    // Empty already stands for the right key, so a lone dash is the sign for leaving the line out
    // altogether, which the case without a serverkey needs.
    if (serverkey == "-") serverkey.clear();
    dir_.write("config.toml",
               fmt::format("[upload]\nhost = \"127.0.0.1\"\nport = {}\nuser = \"{}\"\n"
                           "password = \"{}\"\n{}\n{}\n\n[encodings]\nfrom = \"cp1251\"\n"
                           "to = \"utf8\"\n\n{}\n",
                           options.port != 0 ? options.port : server_->port(), server_->user(),
                           server_->password(), serverkey, options.extra, options.files));
  }

  // For the name ok this gives source ok.src and tmp ok.tmp, both relative to the scratch folder,
  // and the upload path ok.txt in the main account's home.
  std::string file_table(const std::string& name) const {
    return fmt::format("[[file]]\nsource = \"{0}.src\"\nuploadpath = \"{1}\"\ntmp = \"{0}.tmp\"\n",
                       name, remote(name + ".txt"));
  }

  // A path on the server: with forward slashes on every system.
  std::string remote(const std::string& name) const {
    // The path is put between double quotes in the configuration, where TOML would take a
    // backslash as the start of an escape.
    return (server_->home() / name).generic_string();
  }

  // One element is one entry, its level first and its time left out. An element can hold line
  // feeds of its own, as the entries with the remote command's output do.
  std::vector<std::string> log_lines() const { return log_summary(dir_.read("log.txt")); }

  // An account and how it logs in, for the servers' hardened settings.
  struct Login {
    std::string user;                     // empty: the main account
    // Without a value the password line is left out of the file, which is how the tests for logins
    // by key alone make sure there is no password to fall back on.
    std::optional<std::string> password;  // the accounts share the main one's
    std::string extra;                    // more lines for [upload]
    std::uint16_t port = 0;               // 0: the main server
  };

  // The counterpart of write_config for other accounts and ports. The server key is always the
  // right one here, so a failure these tests see comes from the login or from what follows it.
  void write_login_config(const Login& login, const std::string& files) const {
    std::string password_line;
    // The line brings its own line feed, so that leaving it out leaves no gap in the format below.
    if (login.password) password_line = fmt::format("password = \"{}\"\n", *login.password);
    dir_.write("config.toml",
               fmt::format("[upload]\nhost = \"127.0.0.1\"\nport = {}\nuser = \"{}\"\n{}"
                           "serverkey = \"{}\"\n{}\n\n[encodings]\nfrom = \"cp1251\"\n"
                           "to = \"utf8\"\n\n{}\n",
                           login.port != 0 ? login.port : server_->port(),
                           login.user.empty() ? server_->user() : login.user, password_line,
                           server_->fingerprint(), login.extra, files));
  }

  // A [[file]] table for `name`.src, uploaded to `remote`.
  static std::string file_to(const std::string& name, const std::string& remote) {
    // Unlike file_table, this takes the whole remote path, because the other accounts and the
    // small disk have folders of their own.
    return fmt::format("[[file]]\nsource = \"{0}.src\"\nuploadpath = \"{1}\"\ntmp = \"{0}.tmp\"\n",
                       name, remote);
  }

  // A key path as the configuration takes it, in single quotes.
  std::string key_line(const std::string& name) const {
    // Single quotes make a TOML literal string, in which nothing is an escape, so the path reaches
    // the program exactly as written.
    return fmt::format("privatekey = '{}'", server_->client_key(name).generic_string());
  }

  // What sshd logged since the test began.
  std::string sshd_log() const { return server_->log_since_mark(); }
  // For checks made after a run has ended: sshd may write its last lines about a connection a
  // little after the client has gone, and a check that some text is absent would otherwise pass
  // too early.
  std::string sshd_log_when_idle() const { return server_->log_since_mark_when_idle(); }
  void mark_sshd_log() { server_->mark_log(); }

  // Static because SetUpTestSuite has no fixture object to store into. Null means that no server
  // could be had, with the reason in skip_reason_.
  static SshServer* server_;
  static std::string skip_reason_;
  ScratchDir dir_;
};

// Starts as null and is set by SetUpTestSuite, before any fixture object exists.
SshServer* FullRun::server_ = nullptr;
std::string FullRun::skip_reason_;

// The plain successful run from end to end, with two files, a remote command and no debug output.
// The exact list of log entries also fixes their order: both conversions come before the
// connection, and both uploads before the command.
TEST_F(FullRun, ConvertsUploadsRunsAndSaysGoodbye) {
  // A local name beyond ASCII, as administrators name their files.
  dir_.write("отчёт.src", report_1251);
  // An empty source must still be converted, uploaded and logged like the other, and arrive as an
  // empty file.
  dir_.write("full-b.src", "");
  // The command names full-a.txt without a folder. It starts in the account's home, where the
  // upload has just put that file, so it can succeed only after the upload. Its output on both
  // streams must leave no trace in the log below, as it ends with status 0 and debug is off.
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
  // unix_mode gives no value where the system has no such modes, and the check is then left out.
  if (auto mode = unix_mode(remote("full-a.txt"))) {
    EXPECT_EQ(*mode, 0644u);
  }
  // sshd logs the text a client sends when it disconnects in good order.
  // FailuresEndTheRunWithTheirError checks the opposite, that a failed run leaves no such text.
  EXPECT_NE(sshd_log_when_idle().find(":11: Finished"), std::string::npos);
}

// Folders nested deeper than Windows' old limit of 260 characters: the
// source by its absolute path, the converted copy by a path relative to the
// working folder, both beyond 300 characters.
TEST_F(FullRun, PathsLongerThan300Characters) {
  // A folder name has 23 characters before its number. The ten with one digit take 25 each with
  // the slash and the last two take 26, so the folders make 302 characters and the file name
  // brings the relative path to 311.
  std::string folders;
  for (int i = 0; i < 12; ++i) folders += "папка-с-длинным-именем-" + std::to_string(i) + "/";
  // The converted copy goes into the same folders as the source, so making them once here serves
  // both.
  fs::create_directories(dir_.path() / utf8_path(folders));
  // u8string yields char8_t in C++20, which does not convert to std::string, so the bytes are
  // copied over one by one on the next line.
  const std::u8string absolute = (dir_.path() / utf8_path(folders + "отчёт.src")).u8string();
  const std::string source(absolute.begin(), absolute.end());
  const std::string tmp = folders + "отчёт.tmp";
  // Counted in UTF-16 units, as Windows counts path lengths. The UTF-8 bytes would be nearly twice
  // as many and would pass the limit with far shorter folders.
  ASSERT_GT(fs::path(utf8_path(tmp)).u16string().size(), 300u);
  dir_.write(folders + "отчёт.src", report_1251);
  // Both local paths stand in single quotes because the absolute one has backslashes on Windows.
  write_config({.serverkey_line = "",
                .extra = "",
                .files = fmt::format("[[file]]\nsource = '{}'\nuploadpath = \"{}\"\ntmp = '{}'\n",
                                     source, remote("long.txt"), tmp),
                .port = 0});
  RunOutput run = run_encship(dir_.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir_.read(tmp), report_utf8);
  EXPECT_EQ(read_file(remote("long.txt")), report_utf8);
}

// With debug on, the log also holds the configuration, the end of each transfer and the command's
// output. The command ends with status 3 and the run still with 0: a failing remote command is a
// warning, not an error of the run.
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
  // The rest of this entry depends on the port, the key and the folders of the run, so only its
  // start is checked. It is then removed, so that the remaining entries can be compared as a whole
  // list.
  EXPECT_TRUE(lines[1].starts_with("DEBUG Config {")) << lines[1];
  lines.erase(lines.begin() + 1);
  // The carriage return in the command's output appears as a visible escape while the line feed
  // stays as it is, which is what report_logged holds.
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

// Neither the command's output nor the command itself can make a line that
// reads like an entry of the log: the lines after a line feed stand
// indented inside their entry.
TEST_F(FullRun, NoLineOfTheServerOrTheConfigurationReadsLikeAnEntry) {
  // The text passes three readers. Four backslashes in the C++ literal below are two in
  // config.toml, TOML makes one of them, and printf turns that one and its n into a line feed. So
  // the forged entry in the output begins a line only once the command has run on the server.
  dir_.write("forge.src", report_1251);
  // A command over three lines, one of which would read like an entry, and
  // output that holds one too.
  write_config({.serverkey_line = "",
                .extra = "runafterupload = \"\"\"true '\n[00:00:00.400] (1a2c) INFO   Finished'\n"
                         "printf 'ok\\\\n[00:00:00.500] (1a2c) INFO   Finished\\\\n' # \u202e\n"
                         "exit 4\"\"\"\ndebug = true",
                .files = file_table("forge"),
                .port = 0});
  RunOutput run = run_encship(dir_.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // The command as logged: each line feed is followed by four spaces, the backslash and n meant
  // for printf stay two characters, and the direction mark in the shell comment shows as an escape
  // instead of acting on the display.
  const std::string command =
      "true '\n    [00:00:00.400] (1a2c) INFO   Finished'\n    printf 'ok\\n[00:00:00.500] (1a2c) "
      "INFO   Finished\\n' # \\u{202e}\n    exit 4";
  // What printf printed, with the inner line indented in the same way. The line feed at the end
  // has only the closing backquote after it and takes no indent.
  const std::string output = "ok\n    [00:00:00.500] (1a2c) INFO   Finished\n";
  std::vector<std::string> lines = log_lines();
  // Stepping back five entries from the end is valid only if there are that many, so the test must
  // stop here otherwise.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            (std::vector<std::string>{
                "INFO Uploaded file forge.tmp to " + remote("forge.txt"),
                "INFO Finished uploading. Running command `" + command + "`",
                "DEBUG Remote command output: `" + output + "` and ``",
                "WARN Remote command exited with status 4 and printed `" + output + "` and ``",
                "INFO Finished",
            }));
}

// With nothing to convert, upload or run, the program must still connect, log in and say goodbye,
// and report that no command is set.
TEST_F(FullRun, NoFilesAndNoCommand) {
  write_config({.serverkey_line = "", .extra = "", .files = "file = []", .port = 0});
  // An empty array must come before the tables.
  std::string text = dir_.read("config.toml");
  // write_config puts this text last, where TOML would count it to [encodings]. Erasing from there
  // to the end removes it, and the next statement puts it ahead of the first header, where it is a
  // key of the document itself.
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

// For each failure the same error text must appear on standard error after `Error: ` and in the
// last log entry after the name of the step that failed, with exit status 1.
TEST_F(FullRun, FailuresEndTheRunWithTheirError) {
  struct Case {
    std::string name;
    Options options;
    std::string error;
    // Compared with the end of the log only, so a case lists the entries that belong to its
    // failure and not the ones that lead up to it.
    std::vector<std::string> last_lines;
  };
  dir_.write("ok.src", report_1251);
  // A port on which nothing listens, so the connection is refused. It is kept as text because the
  // expected warning contains it, and turned back into a number for the options.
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
       {"INFO Logged in. Uploading files.", "ERROR Failed to upload ok.tmp to /nonexistent/ok.txt",
        "ERROR upload_file() => SshError { code: -28, message: \"scp: /nonexistent: No such "
        "file or directory\" }"}},
      {"closed port",
       {.serverkey_line = "",
        .extra = "",
        .files = file_table("ok"),
        .port = static_cast<std::uint16_t>(std::stoi(refused_port))},
       "Message { text: \"Failed to connect to server\" }",
       {"WARN Failed connection attempt to 127.0.0.1:" + refused_port + ": " +
            os_error_text(kConnectionRefused),
        "ERROR connect_to_server() => Message { text: \"Failed to connect to server\" }"}},
  };
  for (const auto& c : cases) {
    write_config(c.options);
    // write_config always writes the right password, so this case changes it in the finished file.
    if (c.name == "wrong password") {
      std::string text = dir_.read("config.toml");
      text.replace(text.find(server_->password()), server_->password().size(), "wrong");
      dir_.write("config.toml", text);
    }
    // SetUp marked the log once for the test. Marking again for each case keeps what an earlier
    // run left in it out of the check below.
    mark_sshd_log();
    RunOutput run = run_encship(dir_.path());
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "Error: " + c.error + "\n") << c.name;
    std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), c.last_lines.size()) << c.name;
    // The cast gives the signed offset that iterator arithmetic works with. The size check before
    // it keeps the start from falling ahead of the first entry.
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<long>(c.last_lines.size()), lines.end()),
        c.last_lines)
        << c.name;
    // Port 0 stands for the test server. The closed port case never reaches sshd, so there is
    // nothing of it to look for in the log.
    if (c.options.port == 0) {
      // Ended without the goodbye: the server saw the connection just close.
      std::string seen = sshd_log_when_idle();
      EXPECT_EQ(seen.find("Finished"), std::string::npos) << c.name << "\n" << seen;
    }
  }
  // The case with the missing remote folder had a command that would have made this file: after a
  // failed upload the command must not run.
  EXPECT_FALSE(fs::exists(remote("never-ran")));
}

// Paths on the server as the log shows them.
std::string generic(const fs::path& path) { return path.generic_string(); }

// No temporary upload is left anywhere in the folder.
bool no_part_left(const fs::path& folder) {
  // Looks at the folder's own entries and not into subfolders. The extension is what follows the
  // last dot, so one.txt.part counts as a leftover and one.txt does not.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".part") return false;
  }
  return true;
}

// The whole log entry expected once per run when SCP is refused. The part in backquotes is the
// server's own answer.
const std::string kSftpRefusal =
    "WARN The server refuses SCP: `This service allows sftp connections only.`. Uploading by "
    "SFTP instead (protocol = \"sftp\" goes there directly)";

// An account given SFTP alone: files go by SFTP, by the configuration's
// word or after SCP was refused, replacing what was there with mode 0644.
TEST_F(FullRun, SftpOnlyAccount) {
  const SshAccount& account = server_->sftp_only();
  dir_.write("one.src", report_1251);
  dir_.write("two.src", "second\r\n");
  // The first pass lets the program find out by itself that SCP is refused, the second tells it to
  // use SFTP. Both must leave the same files on the server.
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "protocol = \"sftp\"" : "no protocol key");
    const fs::path one = account.home / "one.txt";
    const fs::path two = account.home / "two.txt";
    // With this copy gone and an old one.txt written below, each pass covers both creating a file
    // and replacing one. The old text has 32 bytes and the new one 26, so a file written over
    // without being cut would show a remainder.
    fs::remove(two);
    // An older copy, replaced whole.
    write_file(one, "old and longer than the new one\n");
    write_login_config({.user = account.user,
                        .password = server_->password(),
                        .extra = configured ? "protocol = \"sftp\"\ndebug = true" : "",
                        .port = 0},
                       file_to("one", generic(one)) + file_to("two", generic(two)));
    RunOutput run = run_encship(dir_.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = log_lines();
    std::vector<std::string> expected = {
        "INFO Converted all files. Connecting to the server",
        "INFO Connected to server, logging in",
        "INFO Logged in. Uploading files.",
        "INFO Uploaded file one.tmp to " + generic(one),
        "INFO Uploaded file two.tmp to " + generic(two),
        "INFO Finished uploading. No command is set to run on server.",
    };
    if (configured) {
      // Puts a debug entry ahead of each upload. After the first insertion the entry for two.tmp
      // has moved from index 4 to 5, which is why the second one goes to 5.
      expected.insert(expected.begin() + 3, "DEBUG sftp_open completed");
      expected.insert(expected.begin() + 5, "DEBUG sftp_open completed");
    } else {
      // A single warning before the first upload: the second file goes by SFTP directly, without
      // another try at SCP.
      expected.insert(expected.begin() + 3, kSftpRefusal);
    }
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
        expected);
    EXPECT_EQ(read_file(one), report_utf8);
    EXPECT_EQ(read_file(two), "second\r\n");
    for (const fs::path& path : {one, two}) {
      if (auto mode = unix_mode(path)) {
        EXPECT_EQ(*mode, 0644u) << path;
      }
    }
    EXPECT_TRUE(no_part_left(account.home));
  }
}

// The upload succeeds by SFTP and only then does the command fail, so the run ends with status 1
// while the uploaded file stays in place.
TEST_F(FullRun, CommandOnAnSftpOnlyAccountFails) {
  const SshAccount& account = server_->sftp_only();
  dir_.write("cmd.src", "text\n");
  write_login_config({.user = account.user,
                      .password = server_->password(),
                      .extra = "protocol = \"sftp\"\nrunafterupload = \"touch ran\"",
                      .port = 0},
                     file_to("cmd", generic(account.home / "cmd.txt")));
  RunOutput run = run_encship(dir_.path());
  const std::string error =
      "Message { text: \"The server runs no commands for this account, only SFTP: `This service "
      "allows sftp connections only.`\" }";
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: " + error + "\n");
  std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "ERROR run_command() => " + error);
  EXPECT_EQ(lines[lines.size() - 2], "INFO Finished uploading. Running command `touch ran`");
  EXPECT_EQ(read_file(account.home / "cmd.txt"), "text\n");
  EXPECT_FALSE(fs::exists(account.home / "ran"));
}

// Every type of key in every format, with and without a passphrase, logs
// in where only keys are taken; no password is configured.
TEST_F(FullRun, KeyLogins) {
  const SshAccount& account = server_->key_only();
  dir_.write("k.src", report_1251);
  // Goes on its own line beneath the privatekey line, both inside [upload].
  const std::string passphrase = fmt::format("passphrase = \"{}\"", kTestKeyPassphrase);
  struct Case {
    std::string key;
    bool with_passphrase;
  };
  // The flag is true for just those names that contain `passphrase`. The key rsa-passphrase is not
  // in this list because KeyFailuresAndTheWayToThePassword expects its format to be refused.
  const Case cases[] = {
      {"ed25519", false},
      {"ed25519-passphrase", true},
      {"ecdsa256", false},
      {"ecdsa256.pem", false},
      {"ecdsa384", false},
      {"ecdsa384-passphrase.pem", true},
      {"ecdsa521", false},
      {"ecdsa521.pkcs8", false},
      {"rsa", false},
      {"rsa.pem", false},
      {"rsa-passphrase.pem", true},
      {"rsa.pkcs8", false},
      {"rsa-passphrase.pkcs8", true},
  };
  const fs::path remote = account.home / "k.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // All the keys upload to the same path, so without this a file left by an earlier key would
    // hide a login that failed.
    fs::remove(remote);
    write_login_config({.user = account.user,
                        .password = std::nullopt,
                        .extra = key_line(c.key) + (c.with_passphrase ? "\n" + passphrase : ""),
                        .port = 0},
                       file_to("k", generic(remote)));
    RunOutput run = run_encship(dir_.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(remote), report_utf8);
  }

  // A path relative to the working folder, with a name beyond ASCII.
  dir_.write("ключ", read_file(server_->client_key("ed25519")));
  fs::remove(remote);
  write_login_config(
      {.user = account.user, .password = std::nullopt, .extra = "privatekey = 'ключ'", .port = 0},
      file_to("k", generic(remote)));
  RunOutput run = run_encship(dir_.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(remote), report_utf8);
}

// What sshd logs when a password reaches it.
bool password_sent(const std::string& sshd_log) {
  // Either text is enough: the first is in sshd's debug line for a request to log in by password,
  // the second in its line on the outcome, accepted or failed.
  return sshd_log.find("method password") != std::string::npos ||
         sshd_log.find(" password for ") != std::string::npos;
}

// A key that cannot be used fails the login, with the password configured
// beside it unsent; a key the server refuses leads to the password.
TEST_F(FullRun, KeyFailuresAndTheWayToThePassword) {
  // Uses the main account, which accepts the password. A run that went on to the password after an
  // unusable key would therefore succeed, and both the exit status and sshd's log would show it.
  dir_.write("f.src", "text\n");
  const fs::path remote = server_->home() / "key-failures.txt";
  const std::string wrong = "passphrase = \"not it\"";
  struct Case {
    std::string name;
    std::string extra;
    std::string error;  // empty: the run succeeds
  };
  const std::string garbage = generic(server_->client_key("garbage"));
  // The apostrophes carry a backslash because the program prints the error text in quoted, escaped
  // form. The doubled braces in the first case are fmt's way to write a single one.
  const Case cases[] = {
      {"missing key file", "privatekey = 'no-such-key'",
       fmt::format("Custom {{ kind: NotFound, error: Text(\"can\\'t read the private key file "
                   "`no-such-key`: {}\") }}",
                   os_error_text(kNoSuchFile))},
      {"not a key", key_line("garbage"),
       "Custom { kind: InvalidData, error: Text(\"private key file `" + garbage +
           "`: Error parsing PEM: offset out of bounds\") }"},
      {"wrong passphrase", key_line("ed25519-passphrase") + "\n" + wrong,
       "Custom { kind: InvalidData, error: Text(\"private key file `" +
           generic(server_->client_key("ed25519-passphrase")) +
           "`: Private key unpack failed (correct password?)\") }"},
      {"no passphrase", key_line("ed25519-passphrase"),
       "Custom { kind: InvalidData, error: Text(\"private key file `" +
           generic(server_->client_key("ed25519-passphrase")) +
           "`: cannot be read (a wrong or missing `passphrase`, or no private key)\") }"},
      {"wrong passphrase, RSA", key_line("rsa-passphrase.pem") + "\n" + wrong,
       "Custom { kind: InvalidData, error: Text(\"private key file `" +
           generic(server_->client_key("rsa-passphrase.pem")) +
           "`: wrong passphrase, or not a readable RSA key\") }"},
      {"encrypted RSA in OpenSSH's format",
       key_line("rsa-passphrase") + fmt::format("\npassphrase = \"{}\"", kTestKeyPassphrase),
       "Custom { kind: InvalidData, error: Text(\"private key file `" +
           generic(server_->client_key("rsa-passphrase")) +
           "`: an RSA key in OpenSSH\\'s format with a passphrase cannot be read here; keep it "
           "in PEM form instead (ssh-keygen -p -m PEM -f FILE), or use an ed25519 key\") }"},
      {"a key the server does not know, then the password", key_line("stranger"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(remote);
    // Marked before each run, since password_sent must judge this run alone. The last case does
    // send the password.
    mark_sshd_log();
    write_login_config({.user = "", .password = server_->password(), .extra = c.extra, .port = 0},
                       file_to("f", generic(remote)));
    RunOutput run = run_encship(dir_.path());
    const std::string seen = sshd_log_when_idle();
    if (c.error.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(read_file(remote), "text\n");
      // The key must have been offered before the password was sent. Without this check a run that
      // ignored the key would pass as well.
      EXPECT_NE(seen.find("publickey"), std::string::npos) << seen;
      EXPECT_TRUE(password_sent(seen)) << seen;
      continue;
    }
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    EXPECT_EQ(log_lines().back(), "ERROR ssh_auth() => " + c.error);
    EXPECT_FALSE(password_sent(seen)) << seen;
    EXPECT_FALSE(fs::exists(remote));
  }
}

// A key file that is no regular file of at most 1 MiB, or that holds more
// than one key, fails the login at once, with an error that names it and
// the password unsent: a named pipe would hold the run for ever, /dev/zero
// would fill the memory.
TEST_F(FullRun, KeyFilesThatHoldNoKeyAlone) {
  // The password beside the key is valid here too, so a run that passed over the bad key file
  // would upload the file and fail the checks at the end of the loop.
  dir_.write("f.src", "text\n");
  const fs::path remote = server_->home() / "key-files.txt";
  const std::string key = read_file(server_->client_key("ed25519"));
  auto not_regular = [](const std::string& path) {
    return "Custom { kind: InvalidInput, error: Text(\"can\\'t read the private key file `" + path +
           "`: it is not a regular file (a named pipe or a device)\") }";
  };
  const std::string too_large =
      "Custom { kind: InvalidData, error: Text(\"can\\'t read the private key file `large`: it "
      "is larger than 1 MiB, more than any private key\") }";
  struct Case {
    std::string what;
    std::string path;  // empty where the system cannot make it
    std::string error;
  };
  // Takes the error from fs::exists, which would otherwise throw on some failures. Its value is
  // not needed, as a path that cannot be examined counts as missing.
  std::error_code no_device;
  // A readable key followed by 2 MiB of line feeds. White space after a key is allowed, so the
  // size is the only reason left to refuse this file.
  dir_.write("large", key + std::string(2 << 20, '\n'));
  dir_.write("junk", key + "\njunk\n");
  const auto key_lines = std::count(key.begin(), key.end(), '\n');
  const Case cases[] = {
      {"a named pipe", make_fifo(dir_ / "pipe") ? "pipe" : "", not_regular("pipe")},
      {"the null device", kNullDevice, not_regular(kNullDevice)},
      {"/dev/zero", fs::exists("/dev/zero", no_device) ? "/dev/zero" : "",
       not_regular("/dev/zero")},
      {"2 MiB", "large", too_large},
      {"a key and junk", "junk",
       fmt::format("Custom {{ kind: InvalidData, error: Text(\"private key file `junk`: line {} "
                   "follows the end of the key at line {}; only white space may\") }}",
                   key_lines + 2, key_lines)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty path marks a kind of file that this system cannot provide, and the case is passed
    // over.
    if (c.path.empty()) continue;
    fs::remove(remote);
    mark_sshd_log();
    write_login_config({.user = "",
                        .password = server_->password(),
                        .extra = "privatekey = '" + c.path + "'",
                        .port = 0},
                       file_to("f", generic(remote)));
    // Started without waiting, unlike in the other tests, so that a run stuck on the pipe or the
    // device ends this test after 30 seconds instead of holding it for ever.
    auto started = start_encship(dir_.path());
    std::optional<RunOutput> ended = finish_within(*started, std::chrono::seconds(30));
    ASSERT_TRUE(ended) << "the run still waits";
    const RunOutput& run = *ended;
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    EXPECT_EQ(log_lines().back(), "ERROR ssh_auth() => " + c.error);
    EXPECT_FALSE(password_sent(sshd_log_when_idle()));
    EXPECT_FALSE(fs::exists(remote));
  }
}

// A key file whose opening waits (held by another program, on a network
// drive that does not answer) gives way to a request to stop: the run ends
// at once, with the password unsent. Here a lease holds the opening for
// 45 s (the system's default time to break a lease).
TEST_F(FullRun, StopWhileTheKeyFileWaits) {
  dir_.write("f.src", "text\n");
  // A valid key, so that only the wait for the file keeps the login from succeeding.
  dir_.write("key", read_file(server_->client_key("ed25519")));
  FileLease lease(dir_ / "key", true);
  if (!lease.held()) GTEST_SKIP() << "no file leases here";
  mark_sshd_log();
  write_login_config(
      {.user = "", .password = server_->password(), .extra = "privatekey = 'key'", .port = 0},
      file_to("f", generic(server_->home() / "key-wait.txt")));
  auto run = start_encship(dir_.path());
  // The request to stop must arrive while the program is waiting to open the key. Sent sooner, it
  // would end the run at an earlier step, with another error.
  ASSERT_TRUE(lease.wait_for_opener(std::chrono::seconds(30))) << "the run never opened the key";
  StoppedRun stopped = stop_and_finish(*run);
  // Where a request was sent, this holds its name as the program reports it, and the expected
  // error below is built from it.
  if (!stopped.request) GTEST_SKIP() << "no stop request can be sent here";

  const std::string error = "Custom { kind: Interrupted, error: Text(\"stopped by " +
                            *stopped.request + " while waiting for the private key file `key`\") }";
  EXPECT_EQ(stopped.output.exit_status, 1);
  EXPECT_EQ(stopped.output.err, "Error: " + error + "\n");
  EXPECT_EQ(log_lines().back(), "ERROR ssh_auth() => " + error);
  // Well under the 45 seconds after which the system would break the lease, so the run must have
  // ended by the request and not because the file opened at last.
  EXPECT_LT(stopped.after, std::chrono::seconds(15));
  EXPECT_FALSE(password_sent(sshd_log_when_idle()));
}

// The two ways to fail where only keys are taken. With no password configured, the error is that
// of the refused key; with a password and no key, it is that of the password.
TEST_F(FullRun, KeyOnlyAccountRefusals) {
  const SshAccount& account = server_->key_only();
  dir_.write("r.src", "text\n");
  struct Case {
    std::string name;
    Login login;
    std::string error;
  };
  const Case cases[] = {
      {"a key the server does not know",
       {.user = account.user, .password = std::nullopt, .extra = key_line("stranger"), .port = 0},
       "SshError { code: -18, message: \"Username/PublicKey combination invalid\" }"},
      {"a password alone",
       {.user = account.user, .password = server_->password(), .extra = "", .port = 0},
       "SshError { code: -18, message: \"Authentication failed (username/password)\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_login_config(c.login, file_to("r", generic(account.home / "r.txt")));
    RunOutput run = run_encship(dir_.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    EXPECT_EQ(log_lines().back(), "ERROR ssh_auth() => " + c.error);
  }
}

// A server that takes the password only at PAM's prompt.
TEST_F(FullRun, KeyboardInteractivePassword) {
  const SshAccount& account = server_->keyboard_only();
  dir_.write("kb.src", report_1251);
  const fs::path remote = account.home / "kb.txt";
  // This account is reached on a port of its own, where the different login settings apply.
  write_login_config({.user = account.user,
                      .password = server_->password(),
                      .extra = "",
                      .port = server_->keyboard_port()},
                     file_to("kb", generic(remote)));
  RunOutput run = run_encship(dir_.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(remote), report_utf8);

  // The same login with a wrong password. The error must name keyboard-interactive and not
  // username/password, which shows the method that was refused.
  write_login_config({.user = account.user,
                      .password = "not the password",
                      .extra = "",
                      .port = server_->keyboard_port()},
                     file_to("kb", generic(remote)));
  run = run_encship(dir_.path());
  const std::string error =
      "SshError { code: -18, message: \"Authentication failed (keyboard-interactive)\" }";
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: " + error + "\n");
  EXPECT_EQ(log_lines().back(), "ERROR ssh_auth() => " + error);
}

// The disk fills during an upload: the run fails with the server's word,
// the file that was there stays as it was, and no temporary file is left.
TEST_F(FullRun, FullDiskKeepsTheOldFile) {
  // The old file has to fit on this disk and the new one must not fit beside it, so that the write
  // fails partway through the upload.
  const fs::path folder = server_->small_disk();
  const fs::path remote = folder / "report.txt";
  std::string old_text;
  // Adds numbered lines until the size is reached, so the text ends slightly above 300,000 bytes.
  // As the lines differ, a file that was partly overwritten could not pass for the old one.
  for (int i = 0; old_text.size() < 300'000; ++i) old_text += fmt::format("old line {}\n", i);
  write_file(remote, old_text);
  std::string big;
  for (int i = 0; big.size() < 900'000; ++i) big += fmt::format("new line {}\n", i);
  dir_.write("big.src", big);
  // SFTP is set directly, so the error expected below is that of an SFTP write. It names the .part
  // file, because the data goes there and not into the file being replaced.
  write_login_config(
      {.user = "", .password = server_->password(), .extra = "protocol = \"sftp\"", .port = 0},
      file_to("big", generic(remote)));
  RunOutput run = run_encship(dir_.path());
  const std::string error =
      "SshError { code: -31, message: \"sftp: write " + generic(remote) + ".part: Failure\" }";
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: " + error + "\n");
  std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ERROR Failed to upload big.tmp to " + generic(remote));
  EXPECT_EQ(lines.back(), "ERROR upload_file() => " + error);
  // Compared inside EXPECT_TRUE, so that a failure does not print hundreds of kilobytes of text.
  EXPECT_TRUE(read_file(remote) == old_text);
  // After the failed write the partial file must be removed as well, or it would go on filling the
  // disk.
  EXPECT_TRUE(no_part_left(folder));
}

}  // namespace
}  // namespace encship::testing
