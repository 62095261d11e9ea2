// Host texts: whatever parses as an address literal must show as a text
// that parses back to the same address.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remote/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string host(reinterpret_cast<const char*>(data), size);
  auto v4 = encship::parse_ipv4(host, 22);
  auto v6 = encship::parse_ipv6(host, 22);
  if (v4 && v6) std::abort();
  for (const auto& address : {v4, v6}) {
    if (!address) continue;
    std::string shown = encship::address_text(*address);
    std::string literal = shown.substr(0, shown.rfind(':'));
    if (literal.front() == '[') literal = literal.substr(1, literal.size() - 2);
    auto again = address->family == encship::platform::AddressFamily::V4
                     ? encship::parse_ipv4(literal, 22)
                     : encship::parse_ipv6(literal, 22);
    if (!again || again->bytes != address->bytes) std::abort();
  }
  return 0;
}
