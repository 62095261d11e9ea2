#include <windows.h>

#include "platform/memory.h"

namespace encship::platform {

// Windows has no advice to provide the pages of private memory in advance;
// they come with the first writes.
void prepare_for_writing(void*, std::size_t) {}

// Large pages need a right that ordinary accounts lack: the usual pages.
char* allocate_working_memory(std::size_t size) {
  return static_cast<char*>(
      ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void release_working_memory(char* data, std::size_t) {
  if (data != nullptr) (void)::VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace encship::platform
