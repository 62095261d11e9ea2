// Capture of the call stack, and its listing with function names.
#pragma once

#include <string>
#include <vector>

namespace encship::platform {

using StackFrames = std::vector<void*>;

StackFrames capture_stack();

// One line per frame: its number, address and, where known, the demangled
// function name with the offset into it.
std::string describe_stack(const StackFrames& frames);

}  // namespace encship::platform
