// The configuration of a run, as read from config.toml.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace encship {

// The [upload] table.
struct Server {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::optional<std::string> serverkey;
  std::optional<std::string> runafterupload;
  std::optional<bool> debug;
};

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
