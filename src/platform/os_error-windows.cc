// Winsock's header before windows.h, which would bring in the old one.
#include <winsock2.h>

#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/wide.h"

namespace encship::platform {

// Winsock numbers its errors from 10000 up, clear of the Win32 codes used here, so one switch can
// take both.
ErrorKind error_kind_of(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA: return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case WSAEACCES: return ErrorKind::PermissionDenied;
    case WSAECONNREFUSED: return ErrorKind::ConnectionRefused;
    case WSAECONNRESET: return ErrorKind::ConnectionReset;
    case WSAECONNABORTED: return ErrorKind::ConnectionAborted;
    case WSAENOTCONN: return ErrorKind::NotConnected;
    case WSAEADDRINUSE: return ErrorKind::AddrInUse;
    case WSAEADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return ErrorKind::BrokenPipe;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return ErrorKind::AlreadyExists;
    case WSAEWOULDBLOCK: return ErrorKind::WouldBlock;
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL: return ErrorKind::InvalidInput;
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
    // This is what a wait function returns when its time runs out, but it is a distinct number
    // (258) and fits among the error codes.
    case WAIT_TIMEOUT:
    case WSAETIMEDOUT: return ErrorKind::TimedOut;
    case WSAEINTR: return ErrorKind::Interrupted;
    default: return ErrorKind::Other;
  }
}

std::string error_description(int code) {
  // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the cast
  // of a pointer to the pointer; the memory has to go back through LocalFree. IGNORE_INSERTS
  // leaves placeholders such as %1 as they are, since no arguments are passed for them.
  wchar_t* buffer = nullptr;
  // Language 0: the thread's, then the user's, then the system's default.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Nothing was allocated in this case, so there is nothing to free.
  if (length == 0) return fmt::format("Unknown error {}", code);
  std::wstring text(buffer, length);
  ::LocalFree(buffer);
  // System messages end in "\r\n"; only the end is trimmed, line breaks inside the text stay.
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\n' || text.back() == L'\r' ||
                           text.back() == L'\t')) {
    text.pop_back();
  }
  return to_utf8(text);
}

// Winsock failures are found here too; the value is kept per thread.
int last_error() { return static_cast<int>(::GetLastError()); }

int out_of_memory_code() { return ERROR_NOT_ENOUGH_MEMORY; }

}  // namespace encship::platform
