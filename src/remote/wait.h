// Bounded waits on the server. libssh2 runs non-blocking; every call that
// would block is repeated after the socket is ready, for as long as the
// server keeps showing signs of life.
#pragma once

#include <chrono>
#include <string_view>
#include <type_traits>

#include <libssh2.h>

#include "core/error.h"
#include "remote/session.h"

namespace encship {

// How long a server may stay silent before a wait on it fails. A scheduled
// run must end on its own when a server hangs; a live server on a slow or
// congested link still answers within seconds, and a command's own silence
// is bridged by keepalives, so a minute only ever cuts off a dead server.
inline constexpr std::chrono::seconds kServerSilenceLimit{60};

// The limit in force: kServerSilenceLimit unless a test shortened it.
std::chrono::milliseconds server_silence_limit();
void set_server_silence_limit(std::chrono::milliseconds limit);

// One wait: what it is for (it names the wait in the error), and whether
// the limit counts from its start (the handshake and the login, where a
// server that keeps talking without getting anywhere must not hold the run)
// or from the last byte received.
struct Waiting {
  std::string_view what;
  bool whole = false;
};

// The error of a wait that ran out.
RunError server_silent(const Waiting& waiting);

// Waits until the socket is ready in the directions libssh2 needs (and for
// room to send, with `outbound_too`: libssh2 only remembers the direction
// of its last call), at most until the limit of `waiting` runs out; fails
// with server_silent then.
Result<void> wait_for_server(SshSession& session, const Waiting& waiting,
                             std::chrono::steady_clock::time_point started,
                             std::chrono::milliseconds at_most = std::chrono::milliseconds::max(),
                             bool outbound_too = false);

// Sets ServerWatch::read_until for the length of one call of keep_calling.
class ReadUntil {
 public:
  ReadUntil(ServerWatch& watch, std::chrono::steady_clock::time_point until) : watch_(watch) {
    watch_.read_until = until;
  }
  ReadUntil(const ReadUntil&) = delete;
  ReadUntil& operator=(const ReadUntil&) = delete;
  ~ReadUntil() { watch_.read_until = std::chrono::steady_clock::time_point::max(); }

 private:
  ServerWatch& watch_;
};

// Calls `call` until libssh2 stops answering LIBSSH2_ERROR_EAGAIN and
// returns its last result. `call` returns a number (EAGAIN as itself) or a
// pointer (null with EAGAIN as the session's last error).
template <typename Call>
auto keep_calling(SshSession& session, const Waiting& waiting, Call call)
    -> Result<decltype(call())> {
  const auto started = std::chrono::steady_clock::now();
  ReadUntil bounded(session.watch(), waiting.whole ? started + server_silence_limit()
                                                  : std::chrono::steady_clock::time_point::max());
  for (;;) {
    const auto heard_before = session.watch().last_received;
    auto result = call();
    bool again;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      again = result == nullptr &&
              libssh2_session_last_errno(session.handle()) == LIBSSH2_ERROR_EAGAIN;
    } else {
      again = result == LIBSSH2_ERROR_EAGAIN;
    }
    if (!again) return result;
    // Bytes that came in during the call may already hold what it waits
    // for, inside libssh2 where the socket no longer shows them.
    if (session.watch().last_received != heard_before) continue;
    if (auto waited = wait_for_server(session, waiting, started); !waited) {
      return std::unexpected(std::move(waited.error()));
    }
  }
}

// Opens a session channel with libssh2's default window and packet size;
// the session's error when the server refuses it.
Result<LIBSSH2_CHANNEL*> open_session_channel(SshSession& session);

}  // namespace encship
