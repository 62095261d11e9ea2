// Hints about how the program is about to use large blocks of memory.
#pragma once

#include <cstddef>

namespace encship::platform {

// Has the system provide the pages of a buffer that is about to be written,
// in one go rather than one page fault at a time, which can cost more than
// the writing itself. A hint only: it changes no content, and where the
// system cannot do it, the pages come with the first writes as usual.
void prepare_for_writing(void* data, std::size_t size);

}  // namespace encship::platform
