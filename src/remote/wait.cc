#include "remote/wait.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/net.h"

namespace encship {

namespace {

std::chrono::milliseconds limit_in_force = kServerSilenceLimit;

}  // namespace

std::chrono::milliseconds server_silence_limit() { return limit_in_force; }

void set_server_silence_limit(std::chrono::milliseconds limit) { limit_in_force = limit; }

RunError server_silent(const Waiting& waiting) {
  const double seconds = std::chrono::duration<double>(limit_in_force).count();
  return RunError::wrapped(
      ErrorKind::TimedOut,
      fmt::format("no progress from the server in {} seconds while waiting for {}", seconds,
                  waiting.what));
}

Result<void> wait_for_server(SshSession& session, const Waiting& waiting,
                             std::chrono::steady_clock::time_point started,
                             std::chrono::milliseconds at_most, bool outbound_too) {
  using Clock = std::chrono::steady_clock;
  ServerWatch& watch = session.watch();
  if (watch.gave_up) return std::unexpected(server_silent(waiting));
  const auto heard = waiting.whole ? started : std::max(started, watch.last_received);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(heard + limit_in_force - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) {
    watch.gave_up = true;
    return std::unexpected(server_silent(waiting));
  }

  const int directions = libssh2_session_block_directions(session.handle());
  const bool blocked_out = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  const bool inbound = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 || !blocked_out;
  const bool outbound = blocked_out || outbound_too;
  // A wake-up without readiness is harmless: the caller asks libssh2 again
  // and comes back here, where the limit is checked anew.
  auto ready = platform::wait_socket(*session.socket, inbound, outbound, std::min(left, at_most));
  if (!ready) return std::unexpected(RunError::system(ready.error()));
  return {};
}

Result<LIBSSH2_CHANNEL*> open_session_channel(SshSession& session) {
  LIBSSH2_SESSION* handle = session.handle();
  auto opened = keep_calling(session, {"the server to open a channel"}, [&] {
    return libssh2_channel_open_ex(handle, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                   LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
  });
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (*opened == nullptr) return std::unexpected(run_error(session_error_or_unlisted(handle)));
  return *opened;
}

}  // namespace encship
