/*
 * Turns IPv4 and IPv6 literals into socket addresses and formats such addresses for display. Both
 * parsers go from text to numeric parts and then to bytes in network order, and give nothing as
 * soon as a part does not fit. The IPv6 parser reuses the IPv4 one for a dotted tail. Formatting
 * works from the bytes alone, so different spellings of one address come out the same.
 */
#include "remote/address.h"

#include <array>
#include <vector>

#include <fmt/format.h>

namespace encship {

using platform::AddressFamily;
using platform::SocketAddress;

namespace {

// Reads the parts from left to right with one cursor, which must stand exactly at the end
// afterwards; this turns away trailing blanks and a fifth part.
std::optional<std::array<std::uint8_t, 4>> ipv4_bytes(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // Stops after three digits, so a fourth is left for the check for "." or for the end, which
    // fails on it: "0001.2.3.4" stops at the "1".
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return bytes;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16-bit groups of one side of "::", an IPv4 tail counting as two
// groups (allowed only where `tail_allowed`, i.e. at the very end).
std::optional<std::vector<std::uint16_t>> ipv6_groups(std::string_view text, bool tail_allowed) {
  std::vector<std::uint16_t> groups;
  // An empty side is valid next to "::", as in "1::"; a wholly empty text fails later, as it has
  // no eight groups.
  if (text.empty()) return groups;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = text.find(':', at);
    std::string_view piece = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (end == std::string_view::npos && tail_allowed &&
        piece.find('.') != std::string_view::npos) {
      auto v4 = ipv4_bytes(piece);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return groups;
    }
    // An empty piece comes from a stray colon at either end, as in ":1" or "1:". Four hex digits
    // at most keep the value within 16 bits.
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      int digit = hex_value(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (end == std::string_view::npos) return groups;
    at = end + 1;
  }
}

}  // namespace

std::optional<SocketAddress> parse_ipv4(std::string_view text, std::uint16_t port) {
  auto bytes = ipv4_bytes(text);
  if (!bytes) return std::nullopt;
  SocketAddress address;
  address.family = AddressFamily::V4;
  std::copy(bytes->begin(), bytes->end(), address.bytes.begin());
  address.port = port;
  return address;
}

std::optional<SocketAddress> parse_ipv6(std::string_view text, std::uint16_t port) {
  std::vector<std::uint16_t> groups;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto all = ipv6_groups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    groups = *all;
  } else {
    std::string_view rest = text.substr(gap + 2);
    // Catches a second "::"; in ":::" the rest is ":", which ipv6_groups() refuses for its empty
    // piece.
    if (rest.find("::") != std::string_view::npos) return std::nullopt;
    auto head = ipv6_groups(text.substr(0, gap), false);
    auto tail = ipv6_groups(rest, true);
    // "::" stands for at least one group of zeros.
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    groups = *head;
    // Fills the gap with zeros up to where the tail starts: "2001:db8::1" has two groups before
    // and one after, so the head grows to seven and the tail makes eight.
    groups.resize(8 - tail->size(), 0);
    groups.insert(groups.end(), tail->begin(), tail->end());
  }
  SocketAddress address;
  address.family = AddressFamily::V6;
  for (std::size_t i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  address.port = port;
  return address;
}

namespace {

std::string ipv4_text(const std::uint8_t* bytes) {
  return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);

  bool first_five_zero =
      groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0;
  bool last_two_zero = groups[6] == 0 && groups[7] == 0;
  if (first_five_zero && groups[5] == 0) {
    if (last_two_zero) return "::";
    if (groups[6] == 0 && groups[7] == 1) return "::1";
    return "::" + ipv4_text(bytes.data() + 12);
  }
  if (first_five_zero && groups[5] == 0xffff) return "::ffff:" + ipv4_text(bytes.data() + 12);

  // The longest run of two or more zero groups, the first of equals.
  std::size_t best_start = 8;
  // Starting at one keeps a single zero group from being shortened; a start of 8 is never reached
  // by the output loop and means no run.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    // Strictly greater, so that a later run of equal length does not replace the first.
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }

  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // One less than the run, as the loop's own increment steps over its last group.
      i += best_length - 1;
      continue;
    }
    // After "::" no further colon is needed; any other group is set off from the one before.
    if (!text.empty() && text.back() != ':') text += ':';
    text += fmt::format("{:x}", groups[i]);
  }
  return text;
}

}  // namespace

std::string address_text(const SocketAddress& address) {
  if (address.family == AddressFamily::V4) {
    return fmt::format("{}:{}", ipv4_text(address.bytes.data()), address.port);
  }
  return fmt::format("[{}]:{}", ipv6_text(address.bytes), address.port);
}

}  // namespace encship
