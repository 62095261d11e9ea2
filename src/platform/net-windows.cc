#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/net.h"
#include "platform/net_native.h"
#include "platform/wide.h"

namespace encship::platform {

namespace {

// Windows Sockets is started once per process, before the first
// resolution or socket, and stopped at exit.
void start_sockets() {
  static const bool started = [] {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    std::atexit([] { ::WSACleanup(); });
    return true;
  }();
  (void)started;  // a failed start shows in the first socket call's error
}

bool set_blocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

ConnectFailure system_failure(int code) { return ConnectFailure{false, OsError{code}}; }

// Waits for the connection under way; nothing when it is established.
std::optional<ConnectFailure> wait_connected(SOCKET socket, std::chrono::seconds limit) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval timeout{static_cast<long>(limit.count()), 0};
  int ready = ::select(0, nullptr, &writable, &failed, &timeout);
  if (ready == SOCKET_ERROR) return system_failure(::WSAGetLastError());
  if (ready == 0) return ConnectFailure{true, OsError{WSAETIMEDOUT}};
  if (FD_ISSET(socket, &writable)) return std::nullopt;
  // A refused connection shows in the exception set; its pending error
  // says why.
  int pending = 0;
  int length = sizeof pending;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0)
    return system_failure(::WSAGetLastError());
  if (pending != 0) return system_failure(pending);
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<SocketAddress>, OsError> resolve_host(const std::string& host,
                                                               std::uint16_t port) {
  start_sockets();
  // The wide resolver, so that a name beyond ASCII reaches it as written.
  auto wide_host = to_wide(host);
  if (!wide_host) return std::unexpected(OsError{WSAHOST_NOT_FOUND});
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  int status = ::GetAddrInfoW(wide_host->c_str(), nullptr, &hints, &found);
  if (status != 0) return std::unexpected(OsError{status});

  std::vector<SocketAddress> addresses;
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next)
    if (auto address = from_native(entry->ai_addr, port)) addresses.push_back(*address);
  ::FreeAddrInfoW(found);
  return addresses;
}

std::expected<Socket, ConnectFailure> connect_socket(const SocketAddress& address,
                                                     std::chrono::seconds limit) {
  start_sockets();
  const NativeAddress native = to_native(address);
  SOCKET handle = ::WSASocketW(native.storage.ss_family, SOCK_STREAM, 0, nullptr, 0,
                               WSA_FLAG_OVERLAPPED);
  if (handle == INVALID_SOCKET) return std::unexpected(system_failure(::WSAGetLastError()));
  Socket socket(handle);
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0))
    return std::unexpected(system_failure(static_cast<int>(::GetLastError())));

  if (!set_blocking(handle, false)) return std::unexpected(system_failure(::WSAGetLastError()));
  int connected =
      ::connect(handle, reinterpret_cast<const sockaddr*>(&native.storage), native.length);
  int connect_error = connected == 0 ? 0 : ::WSAGetLastError();
  if (!set_blocking(handle, true)) return std::unexpected(system_failure(::WSAGetLastError()));

  if (connected == 0) return socket;
  if (connect_error != WSAEWOULDBLOCK) return std::unexpected(system_failure(connect_error));
  if (auto failure = wait_connected(handle, limit)) return std::unexpected(*failure);
  return socket;
}

std::expected<bool, OsError> wait_socket(const Socket& socket, bool readable, bool writable,
                                         std::chrono::milliseconds limit) {
  const SOCKET handle = static_cast<SOCKET>(socket.native());
  fd_set read_set, write_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  if (readable) FD_SET(handle, &read_set);
  if (writable) FD_SET(handle, &write_set);
  const auto wait = std::max(limit, std::chrono::milliseconds(0));
  timeval timeout{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
  const int ready = ::select(0, readable ? &read_set : nullptr, writable ? &write_set : nullptr,
                             nullptr, &timeout);
  if (ready == SOCKET_ERROR) return std::unexpected(OsError{::WSAGetLastError()});
  return ready > 0;
}

void set_no_delay(const Socket& socket) {
  BOOL on = TRUE;
  (void)::setsockopt(static_cast<SOCKET>(socket.native()), IPPROTO_TCP, TCP_NODELAY,
                     reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace encship::platform
