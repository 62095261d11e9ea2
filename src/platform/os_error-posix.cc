/*
 * Sorts Linux error numbers into platform-independent classes and fetches the system's text for
 * them. Errno values are positive and glibc's resolver codes negative, so both travel in one int
 * without clashing and one switch serves them.
 */
#include <netdb.h>
#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace encship::platform {

ErrorKind error_kind_of(int code) {
  switch (code) {
    case EAI_NONAME:
    case EAI_NODATA: return ErrorKind::NotFound;
    case ENOENT: return ErrorKind::NotFound;
    case EPERM:
    case EACCES: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EAGAIN: return ErrorKind::WouldBlock;  // EWOULDBLOCK is the same value
    case EINVAL: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    default: return ErrorKind::Other;
  }
}

std::string error_description(int code) {
  // The sign picks the table: -2 (EAI_NONAME) gets the resolver's text, 2 (ENOENT) that of errno.
  if (code < 0) return gai_strerror(code);
  char buffer[256];
  // The GNU variant may return a static string instead of filling the buffer.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

// Later calls may overwrite errno, so read it straight after the failure, before any cleanup.
int last_error() { return errno; }

int out_of_memory_code() { return ENOMEM; }

}  // namespace encship::platform
