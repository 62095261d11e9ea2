// The server session's steps against a real OpenSSH server on loopback.
#include <arpa/inet.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "loopback_listener.h"
#include "log/logger.h"
#include "main/run.h"
#include "remote/auth.h"
#include "remote/command.h"
#include "remote/connect.h"
#include "remote/session.h"
#include "remote/upload.h"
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

  // A session connected and logged in, or the failure of the first step.
  std::optional<SshSession> logged_in(const Server& config) {
    std::optional<SshSession> session = create_session();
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

  std::string remote_path(const std::string& name) const { return (server_->home() / name).string(); }

  static SshServer* server_;
  static std::string skip_reason_;
  ScratchDir dir_;
};

SshServer* ServerSession::server_ = nullptr;
std::string ServerSession::skip_reason_;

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
    for (const auto& file : files) ASSERT_TRUE(upload_file(*session, file));
    ASSERT_TRUE(run_command(*session, "cat a.txt; wc -c < bytes.bin >&2"));
    ASSERT_TRUE(disconnect(*session));
  }

  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "DEBUG scp_send completed",
                             "DEBUG scp_send completed",
                             "DEBUG scp_send completed",
                             "DEBUG Remote command output: `Привет, мир\r\n` and `3146001\n`",
                         }));
  struct stat info {};
  for (const auto& file : files) {
    ASSERT_EQ(::stat(file.uploadpath.c_str(), &info), 0) << file.uploadpath;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << file.uploadpath;
  }
  EXPECT_EQ(read_file(files[0].uploadpath), "Привет, мир\r\n");
  EXPECT_TRUE(read_file(files[2].uploadpath) == all_bytes() + big);
  EXPECT_EQ(fs::file_size(files[1].uploadpath), 0u);
  EXPECT_NE(sshd_log_when_idle().find("Received disconnect from 127.0.0.1 port"), std::string::npos);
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
  for (const std::string& wrong : {std::string(""), lowered, fingerprint + " ",
                                   std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAA=")}) {
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    mark_sshd_log();
    Server config = server_config();
    config.serverkey = wrong;
    EXPECT_FALSE(logged_in(config));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "ERROR Invalid `serverkey` value. Expected: " + wrong + ", Actual: " + fingerprint,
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
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "WARN `serverkey` parameter is not set. Set it to " +
                                 server_->fingerprint(),
                             "ERROR ssh_auth() => Message { text: \"Server key is not set\" }",
                         }));
  EXPECT_EQ(server_->fingerprint().size(), 28u);
  const std::string seen = sshd_log_when_idle();
  EXPECT_NE(seen.find("KEX done"), std::string::npos) << seen;
  EXPECT_FALSE(password_sent(seen)) << seen;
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
  struct Case {
    File file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // The server refuses the path before any data.
      {{"a", "/nonexistent/folder/a.txt", tmp},
       {"ERROR upload_file() => SshError { code: -28, message: \"failed to send file\" }"}},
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
        "byte\" }"}},
  };
  auto session = logged_in(server_config());
  ASSERT_TRUE(session);
  for (const auto& c : cases) {
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    EXPECT_FALSE(upload_file(*session, c.file));
    EXPECT_EQ(log_lines(), c.lines) << c.file.uploadpath;
  }
  // The session stays usable after each of them.
  ASSERT_TRUE(upload_file(*session, {"a", remote_path("after.txt"), tmp}));
  EXPECT_EQ(read_file(remote_path("after.txt")), "some text\n");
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
  EXPECT_EQ(log_lines().at(0), "WARN Failed connection attempt to [::1]:" +
                                   std::to_string(config.port) +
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
  config.host = "[::1]";
  EXPECT_EQ(connect_error_without_network(config),
            "Os { code: -2, kind: NotFound, message: \"Name or service not known\" }");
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
                "DEBUG Remote command output: `first\nsecond\n` and ``",
                "INFO Finished",
            }));
  EXPECT_NE(sshd_log_when_idle().find(":11: Finished"), std::string::npos);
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
              "SshError { code: -28, message: \"failed to send file\" }");
  }
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "INFO Connected to server, logging in",
                "INFO Logged in. Uploading files.",
                "ERROR upload_file() => SshError { code: -28, message: \"failed to send file\" }",
            }));
  const std::string seen = sshd_log_when_idle();
  EXPECT_NE(seen.find("Connection closed by 127.0.0.1"), std::string::npos) << seen;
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
  ASSERT_TRUE(upload_file(*session, {"a", remote_path("gone.txt"), (dir_ / "a.tmp").string()}));
  const auto pids = account_processes(server_->user());
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  server_->wait_idle();
  EXPECT_TRUE(disconnect(*session));
}

}  // namespace
}  // namespace encship::testing
