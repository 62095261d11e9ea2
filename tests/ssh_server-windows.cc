// Under Wine the test server runs on the Linux side (scripts/build-windows
// starts it); this side learns about it from the environment. Linux paths
// name its files: with the working folder on Wine's drive of the Linux
// root, a path from "/" leads to the same file.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ssh_server.h"

namespace encship::testing {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::uint16_t free_port() {
  // Ports the server script keeps free for the tests.
  return static_cast<std::uint16_t>(std::stoi(environment("ENCSHIP_TEST_SSHD_FREE_PORT")));
}

std::unique_ptr<SshServer> SshServer::start(std::string& why) {
  if (environment("ENCSHIP_TEST_SSHD_PORT").empty()) {
    why = "ENCSHIP_TEST_SSHD_PORT is not set (scripts/build-windows sets it)";
    return nullptr;
  }
  std::unique_ptr<SshServer> server(new SshServer);
  server->port_ = static_cast<std::uint16_t>(std::stoi(environment("ENCSHIP_TEST_SSHD_PORT")));
  server->user_ = environment("ENCSHIP_TEST_SSHD_USER");
  server->password_ = environment("ENCSHIP_TEST_SSHD_PASSWORD");
  server->fingerprint_ = environment("ENCSHIP_TEST_SSHD_FINGERPRINT");
  server->fingerprint_sha256_ = environment("ENCSHIP_TEST_SSHD_FINGERPRINT_SHA256");
  server->home_ = environment("ENCSHIP_TEST_SSHD_HOME");
  server->dir_ = environment("ENCSHIP_TEST_SSHD_DIR");
  server->pid_ = std::stoi(environment("ENCSHIP_TEST_SSHD_PID"));
  server->sftp_only_ = {environment("ENCSHIP_TEST_SSHD_SFTP_USER"),
                        environment("ENCSHIP_TEST_SSHD_SFTP_HOME")};
  server->key_only_ = {environment("ENCSHIP_TEST_SSHD_KEY_USER"),
                       environment("ENCSHIP_TEST_SSHD_KEY_HOME")};
  server->keys_ = environment("ENCSHIP_TEST_SSHD_KEYS");
  server->small_disk_ = environment("ENCSHIP_TEST_SSHD_SMALL_DISK");
  server->keyboard_port_ =
      static_cast<std::uint16_t>(std::stoi(environment("ENCSHIP_TEST_SSHD_KBD_PORT")));
  server->keyboard_only_ = {environment("ENCSHIP_TEST_SSHD_KBD_USER"),
                            environment("ENCSHIP_TEST_SSHD_KBD_HOME")};
  server->ipv6_ = false;
  return server;
}

void SshServer::stop() {}  // the script that started the server stops it

SshServer::~SshServer() { stop(); }

SshServer* shared_ssh_server(std::string& why) {
  static std::string reason;
  static std::unique_ptr<SshServer> server = SshServer::start(reason);
  why = reason;
  return server.get();
}

void SshServer::wait_idle() const {
  // A connection is served by a child of the listening sshd.
  auto serving = [this] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      std::istringstream rest(text.substr(text.rfind(')') + 1));
      std::string state;
      long parent = 0;
      if (rest >> state >> parent && parent == pid_) return true;
    }
    return false;
  };
  for (int i = 0; i < 200 && serving(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void SshServer::mark_log() {
  wait_idle();
  log_mark_ = log().size();
}

std::string SshServer::log() const {
  std::ifstream file(dir_ / "sshd.log", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace encship::testing
