#include "remote/wait.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/net.h"
#include "platform/stop.h"

namespace encship {

namespace {

// How often a wait looks at what has left the machine: often enough that
// the limit, once bytes stop leaving, is not much longer than it says.
std::chrono::milliseconds look_interval(std::chrono::milliseconds limit) {
  return std::max(limit / 8, std::chrono::milliseconds(10));
}

// Whether the system tells how much of what was sent is still queued: asked
// once per session.
bool send_queue_known(SshSession& session) {
  ServerWatch& watch = session.watch();
  if (!watch.send_queue_known && session.socket) {
    watch.send_queue_known = platform::bytes_acknowledged(*session.socket, 0).has_value();
  }
  return watch.send_queue_known.value_or(false);
}

}  // namespace

RunError server_silent(const Waiting& waiting, std::chrono::milliseconds limit) {
  const double seconds = std::chrono::duration<double>(limit).count();
  return RunError::wrapped(
      ErrorKind::TimedOut,
      fmt::format("no progress from the server in {} seconds while waiting for {}", seconds,
                  waiting.what));
}

WaitClock::WaitClock(SshSession& session, const Waiting& waiting)
    : session_(session),
      waiting_(waiting),
      limit_(session.options.silence_limit),
      since_(Clock::now()),
      own_until_(session.watch().sent),
      last_look_(since_),
      next_look_(since_),
      outer_read_until_(session.watch().read_until),
      heard_before_(session.watch().last_received) {
  if (!waiting_.whole && !send_queue_known(session_)) limit_ *= kUnknownQueueFactor;
  session_.watch().read_until = deadline();
}

WaitClock::~WaitClock() { session_.watch().read_until = outer_read_until_; }

void WaitClock::count_from_now() { count_from(Clock::now()); }

void WaitClock::count_from(Clock::time_point since) {
  if (waiting_.whole) return;
  since_ = std::max(since_, since);
  session_.watch().read_until = deadline();
}

void WaitClock::progressed() {
  count_from_now();
  own_bytes_sent();
  heard_before_ = session_.watch().last_received;
}

void WaitClock::own_bytes_sent() { own_until_ = session_.watch().sent; }

bool WaitClock::own_bytes_left() {
  if (waiting_.whole || !session_.socket) return false;
  auto acknowledged = platform::bytes_acknowledged(*session_.socket, session_.watch().sent);
  if (!acknowledged) return false;
  const std::uint64_t gone = std::min(*acknowledged, own_until_);
  const bool more = own_gone_ && gone > *own_gone_;
  own_gone_ = gone;
  return more;
}

RunError WaitClock::ran_out() {
  session_.watch().gave_up = true;
  return server_silent(waiting_, limit_);
}

RunError WaitClock::libssh2_gave_up() {
  session_.watch().gave_up = true;
  return server_silent(waiting_, kLibssh2ReplyLimit);
}

Result<void> WaitClock::check() {
  if (session_.watch().gave_up) return std::unexpected(server_silent(waiting_, limit_));
  if (auto request = platform::take_stop_request()) {
    return std::unexpected(stopped_by(*request, waiting_.what));
  }
  const auto now = Clock::now();
  if (!waiting_.whole && now >= next_look_) {
    // Bytes that left since the last look left after it: the limit counts
    // from there, so that it never runs longer than it says.
    const auto previous = std::exchange(last_look_, now);
    next_look_ = now + look_interval(limit_);
    if (own_bytes_left()) count_from(previous);
  }
  if (now < deadline()) return {};
  return std::unexpected(ran_out());
}

Result<void> WaitClock::idle(std::chrono::milliseconds at_most, bool outbound_too) {
  auto waited =
      session_.watch().last_received != heard_before_ ? check() : wait(at_most, outbound_too);
  heard_before_ = session_.watch().last_received;
  return waited;
}

Result<void> WaitClock::wait(std::chrono::milliseconds at_most, bool outbound_too) {
  if (auto ok = check(); !ok) return ok;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline() - Clock::now());
  // Awake for the next look while bytes of the wait's own are on their way.
  if (own_bytes_queued()) {
    left = std::min(left, std::chrono::ceil<std::chrono::milliseconds>(next_look_ - Clock::now()));
  }
  const int directions = libssh2_session_block_directions(session_.handle());
  const bool blocked_out = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  const bool inbound = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 || !blocked_out;
  const bool outbound = blocked_out || outbound_too;
  // A wake-up without readiness is harmless: the caller asks libssh2 again
  // and comes back here, where the limit is checked anew.
  auto ready =
      platform::wait_socket(*session_.socket, inbound, outbound,
                            std::max(std::min(left, at_most), std::chrono::milliseconds(1)));
  if (!ready) return std::unexpected(RunError::system(ready.error()));
  return {};
}

}  // namespace encship
