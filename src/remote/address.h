// Address literals in the host setting, and addresses as the log shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace encship {

// The whole text as an IPv4 address: four parts of one to three decimal
// digits, each at most 255, joined by "."; leading zeros count as decimal.
std::optional<platform::SocketAddress> parse_ipv4(std::string_view text, std::uint16_t port);

// The whole text as an IPv6 address: up to eight groups of one to four hex
// digits, at most one "::", optionally ending in an IPv4 part as above. No
// brackets and no zone.
std::optional<platform::SocketAddress> parse_ipv6(std::string_view text, std::uint16_t port);

// "192.0.2.10:22", "[2001:db8::1]:22", "[::ffff:192.0.2.10]:22".
std::string address_text(const platform::SocketAddress& address);

}  // namespace encship
