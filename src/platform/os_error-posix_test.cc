/*
 * Runs a table of errno values through the classification and checks that each also has a text
 * that is not empty and does not end in a line feed.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace encship::platform {
namespace {

TEST(PosixErrors, ErrnoValuesMapToTheirClasses) {
  // ENOSPC has no case of its own in the switch and so exercises the default; EWOULDBLOCK arrives
  // through the case for EAGAIN.
  const std::pair<int, ErrorKind> cases[] = {
      {ENOENT, ErrorKind::NotFound},
      {EACCES, ErrorKind::PermissionDenied},
      {EPERM, ErrorKind::PermissionDenied},
      {ECONNRESET, ErrorKind::ConnectionReset},
      {ECONNABORTED, ErrorKind::ConnectionAborted},
      {ENOTCONN, ErrorKind::NotConnected},
      {EADDRINUSE, ErrorKind::AddrInUse},
      {EADDRNOTAVAIL, ErrorKind::AddrNotAvailable},
      {EPIPE, ErrorKind::BrokenPipe},
      {EEXIST, ErrorKind::AlreadyExists},
      {EWOULDBLOCK, ErrorKind::WouldBlock},
      {EINVAL, ErrorKind::InvalidInput},
      {ETIMEDOUT, ErrorKind::TimedOut},
      {EINTR, ErrorKind::Interrupted},
      {ENOSPC, ErrorKind::Other},
  };
  for (auto [code, kind] : cases) {
    EXPECT_EQ(error_kind_of(code), kind) << code;
    const std::string description = error_description(code);
    EXPECT_FALSE(description.empty());
    EXPECT_NE(description.back(), '\n');
  }
}

}  // namespace
}  // namespace encship::platform
