/*
 * Ties a libssh2 session to a ServerWatch by putting two functions between libssh2 and the socket:
 * they note when bytes arrive and how many leave, and stop reading once a wait's time is up.
 * create_session makes the handle; the caller must then attach a socket before handshake, which
 * switches libssh2 to non-blocking. From there the handshake and the disconnect run through
 * keep_calling, and the destructor releases socket and handle.
 */
#include "remote/session.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "remote/wait.h"

namespace encship {

namespace {

LIBSSH2_RECV_FUNC(watched_receive) {
  auto* watch = static_cast<ServerWatch*>(*abstract);
  // -EAGAIN is how libssh2 learns that nothing can be read yet, so it returns to its caller
  // instead of reading on.
  if (std::chrono::steady_clock::now() >= watch->read_until) return -EAGAIN;
  ssize_t got = watch->receive(socket, buffer, length, flags, abstract);
  if (got > 0) watch->last_received = std::chrono::steady_clock::now();
  return got;
}

LIBSSH2_SEND_FUNC(watched_send) {
  auto* watch = static_cast<ServerWatch*>(*abstract);
  ssize_t sent = watch->send(socket, buffer, length, flags, abstract);
  // A negative result is an error code and must not reach the unsigned total.
  if (sent > 0) watch->sent += static_cast<std::uint64_t>(sent);
  return sent;
}

}  // namespace

SshSession::SshSession(LIBSSH2_SESSION* handle)
    : handle_(handle), watch_(std::make_unique<ServerWatch>()) {
  if (handle_ == nullptr) return;
  *libssh2_session_abstract(handle_) = watch_.get();
  // Setting a callback returns the one it replaces, which the watched functions then call for the
  // real transfer.
  void* own = libssh2_session_callback_set(handle_, LIBSSH2_CALLBACK_RECV,
                                           reinterpret_cast<void*>(&watched_receive));
  watch_->receive = reinterpret_cast<decltype(watch_->receive)>(own);
  own = libssh2_session_callback_set(handle_, LIBSSH2_CALLBACK_SEND,
                                     reinterpret_cast<void*>(&watched_send));
  watch_->send = reinterpret_cast<decltype(watch_->send)>(own);
}

SshSession::~SshSession() {
  if (socket) socket->close();
  // Freeing may still call the watched functions; watch_ is destroyed only after this body, so
  // their pointer holds.
  if (handle_ != nullptr) libssh2_session_free(handle_);
}

SshError session_error(LIBSSH2_SESSION* handle) {
  char* message = nullptr;
  int code = libssh2_session_last_error(handle, &message, nullptr, 0);
  return SshError{code, message != nullptr ? message : ""};
}

SshError session_error_or_unlisted(LIBSSH2_SESSION* handle) {
  SshError error = session_error(handle);
  if (error.code == 0) {
    return SshError{std::numeric_limits<std::int32_t>::min(), "no other error listed"};
  }
  return error;
}

static bool initialise_libssh2() {
  // Runs once, and a failure is remembered too: later calls return false without trying again.
  static const bool initialised = [] {
#if defined(ENCSHIP_LIBSSH2_ON_OPENSSL)
    // libssh2's own set-up of OpenSSL only registers OpenSSL's built-in
    // engines, a millisecond or more of every run; OpenSSL sets itself up
    // on first use (its configuration included).
    constexpr int kFlags = LIBSSH2_INIT_NO_CRYPTO;
#else
    constexpr int kFlags = 0;
#endif
    if (libssh2_init(kFlags) != 0) return false;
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

Result<void> handshake(SshSession& session) {
  LIBSSH2_SESSION* handle = session.handle();
  // Compression is negotiated during the handshake, so the flag must come before it.
  libssh2_session_flag(handle, LIBSSH2_FLAG_COMPRESS, 1);
  libssh2_session_set_blocking(handle, 0);
  auto shaken = keep_calling(session, {"the handshake", true}, [&] {
    return libssh2_session_handshake(handle, session.socket->native());
  });
  // No value means keep_calling itself failed; a nonzero value is libssh2's own code, explained by
  // the session's last error.
  if (!shaken) return std::unexpected(std::move(shaken.error()));
  if (*shaken != 0) return std::unexpected(run_error(session_error(handle)));
  return {};
}

Result<void> disconnect(SshSession& session) {
  auto said = keep_calling(session, {"the disconnect"}, [&] {
    return libssh2_session_disconnect_ex(session.handle(), SSH_DISCONNECT_BY_APPLICATION,
                                         "Finished", "");
  });
  if (!said) return std::unexpected(std::move(said.error()));
  if (*said != 0) return std::unexpected(run_error(session_error(session.handle())));
  return {};
}

}  // namespace encship
