// The server session's steps against a real OpenSSH server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "log/logger.h"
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
  static void SetUpTestSuite() { server_ = SshServer::start(skip_reason_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "no test SSH server: " << skip_reason_;
    ASSERT_TRUE(log::open((dir_ / "log.txt").string(), log::Level::Debug));
    sshd_log_at_ = server_->log().size();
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
  std::string sshd_log() const { return server_->log().substr(sshd_log_at_); }

  // sshd logs the end of a connection after the client has gone.
  std::string sshd_log_once(const std::string& wanted) const {
    for (int i = 0; i < 100; ++i) {
      std::string text = sshd_log();
      if (text.find(wanted) != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return sshd_log();
  }

  std::string remote_path(const std::string& name) const { return (server_->home() / name).string(); }

  static SshServer* server_;
  static std::string skip_reason_;
  ScratchDir dir_;
  std::size_t sshd_log_at_ = 0;
};

SshServer* ServerSession::server_ = nullptr;
std::string ServerSession::skip_reason_;

std::string file_content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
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
  EXPECT_EQ(file_content(files[0].uploadpath), "Привет, мир\r\n");
  EXPECT_TRUE(file_content(files[2].uploadpath) == all_bytes() + big);
  EXPECT_EQ(fs::file_size(files[1].uploadpath), 0u);
  EXPECT_NE(sshd_log_once("Finished").find("Received disconnect from 127.0.0.1 port"), std::string::npos);
  EXPECT_NE(sshd_log().find(":11: Finished"), std::string::npos) << sshd_log();
}

}  // namespace
}  // namespace encship::testing
