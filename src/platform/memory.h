// Hints about how the program is about to use large blocks of memory.
#pragma once

#include <cstddef>

namespace encship::platform {

// Has the system provide the pages of a buffer that is about to be written,
// in one go rather than one page fault at a time, which can cost more than
// the writing itself. A hint only: it changes no content, and where the
// system cannot do it, the pages come with the first writes as usual.
void prepare_for_writing(void* data, std::size_t size);

// Memory for buffers written over and over while a long task lasts, in
// large pages where the system offers them: a fresh 2 MiB page costs
// about what two dozen fresh 4 KiB pages do. nullptr where none can be
// had; give it back with release_working_memory.
char* allocate_working_memory(std::size_t size);
void release_working_memory(char* data, std::size_t size);

}  // namespace encship::platform
