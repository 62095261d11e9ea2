#include <windows.h>
#include <cxxabi.h>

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
  USHORT depth = ::RtlCaptureStackBackTrace(0, static_cast<DWORD>(frames.size()), frames.data(),
                                            nullptr);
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
  wchar_t path[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(handle, path, MAX_PATH);
  std::wstring_view name(path, length);
  if (auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos)
    name.remove_prefix(slash + 1);
  return Module{reinterpret_cast<const unsigned char*>(handle), to_utf8(name)};
}

// The exported function that starts nearest below the offset, and how far
// in the offset lies. The program is linked with all its functions
// exported, so that this finds their names.
struct Symbol {
  const char* name;
  std::uint32_t start;
};

std::optional<Symbol> nearest_export(const Module& module, std::uint32_t offset) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module.base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(module.base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0) return std::nullopt;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(module.base + directory.VirtualAddress);
  const auto* functions = reinterpret_cast<const DWORD*>(module.base + exports->AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(module.base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(module.base + exports->AddressOfNameOrdinals);
  std::optional<Symbol> best;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    std::uint32_t start = functions[ordinals[i]];
    if (start <= offset && (!best || start > best->start))
      best = Symbol{reinterpret_cast<const char*>(module.base + names[i]), start};
  }
  return best;
}

}  // namespace

// The compiler writes its debug information as DWARF, which Windows' own
// symbol reader cannot read: names come from the export table, and each
// frame also names its module and offset, which addr2line resolves to a
// file and line (README.md).
std::string describe_stack(const StackFrames& frames) {
  std::string listing;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) listing += '\n';
    listing += fmt::format("{:4}: {}", i, frames[i]);
    auto module = module_of(frames[i]);
    if (!module) continue;
    auto offset = static_cast<std::uint32_t>(static_cast<const unsigned char*>(frames[i]) -
                                             module->base);
    if (auto symbol = nearest_export(*module, offset))
      listing += fmt::format(" - {}+0x{:x}", demangle(symbol->name), offset - symbol->start);
    listing += fmt::format(" in {}+0x{:x}", module->name, offset);
  }
  return listing;
}

}  // namespace encship::platform
