#include <cxxabi.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/backtrace.h"
#include "platform/wide.h"

namespace encship::platform {

StackFrames capture_stack() {
  StackFrames frames(128);
  USHORT depth =
      ::RtlCaptureStackBackTrace(0, static_cast<DWORD>(frames.size()), frames.data(), nullptr);
  frames.resize(depth);
  // Some systems go on past the thread's first frame with a null address
  // and whatever the stack holds beyond it.
  if (auto end = std::find(frames.begin(), frames.end(), nullptr); end != frames.end())
    frames.erase(end, frames.end());
  return frames;
}

namespace {

std::string demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(symbol);
}

// The module (the exe or a DLL) that holds an address.
struct Module {
  const unsigned char* base = nullptr;
  std::string name;
};

std::optional<Module> module_of(void* address) {
  HMODULE handle = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &handle))
    return std::nullopt;
  // Room for a path of any length: the exe may sit in a deep folder.
  std::wstring path(32768, L'\0');
  DWORD length = ::GetModuleFileNameW(handle, path.data(), static_cast<DWORD>(path.size()));
  std::wstring_view name(path.data(), length);
  if (auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos)
    name.remove_prefix(slash + 1);
  return Module{reinterpret_cast<const unsigned char*>(handle), to_utf8(name)};
}

// The function that holds the offset, as the module's unwind table (.pdata)
// bounds it, and its name when the export table lists one starting there.
// The program exports only its own functions (CMakeLists.txt), so frames
// in the runtime or the libraries go without a name rather than with the
// wrong one; their module and offset still lead addr2line to them.
struct Symbol {
  const char* name;
  std::uint32_t start;
};

std::optional<std::uint32_t> function_start(const Module& module, void* address) {
  DWORD64 base = 0;
  // A frame's address is where its call returns to; the byte before it is
  // the call's own, in the calling function even when the call ends it.
  const RUNTIME_FUNCTION* function =
      ::RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(address) - 1, &base, nullptr);
  if (function == nullptr || base != reinterpret_cast<DWORD64>(module.base)) return std::nullopt;
  return function->BeginAddress;
}

std::optional<Symbol> export_at(const Module& module, std::uint32_t start) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module.base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(module.base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0) return std::nullopt;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(module.base + directory.VirtualAddress);
  const auto* functions = reinterpret_cast<const DWORD*>(module.base + exports->AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(module.base + exports->AddressOfNames);
  const auto* ordinals =
      reinterpret_cast<const WORD*>(module.base + exports->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (functions[ordinals[i]] == start)
      return Symbol{reinterpret_cast<const char*>(module.base + names[i]), start};
  }
  return std::nullopt;
}

}  // namespace

// The compiler writes its debug information as DWARF, which Windows' own
// symbol reader cannot read, and the shipped exe carries none (it is in
// encship.debug beside the build): names come from the export table, and
// each frame also names its module and offset, which addr2line resolves to
// a file and line with that debug file (README.md).
std::string describe_stack(const StackFrames& frames) {
  std::string listing;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) listing += '\n';
    listing += fmt::format("{:4}: {}", i, frames[i]);
    auto module = module_of(frames[i]);
    if (!module) continue;
    auto offset =
        static_cast<std::uint32_t>(static_cast<const unsigned char*>(frames[i]) - module->base);
    auto start = function_start(*module, frames[i]);
    if (auto symbol = start ? export_at(*module, *start) : std::nullopt)
      listing += fmt::format(" - {}+0x{:x}", demangle(symbol->name), offset - symbol->start);
    listing += fmt::format(" in {}+0x{:x}", module->name, offset);
  }
  return listing;
}

}  // namespace encship::platform
