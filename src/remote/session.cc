#include "remote/session.h"

#include <cstdlib>

namespace encship {

SshSession::~SshSession() {
  if (socket) socket->close();
  if (handle_ != nullptr) libssh2_session_free(handle_);
}

static bool initialise_libssh2() {
  static const bool initialised = [] {
    if (libssh2_init(0) != 0) return false;
    std::atexit([] { libssh2_exit(); });
    return true;
  }();
  return initialised;
}

std::optional<SshSession> create_session() {
  if (!initialise_libssh2()) return std::nullopt;
  LIBSSH2_SESSION* handle = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (handle == nullptr) return std::nullopt;
  return std::optional<SshSession>(std::in_place, handle);
}

}  // namespace encship
