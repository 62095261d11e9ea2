#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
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

// Bytes that the peer has not taken stay out of the count, until it takes
// them: here it reads nothing at first, with little room to receive.
TEST(BytesAcknowledged, CountsWhatThePeerTook) {
  encship::testing::LoopbackListener listener(1);
  auto socket = connect_socket(loopback(listener.port()), 5s);
  ASSERT_TRUE(socket);
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(socket->native(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::fcntl(socket->native(), F_SETFL, O_NONBLOCK), 0);

  const std::vector<char> block(1024, 'x');
  std::uint64_t written = 0;
  for (;;) {
    ssize_t sent = ::send(socket->native(), block.data(), block.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    written += static_cast<std::uint64_t>(sent);
  }
  ASSERT_GT(written, 0u);
  auto acknowledged = bytes_acknowledged(*socket, written);
  ASSERT_TRUE(acknowledged);
  EXPECT_LT(*acknowledged, written);

  std::vector<char> taken(written);
  std::uint64_t read = 0;
  while (read < written) {
    ssize_t got = ::recv(peer, taken.data(), taken.size(), 0);
    ASSERT_GT(got, 0);
    read += static_cast<std::uint64_t>(got);
  }
  // The acknowledgements are on their way: a moment for them to arrive.
  for (int i = 0; i < 100 && bytes_acknowledged(*socket, written) != written; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(bytes_acknowledged(*socket, written), written);
  ::close(peer);
}

}  // namespace
}  // namespace encship::platform
