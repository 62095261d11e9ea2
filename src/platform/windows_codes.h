// System error codes that the Windows platform files use and that the
// MinGW headers do not name. Used by the Windows platform files only.
#pragma once

namespace encship::platform {

// ERROR_DIRECTORY_NOT_SUPPORTED: "An operation is not supported on a
// directory." Given for a folder opened as a file, where CreateFileW itself
// says only ERROR_ACCESS_DENIED.
inline constexpr int kDirectoryNotSupported = 336;

}  // namespace encship::platform
