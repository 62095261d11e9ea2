/*
 * Pins the exact text of a libssh2 failure, wrapped in a kind and bare.
 */
#include "remote/ssh_error.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

TEST(SshError, RunErrorShowsTheCall) {
  EXPECT_EQ(
      run_error(ErrorKind::Other, SshError{-7, "Unable to send data"}).detailed(),
      R"x(Custom { kind: Other, error: SshError { code: -7, message: "Unable to send data" } })x");
  // The message ends in a parenthesis and a quote, which would close a plain raw string; hence the
  // x delimiter.
  EXPECT_EQ(run_error(SshError{-18, "Authentication failed (username/password)"}).detailed(),
            R"x(SshError { code: -18, message: "Authentication failed (username/password)" })x");
}

}  // namespace
}  // namespace encship
