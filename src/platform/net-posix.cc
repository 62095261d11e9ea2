#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/net.h"
#include "platform/net_native.h"

namespace encship::platform {

namespace {

bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

ConnectFailure system_failure(int code) { return ConnectFailure{false, OsError{code}}; }

// Waits for the connection under way; nothing when it is established.
std::optional<ConnectFailure> wait_connected(int fd, std::chrono::seconds limit) {
  // poll() rather than select(), which cannot watch a descriptor beyond
  // FD_SETSIZE.
  pollfd watched{fd, POLLOUT, 0};
  const int timeout_ms = static_cast<int>(std::chrono::milliseconds(limit).count());
  int ready;
  do {
    ready = ::poll(&watched, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return system_failure(errno);
  if (ready == 0) return ConnectFailure{true, OsError{ETIMEDOUT}};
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
  pollfd watched{socket.native(), static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return std::unexpected(OsError{errno});
  }
}

void set_no_delay(const Socket& socket) {
  int on = 1;
  (void)::setsockopt(socket.native(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace encship::platform
