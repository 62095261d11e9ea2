// A failed libssh2 call, as libssh2 described it.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace encship {

struct SshError {
  std::int32_t code = 0;
  std::string message;
};

// SshError { code: -18, message: "..." }
std::string detailed_form(const SshError& error);

// The failure as a run's error: as it stands, or within a class of failure.
RunError run_error(SshError error);
RunError run_error(ErrorKind kind, SshError error);

}  // namespace encship
