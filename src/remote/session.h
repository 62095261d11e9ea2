// The SSH session of a run: libssh2's session handle and the socket.
#pragma once

#include <optional>

#include <libssh2.h>

#include "platform/socket.h"
#include "remote/ssh_error.h"

namespace encship {

class SshSession {
 public:
  explicit SshSession(LIBSSH2_SESSION* handle) : handle_(handle) {}
  SshSession(SshSession&& other) noexcept
      : socket(std::move(other.socket)), handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  SshSession& operator=(SshSession&&) = delete;
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;
  // Closes the socket first, then frees the handle.
  ~SshSession();

  LIBSSH2_SESSION* handle() const { return handle_; }

  // The connected socket, once there is one.
  std::optional<platform::Socket> socket;

 private:
  LIBSSH2_SESSION* handle_;
};

// The session's last error as libssh2 describes it, after a failed call.
SshError session_error(LIBSSH2_SESSION* handle);

// The same, for calls that can fail without leaving an error behind: then
// the smallest 32-bit number and "no other error listed".
SshError session_error_or_unlisted(LIBSSH2_SESSION* handle);

// Initialises libssh2 once per process (its clean-up runs at exit), then
// makes a new session handle; nothing when libssh2 cannot make one.
std::optional<SshSession> create_session();

}  // namespace encship
