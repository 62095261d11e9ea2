#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace encship::platform {

void prepare_for_writing(void* data, std::size_t size) {
  constexpr std::uintptr_t kPage = 4096;
  auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end <= start) return;
  // Systems before Linux 5.14 refuse the advice; the pages then come with
  // the first writes.
  (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace encship::platform
