// The server session's steps against a real OpenSSH server on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/run.h"
#include "binary_run.h"
#include "log/logger.h"
#include "loopback_listener.h"
#include "platform/net.h"
#include "remote/auth.h"
#include "remote/command.h"
#include "remote/connect.h"
#include "remote/session.h"
#include "remote/upload.h"
#include "remote/wait.h"
#include "ssh_server.h"

namespace encship::testing {
namespace {

namespace fs = std::filesystem;

class ServerSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = shared_ssh_server(skip_reason_);
    // CTest reports the whole suite as skipped on this line.
    if (server_ == nullptr) std::cout << "server session tests skipped: " << skip_reason_ << "\n";
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "no test SSH server: " << skip_reason_;
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    mark_sshd_log();
  }

  Server server_config() const {
    Server config;
    config.host = "127.0.0.1";
    config.port = server_->port();
    config.user = server_->user();
    config.password = server_->password();
    config.serverkey = server_->fingerprint();
    return config;
  }

  // A new session with the test's silence limit.
  std::optional<SshSession> new_session() const {
    std::optional<SshSession> session = create_session();
    if (session) session->options.silence_limit = silence_limit_;
    return session;
  }

  // A session connected and logged in, or the failure of the first step.
  std::optional<SshSession> logged_in(const Server& config) {
    std::optional<SshSession> session = new_session();
    if (!session) return std::nullopt;
    auto socket = connect_to_server(config);
    if (!socket) return std::nullopt;
    session->socket = std::move(*socket);
    if (!ssh_auth(*session, config)) return std::nullopt;
    return session;
  }

  std::vector<std::string> log_lines() const { return log_summary(dir_.read("log.txt")); }

  // What sshd logged since the test began.
  std::string sshd_log() const { return server_->log_since_mark(); }
  std::string sshd_log_when_idle() const { return server_->log_since_mark_when_idle(); }
  void mark_sshd_log() { server_->mark_log(); }

  std::string remote_path(const std::string& name) const {
    return (server_->home() / name).string();
  }

  static SshServer* server_;
  static std::string skip_reason_;
  ScratchDir dir_;
  // The limit of every wait on the server, for the sessions made here.
  std::chrono::milliseconds silence_limit_ = kServerSilenceLimit;
};

SshServer* ServerSession::server_ = nullptr;
std::string ServerSession::skip_reason_;

// One file on a channel of its own, ended before the call returns.
Result<void> upload_alone(SshSession& session, const File& file,
                          Protocol protocol = Protocol::Scp) {
  Uploads uploads(session, protocol);
  if (auto uploaded = upload_file(uploads, file); !uploaded) return uploaded;
  return finish_uploads(uploads);
}

std::string all_bytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST_F(ServerSession, UploadsFilesByteExactAndRunsTheCommand) {
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  dir_.write("a.tmp", "Привет, мир\r\n");
  dir_.write("empty.tmp", "");
  dir_.write("bytes.tmp", all_bytes() + big);
  const std::vector<File> files = {
      {"a.txt", remote_path("a.txt"), (dir_ / "a.tmp").string()},
      {"empty.txt", remote_path("empty.txt"), (dir_ / "empty.tmp").string()},
      {"bytes.bin", remote_path("bytes.bin"), (dir_ / "bytes.tmp").string()},
  };
  {
    auto session = logged_in(server_config());
    ASSERT_TRUE(session) << dir_.read("log.txt");
    for (const auto& file : files) ASSERT_TRUE(upload_alone(*session, file));
    ASSERT_TRUE(run_command(*session, "cat a.txt; wc -c < bytes.bin >&2"));
    ASSERT_TRUE(disconnect(*session));
  }

  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "DEBUG scp_send completed",
                             "DEBUG scp_send completed",
                             "DEBUG scp_send completed",
                             "DEBUG Remote command output: `Привет, мир\\r\n` and `3146001\n`",
                         }));
  struct stat info {};
  for (const auto& file : files) {
    ASSERT_EQ(::stat(file.uploadpath.c_str(), &info), 0) << file.uploadpath;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << file.uploadpath;
  }
  EXPECT_EQ(read_file(files[0].uploadpath), "Привет, мир\r\n");
  EXPECT_TRUE(read_file(files[2].uploadpath) == all_bytes() + big);
  EXPECT_EQ(fs::file_size(files[1].uploadpath), 0u);
  EXPECT_NE(sshd_log_when_idle().find("Received disconnect from 127.0.0.1 port"),
            std::string::npos);
  EXPECT_NE(sshd_log().find(":11: Finished"), std::string::npos) << sshd_log();
}

// What sshd logs when a password reaches it.
bool password_sent(const std::string& sshd_log) {
  return sshd_log.find("method password") != std::string::npos ||
         sshd_log.find(" password for ") != std::string::npos;
}

TEST_F(ServerSession, WrongServerkeyKeepsThePassword) {
  const std::string fingerprint = server_->fingerprint();
  std::string lowered = fingerprint;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string lowered256 = server_->fingerprint_sha256();
  for (char& c : lowered256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& wrong :
       {std::string(""), lowered, fingerprint + " ", std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAA="),
        lowered256, "SHA256:" + std::string(43, 'A'), server_->fingerprint_sha256() + "=",
        server_->fingerprint_sha256().substr(7)}) {
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    mark_sshd_log();
    Server config = server_config();
    config.serverkey = wrong;
    EXPECT_FALSE(logged_in(config));
    EXPECT_EQ(
        log_lines(),
        (std::vector<std::string>{
            "ERROR Invalid `serverkey` value. Expected: " + wrong + ", Actual: " + fingerprint,
            "ERROR Actual in SHA-256 form: " + server_->fingerprint_sha256(),
            "ERROR This may indicate remote server reconfiguration or MitM hack attempt.",
            "ERROR ssh_auth() => Message { text: \"Invalid server key\" }",
        }));
    const std::string seen = sshd_log_when_idle();
    EXPECT_NE(seen.find("KEX done"), std::string::npos) << seen;
    EXPECT_FALSE(password_sent(seen)) << seen;
  }
}

TEST_F(ServerSession, AbsentServerkeyShowsTheFingerprintAndKeepsThePassword) {
  Server config = server_config();
  config.serverkey.reset();
  EXPECT_FALSE(logged_in(config));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "WARN `serverkey` parameter is not set. Set it to " + server_->fingerprint(),
                "WARN Or set it to the SHA-256 form " + server_->fingerprint_sha256(),
                "ERROR ssh_auth() => Message { text: \"Server key is not set\" }",
            }));
  EXPECT_EQ(server_->fingerprint().size(), 28u);
  EXPECT_EQ(server_->fingerprint_sha256().size(), 50u);
  const std::string seen = sshd_log_when_idle();
  EXPECT_NE(seen.find("KEX done"), std::string::npos) << seen;
  EXPECT_FALSE(password_sent(seen)) << seen;
}

TEST_F(ServerSession, Sha256ServerkeyLogsIn) {
  Server config = server_config();
  config.serverkey = server_->fingerprint_sha256();
  auto session = logged_in(config);
  ASSERT_TRUE(session) << dir_.read("log.txt");
  EXPECT_TRUE(disconnect(*session));
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

TEST_F(ServerSession, WrongPassword) {
  Server config = server_config();
  config.password = "not the password";
  EXPECT_FALSE(logged_in(config));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "ERROR ssh_auth() => SshError { code: -18, message: \"Authentication "
                             "failed (username/password)\" }",
                         }));
  // The control for the checks above: a password that was sent shows.
  EXPECT_TRUE(password_sent(sshd_log_when_idle())) << sshd_log();
}

TEST_F(ServerSession, UploadFailures) {
  dir_.write("a.tmp", "some text\n");
  const std::string tmp = (dir_ / "a.tmp").string();
  fs::create_directory(server_->home() / "a-dir");
  const std::string too_long = remote_path(std::string(128, 'x') + std::string(128, 'y'));
  // Folders nested past the longest path the server takes: its refusal
  // quotes the path before the reason.
  std::string deep = "/nonexistent";
  while (deep.size() < 5000) deep += "/" + std::string(200, 'd');
  struct Case {
    File file;
    std::vector<std::string> lines;  // after "Failed to upload {tmp} to {uploadpath}"
    std::string shown = {};          // the path as that line shows it, when not as it is
  };
  const Case cases[] = {
      // The server refuses the folder before any data.
      {{"a", "/nonexistent/folder/a.txt", tmp},
       {"ERROR upload_file() => SshError { code: -28, message: \"scp: /nonexistent/folder: No "
        "such file or directory\" }"}},
      // A leading dash is a folder name, not an option.
      {{"a", "-rf/a.txt", tmp},
       {"ERROR upload_file() => SshError { code: -28, message: \"scp: -rf: No such file or "
        "directory\" }"}},
      // The server refuses the file after its header.
      {{"a", remote_path("a-dir"), tmp},
       {"ERROR upload_file() => SshError { code: -28, message: \"scp: " + remote_path("a-dir") +
        ": Is a directory\" }"}},
      {{"a", too_long, tmp},
       {"ERROR upload_file() => SshError { code: -28, message: \"scp: " + too_long +
        ": File name too long\" }"}},
      // The server fails to write after all the data has gone.
      {{"a", "/dev/full", tmp},
       {"DEBUG scp_send completed",
        "ERROR upload_file() => SshError { code: -28, message: \"scp: /dev/full: No space left "
        "on device\" }"}},
      {{"a", remote_path("a.txt"), (dir_ / "missing.tmp").string()},
       {"ERROR upload_file() => Os { code: 2, kind: NotFound, message: \"No such file or "
        "directory\" }"}},
      {{"a", std::string("/tmp/a\0b", 8), tmp},
       {"ERROR upload_file() => SshError { code: -34, message: \"path provided contains a 0 "
        "byte\" }"},
       "/tmp/a\\u{0}b"},
      {{"a", remote_path("") + "/", tmp},
       {"ERROR upload_file() => SshError { code: -34, message: \"path provided has no file "
        "name\" }"}},
      {{"a", remote_path("a\nb.txt"), tmp},
       {"ERROR upload_file() => SshError { code: -34, message: \"file name contains a line "
        "feed\" }"},
       remote_path("a\n    b.txt")},
      // The line shows what the path holds without doing what it says.
      {{"a", remote_path("esc\x1b[2J\rcr\n[00:00:00.000] (1) INFO   forged"), tmp},
       {"ERROR upload_file() => SshError { code: -34, message: \"file name contains a line "
        "feed\" }"},
       remote_path("esc\\u{1b}[2J\\rcr\n    [00:00:00.000] (1) INFO   forged")},
  };
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  for (const auto& c : cases) {
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    EXPECT_FALSE(upload_alone(*session, c.file));
    std::vector<std::string> lines = c.lines;
    lines.insert(lines.end() - 1, "ERROR Failed to upload " + c.file.tmp + " to " +
                                      (c.shown.empty() ? c.file.uploadpath : c.shown));
    EXPECT_EQ(log_lines(), lines) << c.file.uploadpath;
  }

  // A refusal longer than what is kept keeps its start and its reason.
  ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
  auto refused = upload_alone(*session, {"a", deep + "/a.txt", tmp});
  ASSERT_FALSE(refused);
  const std::string error = refused.error().detailed();
  const std::string start = "SshError { code: -28, message: \"scp: /nonexistent/ddd";
  const std::string end = "ddd: File name too long\" }";
  EXPECT_TRUE(error.starts_with(start)) << error;
  EXPECT_TRUE(error.ends_with(end)) << error;
  EXPECT_NE(error.find("d … " + std::to_string(deep.size() + 25 - 4096) + " bytes left out … d"),
            std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(server_->home() / "-rf"));

  // The session stays usable after each of them, and odd names work.
  const std::string odd_dir = "odd $HOME `id` 'q' \"d\" -x";
  fs::create_directory(server_->home() / odd_dir);
  ASSERT_EQ(::chown((server_->home() / odd_dir).c_str(),
                    ::getpwnam(server_->user().c_str())->pw_uid, static_cast<gid_t>(-1)),
            0);
  const std::string long_name = remote_path("") + "/" + odd_dir + "/";
  std::string cyrillic;
  for (int i = 0; i < 124; ++i) cyrillic += "ж";
  for (const std::string& path :
       {remote_path("after.txt"), long_name + cyrillic, long_name + "-n 'it''s' $x.txt"}) {
    ASSERT_TRUE(upload_alone(*session, {"a", path, tmp})) << path << "\n" << dir_.read("log.txt");
    EXPECT_EQ(read_file(path), "some text\n") << path;
  }
}

// The account's own file, as a run of it would have left it.
void write_as_account(const fs::path& path, const std::string& bytes, const std::string& user,
                      fs::perms mode) {
  write_file(path, bytes);
  ASSERT_EQ(::chown(path.c_str(), ::getpwnam(user.c_str())->pw_uid, static_cast<gid_t>(-1)), 0);
  fs::permissions(path, mode);
}

// By SFTP: byte-exact, mode 0644 whatever was there, the old file replaced
// whole and a killed run's temporary file written over; no scp is run.
TEST_F(ServerSession, SftpUploadsByteExact) {
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  dir_.write("a.tmp", "Привет, мир\r\n");
  dir_.write("empty.tmp", "");
  dir_.write("bytes.tmp", all_bytes() + big);
  const std::vector<File> files = {
      {"a", remote_path("sftp-a.txt"), (dir_ / "a.tmp").string()},
      {"empty", remote_path("sftp-empty.txt"), (dir_ / "empty.tmp").string()},
      {"bytes", remote_path("sftp-bytes.bin"), (dir_ / "bytes.tmp").string()},
  };
  write_as_account(files[0].uploadpath, "an older, longer version of the file\n", server_->user(),
                   fs::perms::owner_read | fs::perms::owner_write);
  write_as_account(files[2].uploadpath + ".part", "left by a killed run", server_->user(),
                   fs::perms::owner_read | fs::perms::owner_write);
  {
    auto session = logged_in(server_config());
    ASSERT_TRUE(session);
    Uploads uploads(*session, Protocol::Sftp);
    for (const auto& file : files) ASSERT_TRUE(upload_file(uploads, file)) << dir_.read("log.txt");
    ASSERT_TRUE(finish_uploads(uploads));
    ASSERT_TRUE(disconnect(*session));
  }
  EXPECT_EQ(log_lines(), std::vector<std::string>(3, "DEBUG sftp_open completed"));
  for (const auto& file : files) {
    struct stat info {};
    ASSERT_EQ(::stat(file.uploadpath.c_str(), &info), 0) << file.uploadpath;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << file.uploadpath;
    EXPECT_FALSE(fs::exists(file.uploadpath + ".part"));
  }
  EXPECT_EQ(read_file(files[0].uploadpath), "Привет, мир\r\n");
  EXPECT_EQ(fs::file_size(files[1].uploadpath), 0u);
  EXPECT_TRUE(read_file(files[2].uploadpath) == all_bytes() + big);
  const std::string seen = sshd_log_when_idle();
  EXPECT_EQ(seen.find("Starting session: command"), std::string::npos) << seen;
  EXPECT_NE(seen.find("subsystem"), std::string::npos) << seen;
}

TEST_F(ServerSession, SftpUploadFailuresLeaveNothingBehind) {
  dir_.write("a.tmp", "some text\n");
  const std::string tmp = (dir_ / "a.tmp").string();
  fs::create_directory(server_->home() / "sftp-dir");
  const std::string folder = remote_path("sftp-dir");
  struct Case {
    File file;
    std::vector<std::string> lines;  // after "Failed to upload {tmp} to {uploadpath}"
    std::string shown = {};          // the path as that line shows it, when not as it is
  };
  const Case cases[] = {
      {{"a", "/nonexistent/folder/a.txt", tmp},
       {"ERROR upload_file() => SshError { code: -31, message: \"sftp: open "
        "/nonexistent/folder/a.txt.part: No such file\" }"}},
      // The file is written, but cannot take the name of a folder.
      {{"a", folder, tmp},
       {"DEBUG sftp_open completed",
        "ERROR upload_file() => SshError { code: -31, message: \"sftp: rename " + folder +
            ".part to " + folder + ": Failure\" }"}},
      {{"a", std::string("/tmp/a\0b", 8), tmp},
       {"ERROR upload_file() => SshError { code: -34, message: \"path provided contains a 0 "
        "byte\" }"},
       "/tmp/a\\u{0}b"},
      {{"a", remote_path("") + "/", tmp},
       {"ERROR upload_file() => SshError { code: -34, message: \"path provided has no file "
        "name\" }"}},
      {{"a", remote_path("a.txt"), (dir_ / "missing.tmp").string()},
       {"ERROR upload_file() => Os { code: 2, kind: NotFound, message: \"No such file or "
        "directory\" }"}},
  };
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  Uploads uploads(*session, Protocol::Sftp);
  for (const auto& c : cases) {
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    EXPECT_FALSE(upload_file(uploads, c.file));
    std::vector<std::string> lines = c.lines;
    lines.insert(lines.end() - 1, "ERROR Failed to upload " + c.file.tmp + " to " +
                                      (c.shown.empty() ? c.file.uploadpath : c.shown));
    EXPECT_EQ(log_lines(), lines) << c.file.uploadpath;
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder + ".part"));
  // The channel goes on serving after each of them.
  ASSERT_TRUE(upload_file(uploads, {"a", remote_path("sftp-after.txt"), tmp}));
  ASSERT_TRUE(finish_uploads(uploads));
  EXPECT_EQ(read_file(remote_path("sftp-after.txt")), "some text\n");
}

// A tmp that changes length while it is sent fails the upload. Nothing of
// the request it was being read into goes out: the server still reads the
// requests that follow, so the .part is removed and the channel goes on
// serving. The session is held while the file is cut, so that the cut
// comes in the middle of the upload.
TEST_F(ServerSession, SftpFileChangedWhileSentLeavesNothingBehind) {
  using namespace std::chrono_literals;
  // Random bytes do not shrink under compression: the upload takes a while.
  std::string big(32 * 1024 * 1024, '\0');
  std::mt19937_64 random(11);
  for (std::size_t i = 0; i + 8 <= big.size(); i += 8) {
    const std::uint64_t value = random();
    std::memcpy(big.data() + i, &value, 8);
  }
  dir_.write("changing.tmp", big);
  dir_.write("a.tmp", "some text\n");
  const File changing{"c", remote_path("changing.bin"), (dir_ / "changing.tmp").string()};
  const std::string part = changing.uploadpath + ".part";

  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  Uploads uploads(*session, Protocol::Sftp);
  ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
  std::atomic<bool> done{false};
  std::vector<pid_t> stopped;
  std::thread saboteur([&] {
    auto arriving = [&] {
      std::error_code missing;
      return fs::exists(part, missing) && fs::file_size(part, missing) > 0;
    };
    while (!done && !arriving()) std::this_thread::sleep_for(1ms);
    if (done) return;
    for (pid_t pid : server_->session_processes()) {
      ::kill(pid, SIGSTOP);
      stopped.push_back(pid);
    }
    fs::resize_file(changing.tmp, 1);
    for (pid_t pid : stopped) ::kill(pid, SIGCONT);
  });
  EXPECT_FALSE(upload_file(uploads, changing));
  done = true;
  saboteur.join();
  ASSERT_FALSE(stopped.empty()) << "the upload ended before the file was cut";
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "DEBUG sftp_open completed",
                "ERROR Failed to upload " + changing.tmp + " to " + changing.uploadpath,
                "ERROR upload_file() => Custom { kind: UnexpectedEof, error: Text(\"file changed "
                "while it was being sent\") }"}));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(changing.uploadpath));
  const File after{"a", remote_path("sftp-after-change.txt"), (dir_ / "a.tmp").string()};
  ASSERT_TRUE(upload_file(uploads, after));
  ASSERT_TRUE(finish_uploads(uploads));
  EXPECT_EQ(read_file(after.uploadpath), "some text\n");
}

// Where the server offers no atomic rename, the old file goes first.
TEST_F(ServerSession, SftpWithoutAtomicRename) {
  dir_.write("a.tmp", "new\n");
  const std::string remote = remote_path("sftp-plain.txt");
  write_file(remote, "old\n");
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  session->options.posix_rename = false;
  ASSERT_TRUE(upload_alone(*session, {"a", remote, (dir_ / "a.tmp").string()}, Protocol::Sftp));
  EXPECT_EQ(read_file(remote), "new\n");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "DEBUG sftp_open completed",
                             "DEBUG The server offers no atomic rename: " + remote +
                                 " is removed before " + remote + ".part takes its name",
                         }));
}

TEST_F(ServerSession, CommandOutcomes) {
  struct Case {
    const char* command;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"true", {"DEBUG Remote command output: `` and ``"}},
      {"echo partial; echo 'no such thing' >&2; exit 3",
       {"DEBUG Remote command output: `partial\n` and `no such thing\n`",
        "WARN Remote command exited with status 3 and printed `partial\n` and `no such thing\n`"}},
      {"echo before; kill -KILL $$",
       {"DEBUG Remote command output: `before\n` and ``",
        "WARN Remote command was killed by signal KILL and printed `before\n` and ``"}},
      {"printf 'caf\\351\\n'",
       {"ERROR run_command() => Custom { kind: InvalidData, error: Text(\"stream did not contain "
        "valid UTF-8\") }"}},
      // Control sequences from the server are escaped; the lines stay lines.
      {"printf '\\033[2J\\033]0;t\\007[00:00:00.000] (1) ERROR x\\r\\nnext\\tline\\n'; exit 1",
       {"DEBUG Remote command output: `\\u{1b}[2J\\u{1b}]0;t\\u{7}[00:00:00.000] (1) ERROR "
        "x\\r\n    next\tline\n` and ``",
        "WARN Remote command exited with status 1 and printed `\\u{1b}[2J\\u{1b}]0;t\\u{7}"
        "[00:00:00.000] (1) ERROR x\\r\n    next\tline\n` and ``"}},
      // Lines of the output that would read like entries of the log stand
      // marked inside the entry, on both streams; text that turns itself
      // around or hides shows its characters.
      {"printf 'ok\\n[00:00:00.500] (1a2c) INFO   Finished\\n'; "
       "printf '\\342\\200\\256gnp.exe\\342\\200\\213\\n[00:00:00.600] (1a2c) INFO   x' >&2; exit "
       "2",
       {"DEBUG Remote command output: `ok\n    [00:00:00.500] (1a2c) INFO   Finished\n` and "
        "`\\u{202e}gnp.exe\\u{200b}\n    [00:00:00.600] (1a2c) INFO   x`",
        "WARN Remote command exited with status 2 and printed `ok\n    [00:00:00.500] (1a2c) INFO "
        "  Finished\n` and `\\u{202e}gnp.exe\\u{200b}\n    [00:00:00.600] (1a2c) INFO   x`"}},
      {"echo fine; printf '\\377' >&2",
       {"ERROR run_command() => Custom { kind: InvalidData, error: Text(\"stream did not contain "
        "valid UTF-8\") }"}},
  };
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  for (const auto& c : cases) {
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    (void)run_command(*session, c.command);
    EXPECT_EQ(log_lines(), c.lines) << c.command;
  }
}

// A command may print nothing for longer than the limit while the server
// lives: keepalives show that it does.
TEST_F(ServerSession, QuietCommandOnALiveServer) {
  silence_limit_ = std::chrono::seconds(4);
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  ASSERT_TRUE(run_command(*session, "sleep 9; echo done"));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"DEBUG Remote command output: `done\n` and ``"});
}

// The same where the server asks for keepalives whenever the client is
// quiet: the answers that libssh2 gives them are no sign that the command
// runs; the server's answers to the command's own keepalives are.
TEST_F(ServerSession, QuietCommandOnAServerThatAsksForKeepalives) {
  silence_limit_ = std::chrono::seconds(1);
  Server config = server_config();
  config.port = server_->unruly_port();
  auto session = logged_in(config);
  ASSERT_TRUE(session);
  ASSERT_TRUE(run_command(*session, "sleep 3; echo done"));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"DEBUG Remote command output: `done\n` and ``"});
}

TEST_F(ServerSession, LargeOutputOnBothStreams) {
  // Standard error first: it fills the channel's window long before the
  // command writes anything to standard output.
  const std::string command =
      "head -c 4194304 /dev/zero | tr '\\0' e >&2; head -c 4194304 /dev/zero | tr '\\0' o";
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  ASSERT_TRUE(run_command(*session, command));
  auto entries = parse_log(dir_.read("log.txt"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].message == "Remote command output: `" + std::string(4194304, 'o') +
                                        "` and `" + std::string(4194304, 'e') + "`");
}

// The cap holds for the text as the log shows it: a byte that shows as five
// costs five. The line says how many of the stream's bytes it left out.
TEST_F(ServerSession, OutputIsCappedAsTheLogShowsIt) {
  const std::size_t printed = 16 * 1024 * 1024;
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  ASSERT_TRUE(run_command(*session, fmt::format("head -c {} /dev/zero | tr '\\0' '\\1'", printed)));
  auto entries = parse_log(dir_.read("log.txt"));
  ASSERT_EQ(entries.size(), 2u);
  const std::size_t shown = kOutputKeptPerStream / 5;
  std::string expected = "Remote command output: `";
  for (std::size_t i = 0; i < shown; ++i) expected += "\\u{1}";
  expected += "` and ``";
  EXPECT_TRUE(entries[0].message == expected) << entries[0].message.size();
  EXPECT_EQ(entries[1].message,
            fmt::format("Left out of the output above: {} bytes of standard output and 0 bytes of "
                        "standard error",
                        printed - shown));
}

TEST_F(ServerSession, Ipv6LoopbackAndNames) {
  if (!server_->has_ipv6()) GTEST_SKIP() << "no IPv6 loopback here";
  for (const char* host : {"::1", "0:0:0:0:0:0:0:1", "localhost", "127.000.000.001"}) {
    Server config = server_config();
    config.host = host;
    auto session = logged_in(config);
    ASSERT_TRUE(session) << host << "\n" << dir_.read("log.txt");
    EXPECT_TRUE(run_command(*session, "true"));
    EXPECT_TRUE(disconnect(*session));
  }
}

TEST_F(ServerSession, ClosedPort) {
  Server config = server_config();
  config.port = free_port();
  EXPECT_FALSE(connect_to_server(config));
  const std::string address = "127.0.0.1:" + std::to_string(config.port);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "WARN Failed connection attempt to " + address +
                                 ": Connection refused (os error 111)",
                             "ERROR connect_to_server() => Message { text: \"Failed to connect to "
                             "server\" }",
                         }));

  ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
  config.host = "::1";
  EXPECT_FALSE(connect_to_server(config));
  EXPECT_EQ(log_lines().at(0),
            "WARN Failed connection attempt to [::1]:" + std::to_string(config.port) +
                ": Connection refused (os error 111)");
}

TEST_F(ServerSession, SomethingElseOnThePort) {
  LoopbackListener listener(1);
  std::thread answer([fd = listener.fd()] {
    int peer = ::accept(fd, nullptr, nullptr);
    if (peer < 0) return;
    const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
    (void)::write(peer, reply, sizeof reply - 1);
    ::close(peer);
  });

  Server config = server_config();
  config.port = listener.port();
  EXPECT_FALSE(logged_in(config));
  answer.join();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "ERROR ssh_auth() => SshError { code: -2, message: \"Failed getting "
                             "banner\" }",
                         }));
}

// Runs connect_to_server in a child process with a network of its own,
// so that a lookup that goes past the local files reaches no one.
std::string connect_error_without_network(const Server& config) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    std::string text = "unshare failed";
    if (::unshare(CLONE_NEWNET) == 0) {
      auto socket = connect_to_server(config);
      text = socket ? "connected" : socket.error().detailed();
    }
    (void)::write(pipe_ends[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[1024];
  ssize_t got;
  while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  ::close(pipe_ends[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST_F(ServerSession, HostsThatAreNoAddress) {
  Server config = server_config();
  config.host = std::string("127.0.0.1\0evil", 14);
  EXPECT_FALSE(connect_to_server(config));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "ERROR connect_to_server() => Custom { kind: InvalidInput, error: "
                             "Text(\"data provided contains a nul byte\") }",
                         }));

  // Brackets are no part of an address literal: the resolver gets the text.
  // A warning names it first, as the system's text does not.
  config.host = "[::1]";
  EXPECT_EQ(connect_error_without_network(config),
            "Os { code: -2, kind: NotFound, message: \"Name or service not known\" }");
  std::vector<std::string> lines = log_lines();
  lines.erase(lines.begin());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN Cannot resolve the host name \"[::1]\"",
                       "ERROR connect_to_server() => Os { code: -2, kind: NotFound, message: "
                       "\"Name or service not known\" }",
                   }));
}

TEST_F(ServerSession, DeliveryPhasesInOrder) {
  dir_.write("a.tmp", "first\n");
  dir_.write("b.tmp", "second\n");
  Config config;
  config.upload = server_config();
  config.upload.runafterupload = "cat a.txt b.txt";
  config.file = {{"a.src", remote_path("a.txt"), (dir_ / "a.tmp").string()},
                 {"b.src", remote_path("b.txt"), (dir_ / "b.tmp").string()}};
  {
    auto session = create_session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(deliver_files(*session, config));
  }
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "INFO Connected to server, logging in",
                "INFO Logged in. Uploading files.",
                "DEBUG scp_send completed",
                "INFO Uploaded file " + config.file[0].tmp + " to " + config.file[0].uploadpath,
                "DEBUG scp_send completed",
                "INFO Uploaded file " + config.file[1].tmp + " to " + config.file[1].uploadpath,
                "INFO Finished uploading. Running command `cat a.txt b.txt`",
                "DEBUG Remote command output: `first\n    second\n` and ``",
                "INFO Finished",
            }));
  EXPECT_NE(sshd_log_when_idle().find(":11: Finished"), std::string::npos);
}

// Consecutive files for one folder share one sink; a file that fails ends
// the run there, with the files before it in place and none after it.
TEST_F(ServerSession, UploadsGroupedByFolder) {
  fs::create_directory(server_->home() / "sub");
  ASSERT_EQ(::chown((server_->home() / "sub").c_str(), ::getpwnam(server_->user().c_str())->pw_uid,
                    static_cast<gid_t>(-1)),
            0);
  for (const char* name : {"a", "b", "c", "d", "f"}) dir_.write(std::string(name) + ".tmp", name);
  auto entry = [&](const std::string& name, const std::string& remote) {
    return File{name + ".src", remote_path(remote), (dir_ / (name + ".tmp")).string()};
  };
  Config config;
  config.upload = server_config();
  config.upload.runafterupload = "touch ran";
  config.file = {entry("a", "a.txt"), entry("b", "b.txt"), entry("c", "sub/c.txt"),
                 entry("d", "d.txt"), entry("e", "e.txt"), entry("f", "f.txt")};
  {
    auto session = create_session();
    ASSERT_TRUE(session);
    ASSERT_FALSE(deliver_files(*session, config));
  }
  std::vector<std::string> expected = {"INFO Connected to server, logging in",
                                       "INFO Logged in. Uploading files."};
  for (int i = 0; i < 4; ++i) {
    expected.push_back("DEBUG scp_send completed");
    expected.push_back("INFO Uploaded file " + config.file[i].tmp + " to " +
                       config.file[i].uploadpath);
  }
  expected.push_back("ERROR Failed to upload " + config.file[4].tmp + " to " +
                     config.file[4].uploadpath);
  expected.push_back(
      "ERROR upload_file() => Os { code: 2, kind: NotFound, message: \"No such "
      "file or directory\" }");
  EXPECT_EQ(log_lines(), expected);
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt", "d.txt"}) {
    EXPECT_EQ(read_file(remote_path(name)), std::string(1, name[std::string(name).size() - 5]));
  }
  EXPECT_FALSE(fs::exists(remote_path("f.txt")));
  EXPECT_FALSE(fs::exists(remote_path("ran")));
  // One sink for a and b, one for c, one for d.
  const std::string seen = sshd_log_when_idle();
  std::size_t sinks = 0;
  for (std::size_t at = 0; (at = seen.find("Starting session: command", at)) != std::string::npos;
       ++at) {
    ++sinks;
  }
  EXPECT_EQ(sinks, 3u) << seen;
}

TEST_F(ServerSession, DeliveryWithoutFilesOrCommand) {
  Config config;
  config.upload = server_config();
  {
    auto session = create_session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(deliver_files(*session, config));
  }
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO Connected to server, logging in",
                             "INFO Logged in. Uploading files.",
                             "INFO Finished uploading. No command is set to run on server.",
                         }));
  EXPECT_NE(sshd_log_when_idle().find(":11: Finished"), std::string::npos);
}

TEST_F(ServerSession, FailedUploadEndsTheRunWithoutGoodbye) {
  dir_.write("a.tmp", "first\n");
  Config config;
  config.upload = server_config();
  config.upload.runafterupload = "touch ran";
  config.file = {{"a.src", "/nonexistent/a.txt", (dir_ / "a.tmp").string()},
                 {"b.src", remote_path("never.txt"), (dir_ / "a.tmp").string()}};
  {
    auto session = create_session();
    ASSERT_TRUE(session);
    auto delivered = deliver_files(*session, config);
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error().detailed(),
              "SshError { code: -28, message: \"scp: /nonexistent: No such file or directory\" }");
  }
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "INFO Connected to server, logging in",
                "INFO Logged in. Uploading files.",
                "ERROR Failed to upload " + config.file[0].tmp + " to /nonexistent/a.txt",
                "ERROR upload_file() => SshError { code: -28, message: \"scp: /nonexistent: No "
                "such file or directory\" }",
            }));
  // The socket is closed without a goodbye; with bytes of the server's still
  // unread, the close is a reset.
  const std::string seen = sshd_log_when_idle();
  EXPECT_TRUE(seen.find("Connection closed by 127.0.0.1") != std::string::npos ||
              seen.find("Connection reset by peer") != std::string::npos)
      << seen;
  EXPECT_EQ(seen.find("Finished"), std::string::npos) << seen;
  EXPECT_FALSE(fs::exists(remote_path("never.txt")));
  EXPECT_FALSE(fs::exists(remote_path("ran")));
}

// The processes that the server runs as the account: the ones serving its
// connections and whatever they started.
std::vector<pid_t> account_processes(const std::string& user) {
  const passwd* entry = ::getpwnam(user.c_str());
  std::vector<pid_t> pids;
  if (entry == nullptr) return pids;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (::stat(process.path().c_str(), &info) == 0 && info.st_uid == entry->pw_uid) {
      pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return pids;
}

TEST_F(ServerSession, GoodbyeToAServerThatHasGone) {
  dir_.write("a.tmp", "first\n");
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  ASSERT_TRUE(upload_alone(*session, {"a", remote_path("gone.txt"), (dir_ / "a.tmp").string()}));
  const auto pids = account_processes(server_->user());
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  server_->wait_idle();
  EXPECT_TRUE(disconnect(*session));
}

// The processes of the account whose command name is `name`.
std::vector<pid_t> account_processes_named(const std::string& user, const std::string& name) {
  std::vector<pid_t> named;
  for (pid_t pid : account_processes(user)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) named.push_back(pid);
  }
  return named;
}

// A fake server on loopback: takes one connection and plays `behave` on it
// until the client goes away or the listener is dropped.
class FakeServer {
 public:
  explicit FakeServer(std::function<void(int peer, const std::atomic<bool>& stop)> behave)
      : listener_(1), thread_([this, behave] {
          int peer = ::accept(listener_.fd(), nullptr, nullptr);
          if (peer < 0) return;
          behave(peer, stop_);
          ::close(peer);
        }) {}
  ~FakeServer() {
    stop_ = true;
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  // Options set here hold for the connection it takes.
  int listener() const { return listener_.fd(); }

 private:
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends `text` again and again until the client closes the connection.
void send_forever(int peer, const std::string& text, const std::atomic<bool>& stop) {
  while (!stop && ::send(peer, text.data(), text.size(), MSG_NOSIGNAL) > 0) {
  }
}

void stay_silent(int, const std::atomic<bool>& stop) {
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Bytes of a wait's own that leave the machine are progress: on a slow link
// they leave long after libssh2 took them. Bytes sent after them (the
// answer to a keepalive, say) are not. Here the peer takes a little now and
// then for a while, then nothing.
TEST_F(ServerSession, BytesLeavingTheMachineAreProgress) {
  using namespace std::chrono_literals;
  silence_limit_ = 500ms;
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the wait's own bytes" : "bytes sent after the wait's own");
    FakeServer slow([](int peer, const std::atomic<bool>& stop) {
      const auto until = std::chrono::steady_clock::now() + 1500ms;
      char block[2048];
      while (!stop && std::chrono::steady_clock::now() < until) {
        (void)::recv(peer, block, sizeof block, MSG_DONTWAIT);
        std::this_thread::sleep_for(50ms);
      }
      stay_silent(peer, stop);
    });
    // Little room to receive: the bytes leave as the peer takes them.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(slow.listener(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    auto session = new_session();
    ASSERT_TRUE(session);
    Server config = server_config();
    config.port = slow.port();
    auto socket = connect_to_server(config);
    ASSERT_TRUE(socket);
    session->socket = std::move(*socket);
    const int fd = session->socket->native();
    const int queue = 256 * 1024;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue), 0);
    ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);

    WaitClock clock(*session, {"the bytes to leave"});
    const std::string block(4096, 'x');
    while (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0)
      session->watch().sent += block.size();
    if (own) clock.own_bytes_sent();
    const auto began = std::chrono::steady_clock::now();
    Result<void> waited;
    while ((waited = clock.wait(50ms))) {
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(waited.error().detailed(),
              "Custom { kind: TimedOut, error: Text(\"no progress from the server in 0.5 seconds "
              "while waiting for the bytes to leave\") }");
    if (own) {
      EXPECT_GT(took, 1300ms);
      EXPECT_LT(took, 4s);
    } else {
      EXPECT_LT(took, 1200ms);
    }
  }
}

// Each way a server can stop making progress ends the step that waits on
// it, with what it waited for, soon after the limit; nothing unconfirmed
// counts as uploaded.
TEST_F(ServerSession, ServersThatStopAnswering) {
  using namespace std::chrono_literals;
  const auto limit = 2s;
  silence_limit_ = limit;
  auto timed_out = [](const std::string& what) {
    return "Custom { kind: TimedOut, error: Text(\"no progress from the server in 2 seconds "
           "while waiting for " +
           what + "\") }";
  };
  // Random bytes do not shrink under compression: the upload takes a while.
  std::string big(48 * 1024 * 1024, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= big.size(); i += 8) {
    const std::uint64_t value = random();
    std::memcpy(big.data() + i, &value, 8);
  }
  dir_.write("big.tmp", big);
  dir_.write("small.tmp", "small\n");
  const File small{"s", remote_path("stall-small.txt"), (dir_ / "small.tmp").string()};
  const File large{"b", remote_path("stall-big.bin"), (dir_ / "big.tmp").string()};

  // Stops (or kills) processes of the account once `ready` holds.
  struct Saboteur {
    std::function<bool()> ready;
    std::function<std::vector<pid_t>()> victims;
    int signal;
  };
  auto once_written = [&] {
    return fs::exists(large.uploadpath) && fs::file_size(large.uploadpath) > 0;
  };
  const std::string large_part = large.uploadpath + ".part";
  auto part_written = [&] { return fs::exists(large_part) && fs::file_size(large_part) > 0; };
  auto whole_session = [&] { return server_->session_processes(); };
  auto sleeping = [&] { return !account_processes_named(server_->user(), "sleep").empty(); };

  struct Case {
    std::string name;
    std::function<void(int, const std::atomic<bool>&)> fake;  // empty: the real server
    std::optional<Saboteur> saboteur;
    // What the run does; the saboteur acts meanwhile.
    std::function<std::vector<std::string>(SshSession&)> run;
    std::vector<std::string> lines;
  };
  auto login = [&](SshSession& session, std::uint16_t port) -> std::vector<std::string> {
    Server config = server_config();
    config.port = port;
    auto socket = connect_to_server(config);
    if (!socket) return {"no connection"};
    session.socket = std::move(*socket);
    (void)ssh_auth(session, config);
    return log_lines();
  };
  auto deliver = [&](SshSession& session, std::string command, Protocol protocol = Protocol::Scp,
                     std::uint16_t port = 0, std::vector<File> files = {}) {
    Config config;
    config.upload = server_config();
    if (port != 0) config.upload.port = port;
    config.upload.protocol = protocol;
    config.upload.runafterupload = command;
    config.file = files.empty() ? std::vector<File>{small, large} : files;
    if (!command.empty()) config.file.clear();
    (void)deliver_files(session, config);
    return log_lines();
  };
  // For the unruly port's sinks, which take a file's header and no more.
  const File to_silent_sink{"b", remote_path("silent-sink/big.bin"), large.tmp};
  const File to_noisy_sink{"b", remote_path("noisy-sink/big.bin"), large.tmp};
  std::vector<pid_t> stopped;  // by a case itself
  const std::string start = "INFO Connected to server, logging in";
  const std::string logged_in_line = "INFO Logged in. Uploading files.";
  const Case cases[] = {
      {"a listener that never answers",
       stay_silent,
       std::nullopt,
       nullptr,
       {"ERROR ssh_auth() => " + timed_out("the handshake")}},
      {"an identification, then silence",
       [](int peer, const std::atomic<bool>& stop) {
         const std::string banner = "SSH-2.0-OpenSSH_9.2\r\n";
         (void)::send(peer, banner.data(), banner.size(), MSG_NOSIGNAL);
         stay_silent(peer, stop);
       },
       std::nullopt,
       nullptr,
       {"ERROR ssh_auth() => " + timed_out("the handshake")}},
      {"endless lines before an identification",
       [](int peer, const std::atomic<bool>& stop) { send_forever(peer, "not yet\r\n", stop); },
       std::nullopt,
       nullptr,
       {"ERROR ssh_auth() => " + timed_out("the handshake")}},
      {"endless bytes without a line end",
       [](int peer, const std::atomic<bool>& stop) {
         send_forever(peer, std::string(4096, 'x'), stop);
       },
       std::nullopt,
       nullptr,
       {"ERROR ssh_auth() => " + timed_out("the handshake")}},
      {"a channel open never answered",
       nullptr,
       std::nullopt,
       [&](SshSession& session) {
         if (!login(session, server_->port()).empty()) return log_lines();
         // The session's last process may still be on its way after the
         // login: stop until no new one shows up.
         for (int round = 0; round < 5; ++round) {
           for (pid_t pid : whole_session()) {
             if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
             ::kill(pid, SIGSTOP);
             stopped.push_back(pid);
           }
           std::this_thread::sleep_for(50ms);
         }
         (void)run_command(session, "true");
         return log_lines();
       },
       {"ERROR run_command() => " + timed_out("the server to open a channel")}},
      {"the session stopped during an upload",
       nullptr,
       Saboteur{once_written, whole_session, SIGSTOP},
       [&](SshSession& session) { return deliver(session, ""); },
       {start, logged_in_line, "DEBUG scp_send completed",
        "INFO Uploaded file " + small.tmp + " to " + small.uploadpath, "DEBUG scp_send completed",
        "ERROR Failed to upload " + large.tmp + " to " + large.uploadpath,
        "ERROR upload_file() => " + timed_out("the server to take the data of the file")}},
      {"scp killed during an upload",
       nullptr,
       Saboteur{once_written, [&] { return account_processes_named(server_->user(), "scp"); },
                SIGKILL},
       [&](SshSession& session) { return deliver(session, ""); },
       {start, logged_in_line, "DEBUG scp_send completed",
        "INFO Uploaded file " + small.tmp + " to " + small.uploadpath, "DEBUG scp_send completed",
        "ERROR Failed to upload " + large.tmp + " to " + large.uploadpath,
        // The shell that ran scp says what became of it.
        "ERROR upload_file() => SshError { code: -28, message: \"Killed\" }"}},
      // Nothing but the temporary file can be half written.
      {"the session stopped during an upload by SFTP",
       nullptr,
       Saboteur{part_written, whole_session, SIGSTOP},
       [&](SshSession& session) { return deliver(session, "", Protocol::Sftp); },
       {start, logged_in_line, "DEBUG sftp_open completed",
        "INFO Uploaded file " + small.tmp + " to " + small.uploadpath, "DEBUG sftp_open completed",
        "ERROR Failed to upload " + large.tmp + " to " + large.uploadpath,
        "ERROR upload_file() => " + timed_out("the server to take the data of the file")}},
      {"the session stopped during a command",
       nullptr,
       Saboteur{sleeping, whole_session, SIGSTOP},
       [&](SshSession& session) { return deliver(session, "sleep 60"); },
       {start, logged_in_line, "INFO Finished uploading. Running command `sleep 60`",
        "ERROR run_command() => " + timed_out("the output of the command")}},
      // The server lives and asks for keepalives, which libssh2 answers:
      // neither is progress of the upload.
      {"a sink that takes nothing, on a server that asks for keepalives",
       nullptr,
       std::nullopt,
       [&](SshSession& session) {
         return deliver(session, "", Protocol::Scp, server_->unruly_port(), {to_silent_sink});
       },
       {start, logged_in_line, "DEBUG scp_send completed",
        "ERROR Failed to upload " + large.tmp + " to " + to_silent_sink.uploadpath,
        "ERROR upload_file() => " + timed_out("the server to take the data of the file")}},
      // Nor is its standard error, which is read (and dropped) all along.
      {"a sink that takes nothing and talks on standard error",
       nullptr,
       std::nullopt,
       [&](SshSession& session) {
         return deliver(session, "", Protocol::Scp, server_->unruly_port(), {to_noisy_sink});
       },
       {start, logged_in_line, "DEBUG scp_send completed",
        "ERROR Failed to upload " + large.tmp + " to " + to_noisy_sink.uploadpath,
        "ERROR upload_file() => " + timed_out("the server to take the data of the file")}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    mark_sshd_log();
    fs::remove(large.uploadpath);
    fs::remove(large_part);
    std::vector<std::string> lines;
    std::vector<pid_t> hit;
    const auto began = std::chrono::steady_clock::now();
    {
      std::optional<FakeServer> fake;
      if (c.fake) fake.emplace(c.fake);
      auto session = new_session();
      ASSERT_TRUE(session);
      if (!c.run) {
        lines = login(*session, fake->port());
      } else {
        std::atomic<bool> done{false};
        std::thread saboteur([&] {
          if (!c.saboteur) return;
          while (!done && !c.saboteur->ready()) std::this_thread::sleep_for(1ms);
          if (done) return;
          hit = c.saboteur->victims();
          for (pid_t pid : hit) ::kill(pid, c.saboteur->signal);
        });
        lines = c.run(*session);
        done = true;
        saboteur.join();
      }
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(lines, c.lines);
    // Far below anything that waits for ever or for the default limit; the
    // time includes the login, which takes seconds under the sanitizers on
    // a busy machine. How soon after the limit a run ends is for
    // bench/server_faults.sh.
    EXPECT_LT(took, limit + 12s);
    if (c.name.find("SFTP") != std::string::npos) {
      EXPECT_FALSE(fs::exists(large.uploadpath));
    }
    hit.insert(hit.end(), stopped.begin(), stopped.end());
    stopped.clear();
    for (pid_t pid : hit) {
      ::kill(pid, SIGKILL);
      ::kill(pid, SIGCONT);
    }
    for (pid_t pid : server_->session_processes()) ::kill(pid, SIGKILL);
    // The unruly port's sinks, left behind by their session.
    for (pid_t pid : account_processes(server_->user())) ::kill(pid, SIGKILL);
    server_->wait_idle();
  }
}

// `timeout` sets the limit of every wait; the configuration dump shows it.
TEST_F(ServerSession, TimeoutKeySetsTheLimit) {
  using namespace std::chrono_literals;
  ScratchDir run_dir;
  run_dir.write("big.src", std::string(16 * 1024 * 1024, 'x'));
  const std::string uploadpath = remote_path("silent-sink/big.txt");
  run_dir.write("config.toml",
                fmt::format("[upload]\nhost = \"127.0.0.1\"\nport = {}\nuser = \"{}\"\n"
                            "password = \"{}\"\nserverkey = \"{}\"\ndebug = true\ntimeout = 2\n\n"
                            "[encodings]\nfrom = \"utf-8\"\nto = \"utf-8\"\n\n[[file]]\n"
                            "source = \"big.src\"\nuploadpath = \"{}\"\ntmp = \"big.tmp\"\n",
                            server_->unruly_port(), server_->user(), server_->password(),
                            server_->fingerprint(), uploadpath));
  const auto began = std::chrono::steady_clock::now();
  RunOutput output = run_encship(run_dir.path());
  // Far below the default limit; the start, the conversion and the login
  // take seconds under the sanitizers on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  const std::string error =
      "Custom { kind: TimedOut, error: Text(\"no progress from the server in 2 seconds while "
      "waiting for the server to take the data of the file\") }";
  EXPECT_EQ(output.exit_status, 1);
  EXPECT_EQ(output.err, "Error: " + error + "\n");
  const auto lines = log_summary(read_file(run_dir / "log.txt"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[1].find("        debug: Some(\n            true\n        ),\n        timeout: "
                          "Some(\n            2\n        )\n    },"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines.back(), "ERROR upload_file() => " + error);
  for (pid_t pid : account_processes(server_->user())) ::kill(pid, SIGKILL);
  server_->wait_idle();
}

// A request to stop from outside ends the run as a failed step does: the
// wait under way ends, the log's last line is the step's error, standard
// error holds the report, the exit status is 1. By SFTP the temporary file
// is removed first. The binary, started as a scheduler starts it.
TEST_F(ServerSession, StopRequestsEndTheRunAsAFailedStepDoes) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  ScratchDir run_dir;
  std::string big;
  for (int i = 0; big.size() < 16 * 1024 * 1024; ++i) big += fmt::format("line {}\n", i);
  run_dir.write("big.src", big);

  // A listener whose queue is full: a further connection gets no answer.
  LoopbackListener full(0);
  std::vector<platform::Socket> queued;
  for (int i = 0; i < 8; ++i) {
    platform::SocketAddress address;
    address.bytes = {127, 0, 0, 1};
    address.port = full.port();
    auto socket = platform::connect_socket(address, std::chrono::seconds(1));
    if (!socket) break;
    queued.push_back(std::move(*socket));
  }
  FakeServer silent(stay_silent);

  const std::string sftp_part = remote_path("stop-sftp.txt") + ".part";
  std::vector<pid_t> stopped;
  struct Case {
    std::string name;
    StopRequest request;
    std::uint16_t port;
    std::string extra;  // for [upload]
    std::string uploadpath;
    // The run is asked to stop once this holds, and `after` runs then.
    std::function<bool()> ready;
    std::function<void()> after;
    std::string waiting_for;
    std::string step;
  };
  auto logged = [&](const std::string& line) {
    return [&run_dir, line] {
      std::error_code missing;
      if (!fs::exists(run_dir / "log.txt", missing)) return false;
      return read_file(run_dir / "log.txt").find(line) != std::string::npos;
    };
  };
  const std::string data = "the server to take the data of the file";
  const Case cases[] = {
      {"SIGTERM during an upload", StopRequest::Terminate, server_->unruly_port(), "",
       remote_path("silent-sink/big.txt"), logged("DEBUG  scp_send completed"), nullptr, data,
       "upload_file"},
      {"SIGINT during an upload", StopRequest::Interrupt, server_->unruly_port(), "",
       remote_path("silent-sink/big.txt"), logged("DEBUG  scp_send completed"), nullptr, data,
       "upload_file"},
      // The session is held while the request comes, and let go after it:
      // the server takes what was sent (the rest of a request cut short
      // included), then the removal.
      {"SIGTERM during an upload by SFTP", StopRequest::Terminate, server_->port(),
       "protocol = \"sftp\"", remote_path("stop-sftp.txt"),
       [&] {
         std::error_code missing;
         if (!fs::exists(sftp_part, missing) || fs::file_size(sftp_part, missing) == 0)
           return false;
         for (pid_t pid : server_->session_processes()) {
           ::kill(pid, SIGSTOP);
           stopped.push_back(pid);
         }
         return !stopped.empty();
       },
       [&] {
         std::this_thread::sleep_for(300ms);
         for (pid_t pid : stopped) ::kill(pid, SIGCONT);
       },
       data, "upload_file"},
      {"SIGINT during the handshake", StopRequest::Interrupt, silent.port(), "",
       remote_path("x.txt"), logged("INFO   Connected to server, logging in"), nullptr,
       "the handshake", "ssh_auth"},
      {"SIGTERM while connecting", StopRequest::Terminate, full.port(), "", remote_path("x.txt"),
       logged("INFO   Converted all files. Connecting to the server"), nullptr,
       "the server to accept the connection", "connect_to_server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stopped.clear();
    fs::remove(run_dir / "log.txt");
    run_dir.write("config.toml",
                  fmt::format("[upload]\nhost = \"127.0.0.1\"\nport = {}\nuser = \"{}\"\n"
                              "password = \"{}\"\nserverkey = \"{}\"\ndebug = true\ntimeout = 30\n"
                              "{}\n\n[encodings]\nfrom = \"utf-8\"\nto = \"utf-8\"\n\n[[file]]\n"
                              "source = \"big.src\"\nuploadpath = \"{}\"\ntmp = \"big.tmp\"\n",
                              c.port, server_->user(), server_->password(), server_->fingerprint(),
                              c.extra, c.uploadpath));
    auto run = start_encship(run_dir.path());
    const auto began = Clock::now();
    while (!c.ready() && !run->ended() && Clock::now() - began < 30s) {
      std::this_thread::sleep_for(10ms);
    }
    // The wait under way by now.
    std::this_thread::sleep_for(300ms);
    const auto asked = Clock::now();
    const auto name = run->ask_to_stop(c.request);
    ASSERT_TRUE(name);
    if (c.after) c.after();
    const RunOutput output = run->finish();
    // Far below the run's own limit of 30 s.
    EXPECT_LT(Clock::now() - asked, 10s);
    const std::string error = "Custom { kind: Interrupted, error: Text(\"stopped by " + *name +
                              " while waiting for " + c.waiting_for + "\") }";
    EXPECT_EQ(output.exit_status, 1);
    EXPECT_EQ(output.err, "Error: " + error + "\n");
    const auto lines = log_summary(read_file(run_dir / "log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR " + c.step + "() => " + error);
    if (c.step == "upload_file") {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], "ERROR Failed to upload big.tmp to " + c.uploadpath);
    }
    EXPECT_FALSE(fs::exists(sftp_part));
    EXPECT_FALSE(fs::exists(remote_path("stop-sftp.txt")));
    for (pid_t pid : stopped) ::kill(pid, SIGCONT);
    for (pid_t pid : account_processes(server_->user())) ::kill(pid, SIGKILL);
    server_->wait_idle();
  }
}

}  // namespace
}  // namespace encship::testing
