// Code point → pointer lookups for the encoders, built once from an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace encship::encoding {

// A two-level table over the code points below 0x30000 (the indexes reach
// no further): one entry per block of 256 code points, naming its page of
// pointers; blocks without any mapping share the empty page 0.
class ReverseIndex {
 public:
  static constexpr char32_t kLimit = 0x30000;
  static constexpr std::uint32_t kNone = 0xFFFF;

  ReverseIndex() : block_page_(kLimit >> 8, 0), pages_(256, kNone) {}

  // The pointer for the code point, or kNone.
  std::uint32_t find(char32_t c) const {
    if (c >= kLimit) return kNone;
    return pages_[std::size_t{block_page_[c >> 8]} * 256 + (c & 0xFF)];
  }

  // Maps the code point to the pointer, replacing an earlier pointer only
  // when `replace` is set.
  void set(char32_t c, std::uint32_t pointer, bool replace) {
    if (c >= kLimit || pointer >= kNone) return;
    std::uint16_t& page = block_page_[c >> 8];
    if (page == 0) {
      page = static_cast<std::uint16_t>(pages_.size() / 256);
      pages_.resize(pages_.size() + 256, kNone);
    }
    std::uint16_t& slot = pages_[std::size_t{page} * 256 + (c & 0xFF)];
    if (slot == kNone || replace) slot = static_cast<std::uint16_t>(pointer);
  }

  // Every pointer of the table (0 meaning none) whose `keep` holds, the
  // first pointer of a code point winning.
  template <typename T, typename Keep>
  static ReverseIndex of(const T* table, std::size_t size, Keep keep) {
    ReverseIndex reverse;
    for (std::size_t pointer = 0; pointer < size; ++pointer) {
      if (table[pointer] != 0 && keep(pointer))
        reverse.set(static_cast<char32_t>(table[pointer]), static_cast<std::uint32_t>(pointer),
                    false);
    }
    return reverse;
  }

 private:
  std::vector<std::uint16_t> block_page_;
  std::vector<std::uint16_t> pages_;
};

}  // namespace encship::encoding
