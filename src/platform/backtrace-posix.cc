/*
 * Records the current thread's stack as raw addresses and later renders them as text, one line per
 * frame. Capturing looks up no names; describe_stack asks the dynamic linker about each address
 * and demangles the symbol it finds.
 */
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/backtrace.h"

namespace encship::platform {

StackFrames capture_stack() {
  // Room for 128 frames; backtrace stops there, so a deeper stack loses its outermost callers.
  StackFrames frames(128);
  int depth = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  frames.resize(depth > 0 ? static_cast<std::size_t>(depth) : 0);
  return frames;
}

static std::string demangle(const char* symbol) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free; a name it cannot demangle is
  // returned unchanged.
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(symbol);
}

std::string describe_stack(const StackFrames& frames) {
  std::string listing;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Zeroed for each frame, so when dladdr fails the null dli_fname leaves just the number and
    // address.
    Dl_info info{};
    if (i > 0) listing += '\n';
    listing += fmt::format("{:4}: {}", i, frames[i]);
    if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
      auto offset = static_cast<const char*>(frames[i]) - static_cast<const char*>(info.dli_saddr);
      listing += fmt::format(" - {}+0x{:x}", demangle(info.dli_sname), offset);
    } else if (info.dli_fname != nullptr) {
      listing += fmt::format(" - in {}", info.dli_fname);
    }
  }
  return listing;
}

}  // namespace encship::platform
