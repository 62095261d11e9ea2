// What every system shares of TCP connections: addresses converted to and
// from the system's form. The system calls are in net-posix.cc and
// net-windows.cc.
#include <cstring>

#include "platform/net_native.h"

namespace encship::platform {

// The family written here also decides the kind of socket, as connect_socket reads it back from
// storage.ss_family; length goes to connect() with it.
NativeAddress to_native(const SocketAddress& address) {
  NativeAddress native;
  if (address.family == AddressFamily::V4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&native.storage);
    v4->sin_family = AF_INET;
    // Network byte order: port 443 (0x01BB) is stored as the bytes 01 BB. The address bytes are
    // copied unswapped.
    v4->sin_port = htons(address.port);
    std::memcpy(&v4->sin_addr, address.bytes.data(), 4);
    native.length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&native.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    v6->sin6_flowinfo = htonl(address.flowinfo);
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
    // Unlike the port and flow information, the scope is not swapped; from_native mirrors this.
    v6->sin6_scope_id = address.scope_id;
    native.length = sizeof(sockaddr_in6);
  }
  return native;
}

// The port comes from the caller because resolve_host looks up the host without a service, so the
// entries found carry no useful port.
std::optional<SocketAddress> from_native(const sockaddr* native, std::uint16_t port) {
  SocketAddress address;
  address.port = port;
  if (native->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(native);
    address.family = AddressFamily::V4;
    std::memcpy(address.bytes.data(), &v4->sin_addr, 4);
  } else if (native->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(native);
    address.family = AddressFamily::V6;
    std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
    address.flowinfo = ntohl(v6->sin6_flowinfo);
    address.scope_id = v6->sin6_scope_id;
  } else {
    // resolve_host skips an entry of another family and keeps the rest.
    return std::nullopt;
  }
  return address;
}

}  // namespace encship::platform
