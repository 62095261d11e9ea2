#include <windows.h>

#include "platform/wide.h"

namespace encship::platform {

std::optional<std::wstring> to_wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
  return narrow;
}

}  // namespace encship::platform

namespace encship::platform {

namespace {

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The forms that Windows passes on without normalising them: \\?\ and
// \??\ (NT names), and \\.\ (devices).
bool taken_as_it_is(std::wstring_view path) {
  return starts_with(path, L"\\\\?\\") || starts_with(path, L"\\??\\") ||
         starts_with(path, L"\\\\.\\");
}

}  // namespace

std::wstring full_path(const std::wstring& path) {
  if (path.empty() || taken_as_it_is(path)) return path;
  // The wide call takes and gives paths of any length; the first call
  // tells the room needed, terminating zero included.
  std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
  if (full.empty()) return path;
  DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

std::optional<std::wstring> to_wide_path(std::string_view path) {
  auto wide = to_wide(path);
  if (!wide || wide->empty() || taken_as_it_is(*wide)) return wide;
  std::wstring full = full_path(*wide);
  if (taken_as_it_is(full)) return full;  // a device name, such as NUL
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return full;  // not resolved: Windows reports what is wrong with it
}

}  // namespace encship::platform
