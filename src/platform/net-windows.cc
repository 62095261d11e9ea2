// Winsock's headers before windows.h, which would bring in the old ones.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/net.h"
#include "platform/net_native.h"
#include "platform/stop.h"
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

// A console event comes on a thread of its own, which cannot wake a
// select() under way: waits look for a request this often.
constexpr std::chrono::milliseconds kStopCheckInterval{100};

// select() on the sets, in steps short enough to notice a request to stop
// the run; at most until `deadline`. Its count of ready sockets, or 0 when
// the time ran out or a request came.
std::expected<int, OsError> select_until(SOCKET socket, bool readable, bool writable, bool failed,
                                         std::chrono::steady_clock::time_point deadline,
                                         fd_set& read_set, fd_set& write_set, fd_set& fail_set) {
  for (;;) {
    if (stop_pending()) return 0;
    FD_ZERO(&read_set);
    FD_ZERO(&write_set);
    FD_ZERO(&fail_set);
    if (readable) FD_SET(socket, &read_set);
    if (writable) FD_SET(socket, &write_set);
    if (failed) FD_SET(socket, &fail_set);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto wait = std::clamp(left, std::chrono::milliseconds(0), kStopCheckInterval);
    timeval timeout{static_cast<long>(wait.count() / 1000),
                    static_cast<long>(wait.count() % 1000 * 1000)};
    const int ready = ::select(0, readable ? &read_set : nullptr, writable ? &write_set : nullptr,
                               failed ? &fail_set : nullptr, &timeout);
    if (ready == SOCKET_ERROR) return std::unexpected(OsError{::WSAGetLastError()});
    if (ready > 0 || left <= wait) return ready;
  }
}

// Waits for the connection under way; nothing when it is established.
std::optional<ConnectFailure> wait_connected(SOCKET socket, std::chrono::seconds limit) {
  fd_set readable, writable, failed;
  auto ready = select_until(socket, false, true, true, std::chrono::steady_clock::now() + limit,
                            readable, writable, failed);
  if (!ready) return system_failure(ready.error().code);
  if (*ready == 0) {
    if (stop_pending()) return ConnectFailure{false, OsError{WSAEINTR}, true};
    return ConnectFailure{true, OsError{WSAETIMEDOUT}};
  }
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
  SOCKET handle =
      ::WSASocketW(native.storage.ss_family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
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
  fd_set read_set, write_set, fail_set;
  // A week stands for longer, so that the deadline cannot overflow.
  const auto wait = std::min<std::chrono::milliseconds>(limit, std::chrono::hours(24 * 7));
  auto ready = select_until(static_cast<SOCKET>(socket.native()), readable, writable, false,
                            std::chrono::steady_clock::now() + wait, read_set, write_set, fail_set);
  if (!ready) return std::unexpected(ready.error());
  return *ready > 0;
}

namespace {

// TCP_INFO_v0 of SIO_TCP_INFO (Windows 10 1703 and later), declared here
// as the headers offer it only to builds for those versions.
struct TcpInfoV0 {
  int state;
  ULONG mss;
  ULONG64 connection_time_ms;
  BOOLEAN timestamps_enabled;
  ULONG rtt_us;
  ULONG min_rtt_us;
  ULONG bytes_in_flight;
  ULONG cwnd;
  ULONG snd_wnd;
  ULONG rcv_wnd;
  ULONG rcv_buf;
  ULONG64 bytes_out;
  ULONG64 bytes_in;
  ULONG bytes_reordered;
  ULONG bytes_retrans;
  ULONG fast_retrans;
  ULONG dup_acks_in;
  ULONG timeout_episodes;
  UCHAR syn_retrans;
};

constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);

}  // namespace

std::optional<std::uint64_t> bytes_acknowledged(const Socket& socket, std::uint64_t written) {
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD returned = 0;
  if (::WSAIoctl(static_cast<SOCKET>(socket.native()), kSioTcpInfo, &version, sizeof version, &info,
                 sizeof info, &returned, nullptr, nullptr) != 0 ||
      returned < sizeof info) {
    return std::nullopt;
  }
  // Bytes sent, less those sent again and those not acknowledged yet: never
  // more than were acknowledged, whether or not the count of bytes sent
  // takes in the ones sent again.
  const std::uint64_t unsure = std::uint64_t{info.bytes_retrans} + info.bytes_in_flight;
  const std::uint64_t acknowledged = info.bytes_out - std::min(info.bytes_out, unsure);
  return std::min(acknowledged, written);
}

void set_no_delay(const Socket& socket) {
  BOOL on = TRUE;
  (void)::setsockopt(static_cast<SOCKET>(socket.native()), IPPROTO_TCP, TCP_NODELAY,
                     reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace encship::platform
