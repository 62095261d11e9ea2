// A client and a server to check the benchmarks' link (bench/relay_check.sh):
//
//   encship_link_probe serve
//       listens on 127.0.0.1 (a free port, printed on a line of its own);
//       a connection whose first byte is 'e' gets every byte back, one
//       whose first byte is 's' is read to its end and then told
//       "<bytes> <nanoseconds from its first byte to its last>"
//   encship_link_probe ping PORT COUNT SIZE
//       connects to 127.0.0.1:PORT and sends SIZE bytes to be echoed, COUNT
//       times one after the other; prints the milliseconds from connect()
//       to the first echo, then each round trip's, one per line
//   encship_link_probe send PORT BYTES
//       connects and sends BYTES as fast as it may; prints
//       "<seconds from connect() to the server's answer> <bytes the server
//       read> <seconds between the server's first and last byte>"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = write(fd, data, size);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = read(fd, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void echo(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> buffer(64 << 10);
  for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
    if (!write_all(fd, buffer.data(), static_cast<std::size_t>(got))) return;
  }
}

void sink(int fd) {
  std::vector<char> buffer(256 << 10);
  std::uint64_t bytes = 0;
  Clock::time_point first{}, last{};
  for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
    last = Clock::now();
    if (bytes == 0) first = last;
    bytes += static_cast<std::uint64_t>(got);
  }
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(last - first).count();
  std::string answer = std::to_string(bytes) + " " + std::to_string(nanos) + "\n";
  write_all(fd, answer.data(), answer.size());
}

int serve() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("encship_link_probe: listen");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  // Ended by a signal: it holds nothing that needs a clean end.
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread([fd] {
      char mode = 0;
      if (read_all(fd, &mode, 1)) mode == 'e' ? echo(fd) : sink(fd);
      close(fd);
    }).detach();
  }
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("encship_link_probe: connect");
    std::exit(1);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int ping(int port, int count, std::size_t size) {
  std::vector<char> out(size + 1, 'x'), in(size);
  auto start = Clock::now();
  int fd = connect_to(port);
  out[0] = 'e';
  for (int i = 0; i <= count; ++i) {
    if (i > 0) start = Clock::now();
    // The mode byte goes with the first message.
    if (!write_all(fd, out.data() + (i == 0 ? 0 : 1), i == 0 ? size + 1 : size) ||
        !read_all(fd, in.data(), size)) {
      std::fprintf(stderr, "encship_link_probe: the echo ended\n");
      return 1;
    }
    std::printf("%.3f\n", seconds_since(start) * 1000);
  }
  close(fd);
  return 0;
}

int send_bytes(int port, std::uint64_t bytes) {
  std::vector<char> buffer(256 << 10, 's');
  auto start = Clock::now();
  int fd = connect_to(port);
  for (std::uint64_t left = bytes + 1; left > 0;) {
    std::size_t size = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    if (!write_all(fd, buffer.data(), size)) return 1;
    left -= size;
  }
  shutdown(fd, SHUT_WR);
  char answer[64] = {};
  std::size_t got = 0;
  for (ssize_t n;
       got + 1 < sizeof answer && (n = read(fd, answer + got, sizeof answer - 1 - got)) > 0;) {
    got += static_cast<std::size_t>(n);
  }
  double elapsed = seconds_since(start);
  unsigned long long received = 0, nanos = 0;
  if (std::sscanf(answer, "%llu %llu", &received, &nanos) != 2) return 1;
  std::printf("%.3f %llu %.3f\n", elapsed, received, static_cast<double>(nanos) / 1e9);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 2) return serve();
  if (mode == "ping" && argc == 5) {
    return ping(std::atoi(argv[2]), std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
  }
  if (mode == "send" && argc == 4) {
    return send_bytes(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
  }
  std::fprintf(stderr,
               "usage: encship_link_probe serve | ping PORT COUNT SIZE | send PORT BYTES\n");
  return 2;
}
