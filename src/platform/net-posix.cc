#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/net.h"
#include "platform/net_native.h"
#include "platform/stop.h"

namespace encship::platform {

namespace {

bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

ConnectFailure system_failure(int code) { return ConnectFailure{false, OsError{code}}; }

// Polls the socket for `events`, and the descriptor that a request to stop
// the run makes readable; at most until `deadline`, again after an
// interruption. The socket's events, or 0 when the time ran out or a
// request came.
std::expected<short, OsError> poll_until(int fd, short events,
                                         std::chrono::steady_clock::time_point deadline) {
  pollfd watched[2] = {{fd, events, 0}, {stop_wakeup_descriptor(), POLLIN, 0}};
  const nfds_t count = watched[1].fd >= 0 ? 2 : 1;
  for (;;) {
    if (stop_pending()) return 0;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll() takes an int of milliseconds.
    const auto wait = std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000);
    const int ready = ::poll(watched, count, static_cast<int>(wait));
    if (ready > 0) return watched[0].revents;
    if (ready == 0 && left.count() <= wait) return 0;
    if (ready < 0 && errno != EINTR) return std::unexpected(OsError{errno});
  }
}

// Waits for the connection under way; nothing when it is established.
std::optional<ConnectFailure> wait_connected(int fd, std::chrono::seconds limit) {
  // poll() rather than select(), which cannot watch a descriptor beyond
  // FD_SETSIZE.
  auto ready = poll_until(fd, POLLOUT, std::chrono::steady_clock::now() + limit);
  if (!ready) return system_failure(ready.error().code);
  if (*ready == 0) {
    if (stop_pending()) return ConnectFailure{false, OsError{EINTR}, true};
    return ConnectFailure{true, OsError{ETIMEDOUT}};
  }
  // Here a refused connection also shows as writable, so the pending
  // error is what tells success from failure.
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return system_failure(errno);
  if (pending != 0) return system_failure(pending);
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<SocketAddress>, OsError> resolve_host(const std::string& host,
                                                                std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status == EAI_SYSTEM) return std::unexpected(OsError{errno});
  if (status != 0) return std::unexpected(OsError{status});

  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
    if (auto address = from_native(entry->ai_addr, port)) addresses.push_back(*address);
  ::freeaddrinfo(found);
  return addresses;
}

std::expected<Socket, ConnectFailure> connect_socket(const SocketAddress& address,
                                                     std::chrono::seconds limit) {
  const NativeAddress native = to_native(address);
  int fd = ::socket(native.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_failure(errno));
  Socket socket(fd);

  if (!set_blocking(fd, false)) return std::unexpected(system_failure(errno));
  int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&native.storage),
                            static_cast<socklen_t>(native.length));
  int connect_error = connected == 0 ? 0 : errno;
  if (!set_blocking(fd, true)) return std::unexpected(system_failure(errno));

  if (connected == 0) return socket;
  if (connect_error != EINPROGRESS && connect_error != EAGAIN) {
    return std::unexpected(system_failure(connect_error));
  }
  if (auto failure = wait_connected(fd, limit)) return std::unexpected(*failure);
  return socket;
}

std::expected<bool, OsError> wait_socket(const Socket& socket, bool readable, bool writable,
                                         std::chrono::milliseconds limit) {
  const short events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  // A week stands for longer, so that the deadline cannot overflow.
  const auto wait = std::min<std::chrono::milliseconds>(limit, std::chrono::hours(24 * 7));
  auto ready = poll_until(socket.native(), events, std::chrono::steady_clock::now() + wait);
  if (!ready) return std::unexpected(ready.error());
  return *ready != 0;
}

std::optional<std::uint64_t> bytes_acknowledged(const Socket& socket, std::uint64_t written) {
  // The bytes in the send queue: not sent yet, or sent and not acknowledged.
  int queued = 0;
  if (::ioctl(socket.native(), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return written - std::min<std::uint64_t>(written, static_cast<std::uint64_t>(queued));
}

void set_no_delay(const Socket& socket) {
  int on = 1;
  (void)::setsockopt(socket.native(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace encship::platform
