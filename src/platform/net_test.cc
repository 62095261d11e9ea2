#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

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
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const SocketAddress target = loopback(ntohs(address.sin_port));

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
  ::close(listener);
}

TEST(ConnectSocket, ConnectsAndRefuses) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const SocketAddress target = loopback(ntohs(address.sin_port));

  auto socket = connect_socket(target, 5s);
  ASSERT_TRUE(socket);
  // Blocking again, and not passed on to child processes.
  int flags = ::fcntl(socket->native(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(socket->native(), F_GETFD) & FD_CLOEXEC, 0);

  ::close(listener);
  auto refused = connect_socket(target, 5s);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().timed_out);
  EXPECT_EQ(refused.error().error.code, ECONNREFUSED);
}

}  // namespace
}  // namespace encship::platform
