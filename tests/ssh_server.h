// A throwaway OpenSSH server on the loopback interface for the tests: its
// own configuration and host key, a local account with a random password,
// all removed again when the object goes out of scope.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace encship::testing {

// An account of the server beside the main one, for a hardened setting.
struct SshAccount {
  std::string user;
  std::filesystem::path home;  // writable by the account
};

// The passphrase of the test keys that have one.
inline constexpr const char* kTestKeyPassphrase = "correct horse battery";

class SshServer {
 public:
  // Empty when the server cannot be run here (not root, no sshd), with the
  // reason in `why`; throws when setting it up fails.
  static std::unique_ptr<SshServer> start(std::string& why);

  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  std::uint16_t port() const { return port_; }
  bool has_ipv6() const { return ipv6_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The host key's SHA-1 fingerprint in Base64, as `serverkey` takes it.
  const std::string& fingerprint() const { return fingerprint_; }
  // The same key as ssh-keygen shows it: "SHA256:" and 43 Base64 characters.
  const std::string& fingerprint_sha256() const { return fingerprint_sha256_; }
  // The account's home folder, writable by it.
  const std::filesystem::path& home() const { return home_; }

  // Accounts with the same password as the main one: one that the server
  // gives SFTP alone (ForceCommand internal-sftp), one that logs in only
  // with a key (AuthenticationMethods publickey).
  const SshAccount& sftp_only() const { return sftp_only_; }
  const SshAccount& key_only() const { return key_only_; }
  // A client key made by tests/make-client-keys.sh ("ed25519", "rsa.pem",
  // ...); all but "stranger" are authorized for every account.
  std::filesystem::path client_key(const std::string& name) const { return keys_ / name; }
  // A folder of the main account on a file system of 1 MiB.
  const std::filesystem::path& small_disk() const { return small_disk_; }

  // Another port of the main server, for the main account, where the server
  // asks for a keepalive whenever the client has been quiet for a second
  // (ClientAliveInterval 1), and where scp started for a folder named
  // "silent-sink" takes a file's header and then nothing more, and for one
  // named "noisy-sink" does the same while writing on standard error
  // without end; SFTP runs as a process of its own (sftp-server), which a
  // test can stop. 0 where there is none.
  std::uint16_t unruly_port() const { return unruly_port_; }

  // A second server, with the same host key, that takes the password only
  // through keyboard-interactive (PAM), for its own account.
  std::uint16_t keyboard_port() const { return keyboard_port_; }
  const SshAccount& keyboard_only() const { return keyboard_only_; }

  // The processes serving connections now (sshd's children and all that
  // they started), for tests that stop or kill a session.
  std::vector<pid_t> session_processes() const;

  // What sshd has logged so far.
  std::string log() const;

  // Waits (up to 10 seconds) until no connection is being served: what a
  // connection logs is in the log once its process has ended.
  void wait_idle() const;

  // Marks where a test's part of the log begins, once earlier connections
  // have logged their end.
  void mark_log();

  // What sshd has logged since the mark; the second waits until the
  // connections have ended first (sshd logs their end after the client
  // has gone).
  std::string log_since_mark() const { return log().substr(log_mark_); }
  std::string log_since_mark_when_idle() const {
    wait_idle();
    return log_since_mark();
  }

 private:
  SshServer() = default;
  void stop();

  std::filesystem::path dir_;
  std::filesystem::path home_;
  std::filesystem::path keys_;
  std::filesystem::path small_disk_;
  SshAccount sftp_only_;
  SshAccount key_only_;
  SshAccount keyboard_only_;
  std::uint16_t keyboard_port_ = 0;
  std::uint16_t unruly_port_ = 0;
  pid_t keyboard_pid_ = -1;
  bool disk_mounted_ = false;
  std::string user_;
  std::string password_;
  std::string fingerprint_;
  std::string fingerprint_sha256_;
  std::uint16_t port_ = 0;
  std::size_t log_mark_ = 0;
  bool ipv6_ = false;
  std::vector<std::string> accounts_;  // made here, removed at the end
  pid_t pid_ = -1;
};

// The one server of the test process, started on first use and stopped at
// its end; null (with the reason in `why`) where none can run.
SshServer* shared_ssh_server(std::string& why);

// A loopback TCP port that nothing listens on at the moment.
std::uint16_t free_port();

}  // namespace encship::testing
