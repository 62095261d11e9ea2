// Helpers shared by the tests of the block paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace encship::encoding::block_tests {

// Bytes as hexadecimal pairs, for failure messages.
inline std::string hex(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02X} ", c);
  return out;
}

// A small fixed random sequence, so that every run tests the same texts.
struct Random {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  std::size_t next(std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  }
};

}  // namespace encship::encoding::block_tests
