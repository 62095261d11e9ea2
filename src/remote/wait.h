// Bounded waits on the server. libssh2 runs non-blocking; every call that
// would block is repeated after the socket is ready, for as long as the
// wait makes progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include <libssh2.h>

#include "core/error.h"
#include "remote/session.h"

namespace encship {

// Where the system does not tell how much of what was sent is still on its
// way out (bytes_acknowledged), waits allow this many times the limit, so
// that a slow link behind a deep send queue is not cut off.
inline constexpr int kUnknownQueueFactor = 4;

// libssh2's own limit on a reply it waits for (a channel open, a command's
// start): it fails such a call after this long, whatever the limit here.
inline constexpr std::chrono::seconds kLibssh2ReplyLimit{60};

// One wait: what it is for (it names the wait in the error), and whether
// the limit counts from its start (the handshake and the login, where a
// server that keeps talking without getting anywhere must not hold the run)
// or from its last progress.
struct Waiting {
  std::string_view what;
  bool whole = false;
};

// The error of a wait that went `limit` without progress.
RunError server_silent(const Waiting& waiting, std::chrono::milliseconds limit);

// The clock of one wait, whose limit is the session's silence_limit.
// Progress is what the wait waits for, which its caller reports
// (progressed): window for the data of a file, an answer, a command's
// output. Bytes of the wait's own (sent up to its last progress, and while
// it was sending) that leave the machine count too: on a slow link what
// was written goes out long after libssh2 took it. Whatever else the server
// sends (keepalives, messages to ignore, standard error nobody waits for)
// counts for nothing. While the clock lives libssh2 reads nothing past the
// limit, so that a server that keeps sending cannot hold it inside one
// call.
//
// A wait goes in rounds: calls to libssh2 until one makes progress or none
// can go on, then idle(). A round begins when the clock starts, at
// progress, and when idle() returns.
class WaitClock {
 public:
  WaitClock(SshSession& session, const Waiting& waiting);
  WaitClock(const WaitClock&) = delete;
  WaitClock& operator=(const WaitClock&) = delete;
  ~WaitClock();

  // What the wait waits for came: the limit counts anew, and everything
  // sent so far counts as the wait's own.
  void progressed();
  // What was sent so far counts as the wait's own (a request it sent).
  void own_bytes_sent();

  // The round made no progress. Bytes that came in during it may already
  // hold what the wait waits for, inside libssh2 where the socket no longer
  // shows them: then check() and on at once; else wait().
  Result<void> idle(std::chrono::milliseconds at_most = std::chrono::milliseconds::max(),
                    bool outbound_too = false);

  // Fails when a request to stop the run came, or when the limit has run
  // out without progress.
  Result<void> check();
  // check(), then waits until the socket is ready in the directions that
  // libssh2 needs (and for room to send, with `outbound_too`: libssh2 only
  // remembers the direction of its last call), at most until the limit
  // runs out or for `at_most`.
  Result<void> wait(std::chrono::milliseconds at_most = std::chrono::milliseconds::max(),
                    bool outbound_too = false);

  // libssh2 failed a call after its own limit (kLibssh2ReplyLimit): the
  // same as this clock running out.
  RunError libssh2_gave_up();

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline() const { return since_ + limit_; }
  void count_from_now();
  void count_from(Clock::time_point since);
  // Whether bytes of the wait's own left the machine since the last look.
  bool own_bytes_left();
  // Whether some of them were still on their way at the last look.
  bool own_bytes_queued() const { return own_gone_ && *own_gone_ < own_until_; }
  RunError ran_out();

  SshSession& session_;
  Waiting waiting_;
  std::chrono::milliseconds limit_;
  Clock::time_point since_;
  std::uint64_t own_until_ = 0;            // the count of bytes sent that are the wait's own
  std::optional<std::uint64_t> own_gone_;  // how many of them had left at the last look
  Clock::time_point last_look_;
  Clock::time_point next_look_;
  Clock::time_point outer_read_until_;
  Clock::time_point heard_before_;  // the last byte received before the round began
};

// Calls `call` until libssh2 stops answering LIBSSH2_ERROR_EAGAIN and
// returns its last result. `call` returns a number (EAGAIN as itself) or a
// pointer (null with EAGAIN as the session's last error). Progress is the
// call's end; what its first call sends (its request), and what it sends
// while libssh2 waits to send more, are its own bytes.
template <typename Call>
auto keep_calling(SshSession& session, const Waiting& waiting, Call call)
    -> Result<decltype(call())> {
  WaitClock clock(session, waiting);
  for (bool first = true;; first = false) {
    auto result = call();
    int code;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      code = result == nullptr ? libssh2_session_last_errno(session.handle()) : 0;
    } else {
      code = static_cast<int>(result);
    }
    if (code == LIBSSH2_ERROR_TIMEOUT) return std::unexpected(clock.libssh2_gave_up());
    if (code != LIBSSH2_ERROR_EAGAIN) return result;
    if (first || (libssh2_session_block_directions(session.handle()) &
                  LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) {
      clock.own_bytes_sent();
    }
    if (auto waited = clock.idle(); !waited) return std::unexpected(std::move(waited.error()));
  }
}

}  // namespace encship
