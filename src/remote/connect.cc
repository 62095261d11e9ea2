#include "remote/connect.h"

#include <chrono>
#include <vector>

#include "core/notation.h"
#include "core/step_log.h"
#include "log/logger.h"
#include "platform/net.h"
#include "platform/stop.h"
#include "remote/address.h"

namespace encship {

namespace {

constexpr std::chrono::seconds attempt_limit{30};

Result<std::vector<platform::SocketAddress>> candidates_for(const Server& server) {
  if (auto v4 = parse_ipv4(server.host, server.port)) return std::vector{*v4};
  if (auto v6 = parse_ipv6(server.host, server.port)) return std::vector{*v6};
  if (server.host.find('\0') != std::string::npos) {
    return std::unexpected(
        RunError::wrapped(ErrorKind::InvalidInput, "data provided contains a nul byte"));
  }
  auto resolved = platform::resolve_host(server.host, server.port);
  if (!resolved) {
    // The system's text does not say which name it looked up; quoted, a
    // stray blank or a typing slip in `host` shows.
    log::warn("Cannot resolve the host name {}", quoted(server.host));
    return std::unexpected(RunError::system(resolved.error()));
  }
  return std::move(*resolved);
}

std::string failure_text(const platform::ConnectFailure& failure) {
  if (failure.timed_out) return "connection timed out";
  return fmt::format("{} (os error {})", platform::error_description(failure.error.code),
                     failure.error.code);
}

Result<platform::Socket> connect_first(const Server& server) {
  auto candidates = candidates_for(server);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  for (const auto& candidate : *candidates) {
    auto socket = platform::connect_socket(candidate, attempt_limit);
    if (socket) {
      // Requests and answers are small and wait on each other: none may
      // wait for more to fill a segment.
      platform::set_no_delay(*socket);
      return std::move(*socket);
    }
    // A request to stop the run ends the step, not just the attempt.
    if (socket.error().stopped) {
      if (auto request = platform::take_stop_request()) {
        return std::unexpected(stopped_by(*request, "the server to accept the connection"));
      }
    }
    log::warn("Failed connection attempt to {}: {}", address_text(candidate),
              failure_text(socket.error()));
  }
  return std::unexpected(RunError::message("Failed to connect to server"));
}

}  // namespace

Result<platform::Socket> connect_to_server(const Server& server) {
  auto socket = connect_first(server);
  if (!socket) log_step_failure("connect_to_server", socket.error());
  return socket;
}

}  // namespace encship
