// Operating-system error codes and what the program needs to know of them.
#pragma once

#include <string>

namespace encship::platform {

// The class of a failure, independent of the platform's numbering.
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  UnexpectedEof,
  Other,
};

// A failed system call, by the code the system gave: errno here, or for
// the name resolver its own (negative) getaddrinfo code.
struct OsError {
  int code = 0;
};

// Name of the class as it appears in error reports, e.g. "NotFound".
const char* error_kind_name(ErrorKind kind);

ErrorKind error_kind_of(int code);

// The system's text for the code, with the trailing white space removed.
std::string error_description(int code);

// The code of the last failed call on this thread.
int last_error();

// The system's code for memory that cannot be had.
int out_of_memory_code();

}  // namespace encship::platform
