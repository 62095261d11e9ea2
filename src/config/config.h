// The configuration of a run, as read from config.toml.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace encship {

// How files travel to the server.
enum class Protocol { Scp, Sftp };

// The [upload] table. The keys after `debug` are optional additions: a
// configuration without them reads, runs and logs as before they existed.
struct Server {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  // Required unless `privatekey` is given.
  std::optional<std::string> password;
  std::optional<std::string> serverkey;
  std::optional<std::string> runafterupload;
  std::optional<bool> debug;
  // Absent: SCP, switching to SFTP if the server refuses SCP.
  std::optional<Protocol> protocol;
  // A private key file for public-key login, and its passphrase.
  std::optional<std::string> privatekey;
  std::optional<std::string> passphrase;
  // Seconds that a wait on the server may go without progress (60 when
  // absent), from kMinTimeout to kMaxTimeout.
  std::optional<std::uint32_t> timeout = {};
};

inline constexpr std::uint32_t kMinTimeout = 1;
inline constexpr std::uint32_t kMaxTimeout = 24 * 60 * 60;

// "scp" or "sftp", as the configuration names them.
inline const char* protocol_name(Protocol protocol) {
  return protocol == Protocol::Sftp ? "sftp" : "scp";
}

// The keys whose values are secrets: no text of the program shows them,
// the configuration's text forms and the errors of a broken file show ***.
inline constexpr std::array<std::string_view, 2> kSecretKeys = {"password", "passphrase"};

// The [encodings] table.
struct Encodings {
  std::string from;
  std::string to;
};

// One [[file]] entry.
struct File {
  std::string source;
  std::string uploadpath;
  std::string tmp;
};

struct Config {
  Server upload;
  Encodings encodings;
  std::vector<File> file;
};

}  // namespace encship
