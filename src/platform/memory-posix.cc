#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace encship::platform {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kPage = 4096;
  auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end <= start) return;
  // Where huge pages are unavailable the call fails; the buffer works all the same.
  (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace encship::platform
