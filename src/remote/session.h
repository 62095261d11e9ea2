// The SSH session of a run: libssh2's session handle and the socket, the
// handshake and the disconnect.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <libssh2.h>

#include "core/error.h"
#include "platform/socket.h"
#include "remote/ssh_error.h"

namespace encship {

// How long a wait may go without progress before it fails, unless the
// configuration's `timeout` says otherwise. A scheduled run must end on its
// own when a server hangs; a live server on a slow or congested link still
// gets somewhere within seconds, and a command's own silence is bridged by
// keepalives, so a minute only ever cuts off a server that has stopped.
inline constexpr std::chrono::seconds kServerSilenceLimit{60};

// What the driver (or a test) sets on a session before it is used.
struct SessionOptions {
  // The limit of every wait on the server (wait.h): `timeout`, if set.
  std::chrono::milliseconds silence_limit = kServerSilenceLimit;
  // Whether SFTP renames with posix-rename@openssh.com where the server
  // offers it; tests turn it off to check the other way against a server
  // that offers it.
  bool posix_rename = true;
};

// What passes over the session's socket, as the bounded waits (wait.h)
// need to know it.
struct ServerWatch {
  LIBSSH2_RECV_FUNC((*receive)) = nullptr;  // libssh2's own receive
  LIBSSH2_SEND_FUNC((*send)) = nullptr;     // and send
  // The time of the last byte received: bytes came in that libssh2 may
  // hold unread.
  std::chrono::steady_clock::time_point last_received{};
  // How many bytes were written to the socket in all.
  std::uint64_t sent = 0;
  // The end of the wait under way: past it nothing more is read, so that a
  // server that talks without end cannot keep libssh2 busy inside one call.
  std::chrono::steady_clock::time_point read_until = std::chrono::steady_clock::time_point::max();
  // Whether the system tells how much of what was sent is still queued.
  std::optional<bool> send_queue_known;
  // Set once a wait has run out: the server is taken for gone, and what
  // is left (freeing channels) no longer waits for it.
  bool gave_up = false;
};

class SshSession {
 public:
  // Watches what arrives on the socket (see ServerWatch).
  explicit SshSession(LIBSSH2_SESSION* handle);
  SshSession(SshSession&& other) noexcept
      : socket(std::move(other.socket)),
        options(other.options),
        handle_(other.handle_),
        watch_(std::move(other.watch_)) {
    other.handle_ = nullptr;
  }
  SshSession& operator=(SshSession&&) = delete;
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;
  // Closes the socket first, then frees the handle.
  ~SshSession();

  LIBSSH2_SESSION* handle() const { return handle_; }
  ServerWatch& watch() { return *watch_; }

  // The connected socket, once there is one.
  std::optional<platform::Socket> socket;
  SessionOptions options;

 private:
  LIBSSH2_SESSION* handle_;
  // On the heap, so that libssh2's pointer to it survives a move.
  std::unique_ptr<ServerWatch> watch_;
};

// The session's last error as libssh2 describes it, after a failed call.
SshError session_error(LIBSSH2_SESSION* handle);

// The same, for calls that can fail without leaving an error behind: then
// the smallest 32-bit number and "no other error listed".
SshError session_error_or_unlisted(LIBSSH2_SESSION* handle);

// Initialises libssh2 once per process (its clean-up runs at exit), then
// makes a new session handle; nothing when libssh2 cannot make one.
std::optional<SshSession> create_session();

// The SSH handshake over the session's socket (which must be attached),
// with compression offered. libssh2 runs non-blocking from here on, so
// that every wait on the server is bounded; the handshake's limit counts
// from its start, so that a server that keeps talking without getting
// anywhere cannot hold the run.
Result<void> handshake(SshSession& session);

// The disconnect message at the end of a successful run.
Result<void> disconnect(SshSession& session);

}  // namespace encship
