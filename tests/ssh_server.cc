/*
 * Runs real sshd processes for the tests. Setting up makes a temporary folder, accounts, keys, a
 * small tmpfs and two configurations, then forks two servers and polls their ports until they
 * answer. What has been made is recorded in the SshServer object step by step, so when a later
 * step throws, the destructor's stop() undoes what exists by then. The log methods depend on
 * /proc: a child of the main listener means a connection is still being served and may still log.
 */
#include "ssh_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace encship::testing {

namespace fs = std::filesystem;

namespace {

// Absolute because sshd executes itself again for connections and refuses to start under a
// relative name; it is passed as argv[0] too.
constexpr const char* sshd_path = "/usr/sbin/sshd";
// Account names are this prefix, the process id and perhaps a word; remove_stale_accounts() takes
// them apart again, so the two must agree.
constexpr const char* account_prefix = "enctest";

// Runs a command through the shell; its output is returned, a non-zero
// status throws.
std::string shell(const std::string& command, const std::string& input = "") {
  // popen gives a pipe in one direction only. With input the command's own output is not captured,
  // and the returned string is empty.
  std::string output;
  if (input.empty()) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  } else {
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    std::fwrite(input.data(), 1, input.size(), pipe);
    // The message names the command but not the input, which for chpasswd holds the password.
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  }
  return output;
}

std::string random_text(std::size_t length) {
  // Without l, I, O, 0 and 1, which are easily confused. Letters and digits alone also leave the
  // "name:password" line for chpasswd unambiguous.
  static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  // Both bounds are inclusive and sizeof counts the closing null: 57 characters make sizeof 58, so
  // the last index is 56.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += letters[pick(device)];
  return text;
}

// Accounts (and their folders) left behind by test processes that were
// killed; the account's name holds the process id.
void remove_stale_accounts() {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  // Gathered first and removed after the loop, as userdel rewrites the file being read here.
  std::vector<std::pair<std::string, fs::path>> stale;
  while (std::getline(passwd, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    // Field 5 is the home folder, so at least six are needed; rfind from position 0 matches only
    // at the start of the name.
    if (fields.size() < 6 || fields[0].rfind(account_prefix, 0) != 0) continue;
    // "enctest<pid>", and the pid's further accounts with a word after it.
    std::string pid = fields[0].substr(std::string(account_prefix).size());
    // "enctest4711sftp" gives "4711"; for "enctest4711" nothing is found and substr keeps the
    // whole text.
    pid = pid.substr(0, pid.find_first_not_of("0123456789"));
    if (pid.empty()) continue;
    // A live process id may belong to another test run, so its accounts stay. If the id has merely
    // been reused, they wait for a later run. The home lies directly in the server's folder, hence
    // the parent path.
    if (!fs::exists("/proc/" + pid))
      stale.emplace_back(fields[0], fs::path(fields[5]).parent_path());
  }
  for (const auto& [name, dir] : stale) {
    std::system(("userdel " + name + " >/dev/null 2>&1").c_str());
    std::error_code ignored;
    // The path comes from the passwd entry, so it is deleted only when its name has the form
    // start() gives. The tmpfs has to be unmounted first, as a mount point cannot be removed.
    // Accounts of one process share the folder; later rounds find it gone, which is ignored.
    if (dir.filename().string().rfind("encship-sshd-", 0) == 0) {
      std::system(("umount " + (dir / "small-disk").string() + " >/dev/null 2>&1").c_str());
      fs::remove_all(dir, ignored);
    }
  }
}

// Success shows only that something listens; no SSH data is exchanged. For sshd each probe is
// still a connection that it serves and logs.
bool can_connect(int family, std::uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Large enough and aligned for either family; connect is given the length of the one filled in.
  sockaddr_storage storage{};
  socklen_t length;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  }
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  ::close(fd);
  return connected;
}

// A socket of this family can often be made even where ::1 is not assigned, so binding to the
// address is the real test. The port stays 0, which lets the system choose one.
bool ipv6_loopback_usable() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool usable = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return usable;
}

// Runs sshd in the foreground as a child that ends with the test process.
pid_t start_sshd(const std::string& config_path, const std::string& log_path) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The server goes when the test process goes, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // With -D sshd does not detach, so the forked id is the listener itself, which stop_sshd()
    // waits for and wait_idle() looks for as a parent. If exec fails, _exit leaves without running
    // the test process's exit handlers or flushing its copied buffers, and the polling in start()
    // notices the ended child.
    execl(sshd_path, sshd_path, "-D", "-f", config_path.c_str(), "-E", log_path.c_str(),
          static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Sets the id to -1, so a second call does nothing. The check matters: kill with 0 or -1 would
// signal the process group or every process it may reach.
void stop_sshd(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

}  // namespace

// Port 0 makes the system pick, and getsockname reads the choice back. The socket is closed before
// returning, so nothing reserves the number: it should be used soon, and two calls may return the
// same one.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The two early returns happen before anything is made. From then on a failure throws, and the
// local unique_ptr cleans up.
std::unique_ptr<SshServer> SshServer::start(std::string& why) {
  if (::geteuid() != 0) {
    why = "needs root (to add a throwaway account and run sshd)";
    return nullptr;
  }
  if (::access(sshd_path, X_OK) != 0) {
    why = std::string(sshd_path) + " is not installed";
    return nullptr;
  }
  remove_stale_accounts();

  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<SshServer> server(new SshServer);
  std::string pattern = (fs::temp_directory_path() / "encship-sshd-XXXXXX").string();
  // mkdtemp replaces the X's in place; afterwards the pattern is the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  server->dir_ = pattern;
  // mkdtemp gives access to the owner alone, but the accounts must pass through this folder to
  // reach their homes.
  fs::permissions(server->dir_, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  const fs::path& dir = server->dir_;

  const std::string base_name = account_prefix + std::to_string(::getpid());
  server->user_ = base_name;
  server->password_ = random_text(24);
  server->home_ = dir / "home";
  // Each account with the one password, its own home and nothing else.
  auto add_account = [&](const std::string& name, const fs::path& home) {
    fs::create_directory(home);
    shell("useradd -M -d " + home.string() + " -s /bin/sh " + name);
    // Recorded as soon as useradd has succeeded, so the account is removed even if a command below
    // fails.
    server->accounts_.push_back(name);
    // The password goes through standard input and so does not show up in the process list.
    shell("chpasswd", name + ":" + server->password_ + "\n");
    shell("chown " + name + ": " + home.string());
    return SshAccount{name, home};
  };
  add_account(server->user_, server->home_);
  server->sftp_only_ = add_account(base_name + "sftp", dir / "home-sftp");
  server->key_only_ = add_account(base_name + "key", dir / "home-key");
  server->keyboard_only_ = add_account(base_name + "kbd", dir / "home-kbd");

  shell("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "host_key").string());
  // "256 SHA1:<Base64 without padding> comment (ED25519)"
  std::string listing = shell("ssh-keygen -l -E sha1 -f " + (dir / "host_key.pub").string());
  // Skips the five characters of "SHA1:". A SHA-1 hash has 20 bytes, which is 27 Base64 characters
  // and one "=" that ssh-keygen leaves out; it is put back here.
  std::size_t from = listing.find("SHA1:") + 5;
  server->fingerprint_ = listing.substr(from, listing.find(' ', from) - from) + "=";
  listing = shell("ssh-keygen -l -E sha256 -f " + (dir / "host_key.pub").string());
  from = listing.find("SHA256:");
  server->fingerprint_sha256_ = listing.substr(from, listing.find(' ', from) - from);

  server->keys_ = dir / "keys";
  shell(std::string("bash ") + ENCSHIP_SOURCE_DIR + "/tests/make-client-keys.sh " +
        server->keys_.string() + " '" + kTestKeyPassphrase + "'");

  // 1 MiB, so that an upload runs out of room.
  server->small_disk_ = dir / "small-disk";
  fs::create_directory(server->small_disk_);
  shell("mount -t tmpfs -o size=1m,mode=0755 encship-test " + server->small_disk_.string());
  server->disk_mounted_ = true;
  // After the mount, because the new file system's root hides the folder underneath and belongs to
  // root.
  shell("chown " + server->user_ + ": " + server->small_disk_.string());

  server->port_ = free_port();
  // free_port() holds nothing, so the second call can return the first number again.
  do {
    server->unruly_port_ = free_port();
  } while (server->unruly_port_ == server->port_);
  server->ipv6_ = ipv6_loopback_usable();
  std::ofstream unruly(dir / "unruly.sh");
  // sshd runs this in place of what the client asked for and passes the request in
  // SSH_ORIGINAL_COMMAND. The sink patterns expect the path in single quotes at the end of the
  // command. The zero bytes are scp's acknowledgements, one for the start and one for the file
  // header.
  unruly << "case \"$SSH_ORIGINAL_COMMAND\" in\n"
         << "  *\"/silent-sink'\")\n"
         << "    printf '\\000'; read -r header; printf '\\000'; exec sleep 60 ;;\n"
         << "  *\"/noisy-sink'\")\n"
         << "    printf '\\000'; read -r header; printf '\\000'\n"
         << "    while :; do echo 'still here, taking nothing' >&2; done ;;\n"
         << "  internal-sftp) exec /usr/lib/openssh/sftp-server ;;\n"
         << "  *) exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\" ;;\n"
         << "esac\n";
  unruly.close();
  std::ofstream config(dir / "sshd_config");
  // ListenAddress names no port, so each address listens on both. A Match block runs to the next
  // Match, so the general settings must come before them. The first value found for a keyword
  // counts: the SFTP account keeps internal-sftp on the unruly port as well.
  config << "Port " << server->port_ << "\n"
         << "Port " << server->unruly_port_ << "\n"
         << "ListenAddress 127.0.0.1\n"
         << (server->ipv6_ ? "ListenAddress ::1\n" : "") << "HostKey "
         << (dir / "host_key").string() << "\n"
         << "PidFile none\n"
         << "AllowUsers " << server->user_ << " " << server->sftp_only_.user << " "
         << server->key_only_.user << "\n"
         << "PasswordAuthentication yes\n"
         << "KbdInteractiveAuthentication no\n"
         << "PubkeyAuthentication yes\n"
         << "AuthorizedKeysFile " << (server->keys_ / "authorized_keys").string() << "\n"
         << "UsePAM no\n"
         << "StrictModes no\n"
         << "PermitRootLogin no\n"
         << "LogLevel DEBUG1\n"
         << "Subsystem sftp internal-sftp\n"
         << "Match User " << server->sftp_only_.user << "\n"
         << "    ForceCommand internal-sftp\n"
         << "Match User " << server->key_only_.user << "\n"
         << "    AuthenticationMethods publickey\n"
         << "Match LocalPort " << server->unruly_port_ << "\n"
         << "    ClientAliveInterval 1\n"
         << "    ForceCommand sh " << (dir / "unruly.sh").string() << "\n";
  // Closing flushes the text; sshd reads the file as soon as it is started.
  config.close();

  // Passwords through PAM's conversation only.
  server->keyboard_port_ = free_port();
  std::ofstream keyboard(dir / "sshd_config-kbd");
  keyboard << "Port " << server->keyboard_port_ << "\n"
           << "ListenAddress 127.0.0.1\n"
           << "HostKey " << (dir / "host_key").string() << "\n"
           << "PidFile none\n"
           << "AllowUsers " << server->keyboard_only_.user << "\n"
           << "PasswordAuthentication no\n"
           << "KbdInteractiveAuthentication yes\n"
           << "PubkeyAuthentication no\n"
           << "UsePAM yes\n"
           << "StrictModes no\n"
           << "PermitRootLogin no\n"
           << "LogLevel DEBUG1\n";
  keyboard.close();
  // An sshd built with this as its privilege separation folder refuses to start when it is
  // missing.
  fs::create_directories("/run/sshd");

  server->pid_ = start_sshd((dir / "sshd_config").string(), (dir / "sshd.log").string());
  server->keyboard_pid_ =
      start_sshd((dir / "sshd_config-kbd").string(), (dir / "sshd-kbd.log").string());

  for (int i = 0; i < 200; ++i) {
    if (can_connect(AF_INET, server->port_) &&
        (!server->ipv6_ || can_connect(AF_INET6, server->port_)) &&
        can_connect(AF_INET, server->unruly_port_) &&
        can_connect(AF_INET, server->keyboard_port_)) {
      return server;
    }
    int status = 0;
    for (pid_t* pid : {&server->pid_, &server->keyboard_pid_}) {
      // WNOHANG gives 0 while the child runs. Once it is reaped its number may be reused, so it is
      // cleared before stop() could signal it.
      if (::waitpid(*pid, &status, WNOHANG) == *pid) {
        *pid = -1;
        throw std::runtime_error("sshd ended at once:\n" + server->log());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The message is built before the server object is destroyed, while the log file still exists.
  throw std::runtime_error("sshd does not answer:\n" + server->log());
}

// The servers go first, since userdel refuses while an account has processes. Each account gets up
// to 50 tries, 100 ms apart, and is then given up. Fields are reset on the way, so a repeated call
// finds little to do.
void SshServer::stop() {
  stop_sshd(pid_);
  stop_sshd(keyboard_pid_);
  for (const std::string& account : accounts_) {
    // Sessions of the account may still be ending.
    for (int i = 0; i < 50; ++i) {
      if (std::system(("userdel " + account + " >/dev/null 2>&1").c_str()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  accounts_.clear();
  if (disk_mounted_) {
    std::system(("umount " + small_disk_.string() + " >/dev/null 2>&1").c_str());
    disk_mounted_ = false;
  }
  std::error_code ignored;
  // Empty when mkdtemp failed. The error_code form is used because this runs in the destructor,
  // where a throw would end the process.
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

SshServer::~SshServer() { stop(); }

SshServer* shared_ssh_server(std::string& why) {
  static std::string reason;
  // Initialized once, even with several threads. A null result is kept along with its reason,
  // while an exception leaves it uninitialized, so the next call tries again.
  static std::unique_ptr<SshServer> server = SshServer::start(reason);
  why = reason;
  return server.get();
}

namespace {

// Every process with its parent.
std::vector<std::pair<pid_t, pid_t>> process_parents() {
  std::vector<std::pair<pid_t, pid_t>> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // A process may end between the listing and the read; it is left out.
    if (!std::getline(stat, text)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    // For "812 (a) b) S 640" the last parenthesis is the one before S, so state is "S" and parent
    // 640.
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent) parents.emplace_back(std::stoi(name), parent);
  }
  return parents;
}

}  // namespace

std::vector<pid_t> SshServer::session_processes() const {
  const auto parents = process_parents();
  // The list is also the work queue: children are appended while the loop advances, so their own
  // children are found in turn. It is indexed because push_back may move the elements. The
  // listener is only the starting point and is erased at the end. All comes from one snapshot, so
  // processes started later are missing.
  std::vector<pid_t> found{pid_};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

void SshServer::wait_idle() const {
  // Looks at direct children of the main server only; connections to the keyboard server do not
  // count.
  auto serving = [this] {
    for (const auto& [pid, parent] : process_parents()) {
      if (parent == pid_) return true;
    }
    return false;
  };
  // After 200 rounds of 50 ms it returns all the same, without telling the caller that a
  // connection remains.
  for (int i = 0; i < 200 && serving(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void SshServer::mark_log() {
  wait_idle();
  // A byte offset, which stays valid because sshd only appends to its log.
  log_mark_ = log().size();
}

// A log that does not exist yet gives an empty string, so the error messages in start() can use
// this at any point.
std::string SshServer::log() const {
  std::ifstream file(dir_ / "sshd.log", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace encship::testing
