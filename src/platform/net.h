// TCP connections: name resolution and a connect with a time limit.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/socket.h"

namespace encship::platform {

enum class AddressFamily { V4, V6 };

// An IPv4 or IPv6 socket address. `bytes` holds the address in network
// order (the first four only for IPv4); flow information and scope come
// from the resolver and are 0 for a literal.
struct SocketAddress {
  AddressFamily family = AddressFamily::V4;
  std::array<std::uint8_t, 16> bytes{};
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;
  std::uint32_t scope_id = 0;
};

// The system resolver's addresses for the host, in its order, with `port`
// written into each; entries of other families are left out. The host must
// not contain a zero byte. A resolver failure is reported by its own code
// (see os_error.h), a failure of the system underneath by its errno.
std::expected<std::vector<SocketAddress>, OsError> resolve_host(const std::string& host,
                                                                std::uint16_t port);

// Why one connection attempt failed: a system error, no answer in time, or
// a request to stop the run (stop.h) that came meanwhile.
struct ConnectFailure {
  bool timed_out = false;
  OsError error;
  bool stopped = false;
};

// One attempt: a stream socket that child processes do not inherit, a
// non-blocking connect, a wait of at most `limit` for writability, the
// pending error. On success the socket is in blocking mode with no options
// set; on failure it has been closed.
std::expected<Socket, ConnectFailure> connect_socket(const SocketAddress& address,
                                                     std::chrono::seconds limit);

// Waits at most `limit` until the socket can be read from and/or written
// to; false when the time ran out first, or when a request to stop the run
// (stop.h) came before.
std::expected<bool, OsError> wait_socket(const Socket& socket, bool readable, bool writable,
                                         std::chrono::milliseconds limit);

// How many of the `written` bytes written to the socket so far the peer has
// acknowledged: the rest is still in the system's send queue, on its way
// out. Nothing where the system does not tell.
std::optional<std::uint64_t> bytes_acknowledged(const Socket& socket, std::uint64_t written);

// Sends small packets at once instead of holding them back for the peer's
// delayed acknowledgement; a failure only costs speed, so none is reported.
void set_no_delay(const Socket& socket);

}  // namespace encship::platform
