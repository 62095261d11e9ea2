// The codes this system gives in the situations the tests bring about, and
// the forms the program writes them in, with the system's own text for the
// code as it words it at run time.
#pragma once

#include <string>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace encship::testing {

struct SystemCode {
  int code;
  const char* kind;
};

#ifdef _WIN32
inline constexpr SystemCode kNoSuchFile{2, "NotFound"};  // ERROR_FILE_NOT_FOUND
inline constexpr SystemCode kNoSuchPath{3, "NotFound"};  // ERROR_PATH_NOT_FOUND
inline constexpr SystemCode kDiskFull{112, "Other"};     // ERROR_DISK_FULL
inline constexpr SystemCode kIsDirectory{336, "Other"};  // ERROR_DIRECTORY_NOT_SUPPORTED
inline constexpr SystemCode kConnectionRefused{10061, "ConnectionRefused"};  // WSAECONNREFUSED
inline constexpr const char* kNullDevice = "NUL";  // takes every write, keeps nothing
#else
inline constexpr SystemCode kNoSuchFile{2, "NotFound"};  // ENOENT
inline constexpr SystemCode kNoSuchPath{2, "NotFound"};  // ENOENT for a missing folder
inline constexpr SystemCode kDiskFull{28, "Other"};      // ENOSPC
inline constexpr SystemCode kIsDirectory{21, "Other"};   // EISDIR
inline constexpr SystemCode kConnectionRefused{111, "ConnectionRefused"};  // ECONNREFUSED
inline constexpr const char* kNullDevice = "/dev/null";                    // takes every write, keeps nothing
#endif

// The detailed form of the system error, e.g. for kNoSuchFile
// Os { code: 2, kind: NotFound, message: "No such file or directory" }.
inline std::string os_error_form(SystemCode c) {
  return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", c.code, c.kind,
                     platform::error_description(c.code));
}

// The text of a failed connection attempt, e.g. "Connection refused (os error 111)".
inline std::string os_error_text(SystemCode c) {
  return fmt::format("{} (os error {})", platform::error_description(c.code), c.code);
}

}  // namespace encship::testing
