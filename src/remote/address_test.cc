/*
 * Checks the literal parsers and the text form together: each table row is parsed with a fixed
 * port, then either must be refused or must format to the expected text. A mistake in one
 * direction therefore shows up unless the other happens to cancel it.
 */
#include "remote/address.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

struct LiteralCase {
  const char* host;
  const char* shown;  // nullptr: not a literal of that family
};

// The refused rows cover a part out of range, too many digits, missing or extra parts, and signs,
// blanks or hex prefixes, none of which the parser skips.
TEST(AddressLiteral, Ipv4DottedDecimal) {
  const LiteralCase cases[] = {
      {"127.0.0.1", "127.0.0.1:22"},
      {"192.0.2.10", "192.0.2.10:22"},
      {"010.001.000.009", "10.1.0.9:22"},  // leading zeros are decimal, not octal
      {"255.255.255.255", "255.255.255.255:22"},
      {"0.0.0.0", "0.0.0.0:22"},
      {"256.0.0.1", nullptr},
      {"0001.2.3.4", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.", nullptr},
      {".1.2.3", nullptr},
      {"1..2.3", nullptr},
      {"1.2.3.4 ", nullptr},
      {" 1.2.3.4", nullptr},
      {"+1.2.3.4", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"127.1", nullptr},
      {"", nullptr},
      {"localhost", nullptr},
  };
  for (const auto& c : cases) {
    auto address = parse_ipv4(c.host, 22);
    if (c.shown == nullptr) {
      EXPECT_FALSE(address) << c.host;
    } else {
      // Ends the test here on failure, since the next line dereferences the address.
      ASSERT_TRUE(address) << c.host;
      EXPECT_EQ(address_text(*address), c.shown) << c.host;
    }
  }
}

TEST(AddressLiteral, Ipv6TextForm) {
  const LiteralCase cases[] = {
      {"::1", "[::1]:2222"},
      {"::", "[::]:2222"},
      {"0:0:0:0:0:0:0:1", "[::1]:2222"},
      {"2001:DB8::1", "[2001:db8::1]:2222"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "[2001:db8::1]:2222"},
      {"2001:db8:0:1:0:0:0:1", "[2001:db8:0:1::1]:2222"},       // the longer run
      {"2001:0:0:1:0:0:1:1", "[2001::1:0:0:1:1]:2222"},         // the first of equals
      {"2001:db8:1:1:1:1:0:1", "[2001:db8:1:1:1:1:0:1]:2222"},  // one zero group stays
      {"fe80:0:0:0:1::", "[fe80::1:0:0:0]:2222"},               // equal runs: the first
      {"1::", "[1::]:2222"},
      {"::ffff:192.0.2.10", "[::ffff:192.0.2.10]:2222"},
      {"::ffff:c000:20a", "[::ffff:192.0.2.10]:2222"},
      {"::192.0.2.10", "[::192.0.2.10]:2222"},
      {"::2", "[::0.0.0.2]:2222"},
      {"::1:0", "[::0.1.0.0]:2222"},
      {"0:0:0:0:1::", "[::1:0:0:0]:2222"},
      {"64:ff9b::192.0.2.10", "[64:ff9b::c000:20a]:2222"},
      {"1:2:3:4:5:6:1.2.3.4", "[1:2:3:4:5:6:102:304]:2222"},
      {"::ffff:010.0.0.1", "[::ffff:10.0.0.1]:2222"},
      {"[::1]", nullptr},
      {"::1%lo", nullptr},
      {":::", nullptr},
      {"1:::2", nullptr},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},
      {"1:2:3:4::5:6:7:8", nullptr},
      {"12345::", nullptr},
      {"g::", nullptr},
      {":1::", nullptr},
      {"::1:", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto address = parse_ipv6(c.host, 2222);
    if (c.shown == nullptr) {
      EXPECT_FALSE(address) << c.host;
    } else {
      ASSERT_TRUE(address) << c.host;
      EXPECT_EQ(address_text(*address), c.shown) << c.host;
      // The parser sets neither field, so both must keep their zero defaults.
      EXPECT_EQ(address->flowinfo, 0u);
      EXPECT_EQ(address->scope_id, 0u);
    }
  }
}

// Sets both fields by hand, since no literal can carry them, and expects the text to stay that of
// the plain address and port.
TEST(AddressText, LeavesOutFlowAndScope) {
  auto address = parse_ipv6("fe80::1", 22);
  ASSERT_TRUE(address);
  address->flowinfo = 7;
  address->scope_id = 2;
  EXPECT_EQ(address_text(*address), "[fe80::1]:22");
}

}  // namespace
}  // namespace encship
