// Socket addresses in the system's own form, converted by the code that
// every system shares (net.cc).
#pragma once

#include <cstdint>
#include <optional>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/net.h"

namespace encship::platform {

// A sockaddr large enough for either family, and its used length.
struct NativeAddress {
  sockaddr_storage storage{};
  int length = 0;
};

NativeAddress to_native(const SocketAddress& address);

// The address of an IPv4 or IPv6 sockaddr, with `port` written in;
// nothing for other families.
std::optional<SocketAddress> from_native(const sockaddr* native, std::uint16_t port);

}  // namespace encship::platform
