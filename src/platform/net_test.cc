#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "loopback_listener.h"

namespace encship::platform {
namespace {

using namespace std::chrono_literals;

SocketAddress loopback(std::uint16_t port) {
  SocketAddress address;
  address.bytes = {127, 0, 0, 1};
  address.port = port;
  return address;
}

// A listener that never accepts, with its queue already full: further
// connection requests get no answer.
TEST(ConnectSocket, GivesUpAfterTheLimit) {
  encship::testing::LoopbackListener listener(0);
  const SocketAddress target = loopback(listener.port());

  std::vector<Socket> queued;
  bool timed_out = false;
  for (int i = 0; i < 8 && !timed_out; ++i) {
    auto socket = connect_socket(target, 1s);
    if (socket) {
      queued.push_back(std::move(*socket));
    } else {
      timed_out = socket.error().timed_out;
    }
  }
  EXPECT_TRUE(timed_out);
}

TEST(ConnectSocket, ConnectsAndRefuses) {
  encship::testing::LoopbackListener listener(4);
  const SocketAddress target = loopback(listener.port());

  auto socket = connect_socket(target, 5s);
  ASSERT_TRUE(socket);
  // Blocking again, and not passed on to child processes.
  int flags = ::fcntl(socket->native(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(socket->native(), F_GETFD) & FD_CLOEXEC, 0);

  listener.close();
  auto refused = connect_socket(target, 5s);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().timed_out);
  EXPECT_EQ(refused.error().error.code, ECONNREFUSED);
}

}  // namespace
}  // namespace encship::platform
