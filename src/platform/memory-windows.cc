#include "platform/memory.h"

namespace encship::platform {

// Windows has no advice to provide the pages of private memory in advance;
// they come with the first writes.
void prepare_for_writing(void*, std::size_t) {}

}  // namespace encship::platform
