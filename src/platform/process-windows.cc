#include <windows.h>

#include "platform/process.h"
#include "platform/wide.h"

namespace encship::platform {

std::optional<std::string> get_environment(const char* name) {
  auto wide_name = to_wide(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                             static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return to_utf8(value);
    }
    value.resize(length);  // the size needed, terminating zero included
  }
}

// Windows has no signal for a pipe without reader: the write fails.
void ignore_broken_pipes() {}

void open_missing_standard_streams() {
  // A handle number is never reused for a standard stream here; a missing
  // one is given the null device only so that writes to it go somewhere.
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD stream : streams) {
    HANDLE handle = ::GetStdHandle(stream);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    HANDLE null_device = ::CreateFileW(
        L"NUL", stream == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_device != INVALID_HANDLE_VALUE) ::SetStdHandle(stream, null_device);
  }
}

void write_to_stderr(std::string_view text) {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  auto wide = to_wide(text);
  if (wide && ::GetConsoleMode(handle, &mode)) {
    // A console shows bytes in its own code page; as UTF-16 every
    // character of the text arrives intact.
    std::wstring_view rest = *wide;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written,
                           nullptr) ||
          written == 0)
        return;
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

std::chrono::nanoseconds monotonic_now() {
  LARGE_INTEGER count{}, frequency{};
  ::QueryPerformanceCounter(&count);
  ::QueryPerformanceFrequency(&frequency);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const long long seconds = count.QuadPart / frequency.QuadPart;
  const long long rest = count.QuadPart % frequency.QuadPart;
  return std::chrono::seconds(seconds) +
         std::chrono::nanoseconds(rest * 1'000'000'000LL / frequency.QuadPart);
}

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

int current_processor() { return static_cast<int>(::GetCurrentProcessorNumber()); }

// Windows gives the threads of a process ideal processors in turn, which
// keeps a new thread off its creator's.
void move_off_processor(int) {}

}  // namespace encship::platform
