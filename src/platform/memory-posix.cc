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

char* allocate_working_memory(std::size_t size) {
  // Aligned to a large page, so that the system can use them throughout.
  constexpr std::uintptr_t kLargePage = 2 << 20;
  void* mapped = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  auto aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned != start) (void)::munmap(mapped, aligned - start);
  (void)::munmap(reinterpret_cast<void*>(aligned + size), start + kLargePage - aligned);
#ifdef MADV_HUGEPAGE
  // Where large pages are off, or only given on request and refused, the
  // pages are the usual ones.
  (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

void release_working_memory(char* data, std::size_t size) {
  if (data != nullptr) (void)::munmap(data, size);
}

}  // namespace encship::platform
