// Hints about how the program uses large blocks of memory.
#pragma once

#include <cstddef>

namespace encship::platform {

// Asks the system to back a large buffer with huge pages, so that its first
// use takes a few hundred page faults instead of hundreds of thousands. A
// hint only: it changes no content and may be ignored.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace encship::platform
