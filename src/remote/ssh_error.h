// A failed libssh2 call, as libssh2 described it.
#pragma once

#include <cstdint>
#include <string>

namespace encship {

struct SshError {
  std::int32_t code = 0;
  std::string message;
};

// SshError { code: -18, message: "..." }
std::string detailed_form(const SshError& error);

}  // namespace encship
