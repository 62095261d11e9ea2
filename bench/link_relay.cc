// A slow link for the benchmarks, as a TCP relay on loopback (Linux):
//
//   encship_link_relay --listen PORT --to HOST:PORT [--rtt MS] [--rate MBIT]
//
// Accepts on 127.0.0.1:PORT (0: a free port; the port is printed on a line
// of its own) and forwards each connection to HOST:PORT as a link of that
// round trip and that rate per direction (0: unlimited) would:
//   - every byte arrives half the round trip after it left, in order;
//   - the rate is shared by all connections of a direction: each piece
//     leaves when the link has sent what was read before it;
//   - the handshake costs a round trip: the server is connected after half
//     of it, the client's bytes are taken only after all of it;
//   - a direction whose link has more than 50 ms of bytes waiting reads no
//     more (the senders' TCP windows then close, as behind a bottleneck's
//     full buffer); without a rate a connection holds at most 4 MiB per
//     direction (a TCP window's worth).
// It ends cleanly on SIGTERM or SIGINT and prints what it relayed to
// standard error. It sleeps until the next byte is due or a socket is ready.
// TCP's slow start is not modelled: a sender has its full window at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Nanos = std::int64_t;
constexpr Nanos kMilli = 1'000'000;
constexpr Nanos kNever = INT64_MAX;

Nanos now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return Nanos{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

struct Options {
  int listen_port = -1;
  std::string to_host;
  std::string to_port;
  double rtt_ms = 0;
  double rate_mbit = 0;
};

// The link's shape, as the loop uses it.
struct Shape {
  Nanos half_rtt = 0;
  double bytes_per_second = 0;  // 0: unlimited
  Nanos queue_limit = 50 * kMilli;
  std::size_t window = 4 << 20;   // bytes held per connection and direction
  std::size_t piece = 256 << 10;  // bytes that leave at one time

  Nanos time_on_wire(std::size_t bytes) const {
    if (bytes_per_second <= 0) return 0;
    return static_cast<Nanos>(static_cast<double>(bytes) * 1e9 / bytes_per_second);
  }
};

Shape shape_of(const Options& options) {
  Shape shape;
  shape.half_rtt = static_cast<Nanos>(options.rtt_ms * kMilli / 2);
  shape.bytes_per_second = options.rate_mbit * 1e6 / 8;
  if (shape.bytes_per_second > 0) {
    // Pieces of about 2 ms on the wire, so that the first bytes of a large
    // read are not held back for the whole read's time.
    shape.piece = std::clamp<std::size_t>(static_cast<std::size_t>(shape.bytes_per_second * 0.002),
                                          1448, 16 << 10);
    // Enough for the link's round trip and its queue, as a TCP window grows
    // to be.
    double in_flight = shape.bytes_per_second * (options.rtt_ms / 2 + 100) / 1000;
    shape.window = std::max<std::size_t>(shape.window, static_cast<std::size_t>(in_flight));
  }
  return shape;
}

struct Piece {
  Nanos due;
  std::vector<char> bytes;
};

// One direction of one connection.
struct Flow {
  int from = -1;
  int to = -1;
  std::deque<Piece> pieces;
  std::size_t held = 0;     // bytes in pieces
  std::size_t written = 0;  // bytes of pieces.front() already written
  bool from_readable = false;
  bool to_writable = false;
  bool ended = false;  // `from` closed: shut `to` down after the pieces
  Nanos end_due = 0;
  bool shut = false;
  bool receiver_full = false;  // a write was refused since the flow was last due-free
};

// One direction of the link, shared by all connections.
struct Direction {
  Nanos busy_until = 0;  // when the link has sent all it was given
  std::uint64_t bytes = 0;
};

// How late pieces were written: the relay's own delay. Pieces that waited
// for a receiver that did not read are counted apart.
struct Lateness {
  std::uint64_t pieces = 0;
  Nanos total = 0;
  Nanos most = 0;
  std::uint64_t held_by_receiver = 0;
  void add(Nanos late) {
    ++pieces;
    total += late;
    most = std::max(most, late);
  }
};

struct Connection {
  int client = -1;
  int server = -1;
  Nanos opened = 0;
  bool connect_started = false;
  bool connected = false;
  Flow up;    // client to server
  Flow down;  // server to client
};

enum : std::uint64_t { kListener = 1, kTimer = 2, kSignals = 3, kFirstConnection = 16 };

// epoll's tag for a socket: its connection, and whether it is the server's.
std::uint64_t tag_of(std::uint64_t id, bool server) { return id * 2 + (server ? 1 : 0); }

bool parse_number(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && value >= 0;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    double number = 0;
    if (name == "--listen" && parse_number(value, number) && number < 65536) {
      options.listen_port = static_cast<int>(number);
    } else if (name == "--to") {
      std::string to = value;
      auto colon = to.rfind(':');
      if (colon == std::string::npos || colon == 0) return std::nullopt;
      options.to_host = to.substr(0, colon);
      options.to_port = to.substr(colon + 1);
      if (options.to_host.front() == '[' && options.to_host.back() == ']') {
        options.to_host = options.to_host.substr(1, options.to_host.size() - 2);
      }
    } else if (name == "--rtt" && parse_number(value, number)) {
      options.rtt_ms = number;
    } else if (name == "--rate" && parse_number(value, number)) {
      options.rate_mbit = number;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.listen_port < 0 || options.to_host.empty()) return std::nullopt;
  return options;
}

void set_int_option(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

// With a rate, the relay's own receive buffer is kept small: bytes waiting
// there wait in the link's queue too, and that queue is bounded.
void limit_receive_buffer(int fd, const Shape& shape) {
  if (shape.bytes_per_second <= 0) return;
  auto bytes = static_cast<int>(std::clamp(shape.bytes_per_second * 0.005, 4096.0, 262144.0));
  set_int_option(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

int listen_on_loopback(int port, const Shape& shape) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  limit_receive_buffer(fd, shape);  // accepted sockets inherit it
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 128) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A link runs beside the programs it carries. On a busy machine a woken
// program may wait for the running one's slice to end (milliseconds); a
// short slice of its own lets the relay run at once when a piece is due.
// Kernels before 6.12 ignore the request.
void ask_for_short_slices() {
  struct {
    std::uint32_t size = 48;
    std::uint32_t policy = 0;  // SCHED_OTHER
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 100'000;  // the slice, in nanoseconds
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
  } attributes;
  syscall(SYS_sched_setattr, 0, &attributes, 0);
}

class Relay {
 public:
  Relay(const Shape& shape, addrinfo* server) : shape_(shape), server_(server) {}

  int run(int listener) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    signals_ = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (epoll_ < 0 || timer_ < 0 || signals_ < 0) {
      std::perror("encship_link_relay");
      return 1;
    }
    watch(listener, kListener, EPOLLIN);
    watch(timer_, kTimer, EPOLLIN);
    watch(signals_, kSignals, EPOLLIN);
    listener_ = listener;

    std::vector<epoll_event> events(64);
    while (!stopping_) {
      serve_all();
      arm_timer(next_wake());
      int count = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
      if (count < 0 && errno != EINTR) {
        std::perror("encship_link_relay: epoll_wait");
        return 1;
      }
      for (int i = 0; i < count; ++i) handle(events[i]);
    }
    for (auto& [id, connection] : connections_) close_sockets(connection);
    std::fprintf(stderr,
                 "encship_link_relay: %llu connections, %llu bytes to the server, %llu back; "
                 "pieces written after their time by %.3f ms on average, at most %.3f ms "
                 "(%llu more waited for their receiver)\n",
                 static_cast<unsigned long long>(next_id_ - kFirstConnection),
                 static_cast<unsigned long long>(up_.bytes),
                 static_cast<unsigned long long>(down_.bytes),
                 late_.pieces ? static_cast<double>(late_.total) / late_.pieces / kMilli : 0.0,
                 static_cast<double>(late_.most) / kMilli,
                 static_cast<unsigned long long>(late_.held_by_receiver));
    return 0;
  }

 private:
  void watch(int fd, std::uint64_t tag, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }

  void handle(const epoll_event& event) {
    switch (event.data.u64) {
      case kListener: accept_all(); return;
      case kTimer: {
        std::uint64_t expirations = 0;
        [[maybe_unused]] auto ignored = read(timer_, &expirations, sizeof expirations);
        return;
      }
      case kSignals: stopping_ = true; return;
    }
    auto found = connections_.find(event.data.u64 / 2);
    if (found == connections_.end()) return;
    Connection& connection = found->second;
    bool server = event.data.u64 % 2 == 1;
    // Edge-triggered: what the socket can do now is remembered until a
    // read or write finds otherwise.
    bool in = event.events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP);
    bool out = event.events & (EPOLLOUT | EPOLLHUP | EPOLLERR);
    if (server && connection.connect_started && !connection.connected && out) {
      finish_connect(connection);
    }
    Flow& reading = server ? connection.down : connection.up;
    Flow& writing = server ? connection.up : connection.down;
    if (in) reading.from_readable = true;
    if (out) writing.to_writable = true;
  }

  void accept_all() {
    for (;;) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          std::perror("encship_link_relay: accept");
        }
        if (errno == EINTR) continue;
        return;
      }
      set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
      std::uint64_t id = next_id_++;
      Connection& connection = connections_[id];
      connection.client = fd;
      connection.opened = now();
      watch(fd, tag_of(id, false), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET);
    }
  }

  void start_connect(std::uint64_t id, Connection& connection) {
    connection.connect_started = true;
    int fd = socket(server_->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      std::perror("encship_link_relay: socket");
      return;
    }
    set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    limit_receive_buffer(fd, shape_);
    connection.server = fd;
    if (connect(fd, server_->ai_addr, server_->ai_addrlen) != 0 && errno != EINPROGRESS) {
      std::perror("encship_link_relay: connect");
      failed_.push_back(id);
      return;
    }
    watch(fd, tag_of(id, true), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET);
  }

  void finish_connect(Connection& connection) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(connection.server, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      std::fprintf(stderr, "encship_link_relay: connect: %s\n", std::strerror(error));
      connection.up.ended = connection.down.ended = true;
      connection.up.shut = connection.down.shut = true;  // closed in serve_all
      return;
    }
    connection.connected = true;
    connection.up.from = connection.client;
    connection.up.to = connection.server;
    connection.down.from = connection.server;
    connection.down.to = connection.client;
  }

  bool queue_has_room(const Direction& direction, Nanos at) const {
    return direction.busy_until - at < shape_.queue_limit;
  }

  bool window_has_room(const Flow& flow) const { return !flow.ended && flow.held < shape_.window; }

  // Reads once from the flow's source, when the connection's window has
  // room; false when nothing was taken.
  bool read_once(Connection& connection, Flow& flow, Direction& direction) {
    Nanos at = now();
    if (!flow.from_readable || !window_has_room(flow)) return false;
    std::size_t room = shape_.window - flow.held;
    if (shape_.bytes_per_second > 0) {
      // Up to the queue's limit, and at least one piece.
      Nanos left = shape_.queue_limit - std::max<Nanos>(0, direction.busy_until - at);
      auto fits = static_cast<std::size_t>(std::max<double>(0, static_cast<double>(left)) *
                                           shape_.bytes_per_second / 1e9);
      room = std::min(room, std::max(shape_.piece, fits));
    }
    buffer_.resize(std::min<std::size_t>(room, 256 << 10));
    ssize_t got = read(flow.from, buffer_.data(), buffer_.size());
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        flow.from_readable = false;
        return false;
      }
      if (errno == EINTR) return true;
      drop(connection);
      return false;
    }
    if (got == 0) {
      flow.ended = true;
      flow.from_readable = false;
      flow.end_due =
          std::max(at + shape_.half_rtt, flow.pieces.empty() ? 0 : flow.pieces.back().due);
      return false;
    }
    // A sender whose Nagle holds a small segment back waits for the ACK of
    // what it sent, and the relay's kernel may delay that ACK by up to
    // 40 ms: a cost of the relay, not of the link. (A real link's ACK comes
    // a round trip later; the relay does not model that.) Linux forgets
    // the setting, so it is given after every read.
    set_int_option(flow.from, IPPROTO_TCP, TCP_QUICKACK, 1);
    direction.bytes += static_cast<std::uint64_t>(got);
    for (std::size_t at_byte = 0; at_byte < static_cast<std::size_t>(got);
         at_byte += shape_.piece) {
      std::size_t size = std::min(shape_.piece, static_cast<std::size_t>(got) - at_byte);
      direction.busy_until = std::max(direction.busy_until, at) + shape_.time_on_wire(size);
      flow.pieces.push_back(
          Piece{direction.busy_until + shape_.half_rtt,
                std::vector<char>(buffer_.begin() + at_byte, buffer_.begin() + at_byte + size)});
      flow.held += size;
    }
    return true;
  }

  // Writes the pieces that are due, and shuts the destination down after
  // the last one once the source has ended; false when nothing was done.
  bool write_due(Connection& connection, Flow& flow) {
    Nanos at = now();
    bool done = false;
    while (flow.to_writable && !flow.pieces.empty() && flow.pieces.front().due <= at) {
      iovec parts[64];
      int count = 0;
      for (auto piece = flow.pieces.begin();
           piece != flow.pieces.end() && piece->due <= at && count < 64; ++piece, ++count) {
        std::size_t skip = count == 0 ? flow.written : 0;
        parts[count].iov_base = piece->bytes.data() + skip;
        parts[count].iov_len = piece->bytes.size() - skip;
      }
      ssize_t sent = writev(flow.to, parts, count);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          flow.to_writable = false;
          flow.receiver_full = true;
          return done;
        }
        if (errno == EINTR) continue;
        drop(connection);
        return true;
      }
      consume(flow, static_cast<std::size_t>(sent), at);
      done = true;
    }
    if (flow.to_writable && (flow.pieces.empty() || flow.pieces.front().due > at)) {
      flow.receiver_full = false;
    }
    if (flow.ended && !flow.shut && flow.pieces.empty() && flow.end_due <= at) {
      shutdown(flow.to, SHUT_WR);
      flow.shut = true;
      done = true;
    }
    return done;
  }

  void consume(Flow& flow, std::size_t sent, Nanos at) {
    flow.held -= sent;
    while (sent > 0) {
      std::size_t left = flow.pieces.front().bytes.size() - flow.written;
      if (sent < left) {
        flow.written += sent;
        return;
      }
      sent -= left;
      if (flow.receiver_full) {
        ++late_.held_by_receiver;
      } else {
        late_.add(at - flow.pieces.front().due);
      }
      flow.written = 0;
      flow.pieces.pop_front();
    }
  }

  void drop(Connection& connection) {
    connection.up.ended = connection.down.ended = true;
    connection.up.shut = connection.down.shut = true;
    connection.up.pieces.clear();
    connection.down.pieces.clear();
  }

  void serve_all() {
    Nanos at = now();
    for (auto& [id, connection] : connections_) {
      if (!connection.connect_started && at >= connection.opened + shape_.half_rtt) {
        start_connect(id, connection);
      }
    }
    // Rounds of one read per flow, so that connections share the link:
    // when a direction's queue has room at a round's start, every flow of
    // it may add a piece. Until nothing more can be done, since a write
    // makes room for a read.
    bool any = true;
    while (any) {
      any = false;
      at = now();
      bool up_open = queue_has_room(up_, at);
      bool down_open = queue_has_room(down_, at);
      for (auto& [id, connection] : connections_) {
        if (!connection.connected) continue;
        if (up_open && at >= connection.opened + 2 * shape_.half_rtt) {
          any |= read_once(connection, connection.up, up_);
        }
        if (down_open) any |= read_once(connection, connection.down, down_);
        any |= write_due(connection, connection.up);
        any |= write_due(connection, connection.down);
      }
    }
    for (std::uint64_t id : failed_) drop(connections_[id]);
    failed_.clear();
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second.up.shut && it->second.down.shut) {
        close_sockets(it->second);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void close_sockets(Connection& connection) {
    if (connection.client >= 0) close(connection.client);
    if (connection.server >= 0) close(connection.server);
  }

  // The earliest moment something may be done without a socket's word: a
  // piece due, an end due, a connect due, a source that may be read again
  // (the handshake's round trip over, or room in the link's queue). Each
  // is in the future, as serve_all did all it could, unless time has
  // passed since: then the timer fires at once.
  Nanos next_wake() const {
    Nanos wake = kNever;
    auto flow_wake = [&](const Flow& flow, const Direction& direction, Nanos start) {
      if (flow.to_writable && !flow.pieces.empty()) wake = std::min(wake, flow.pieces.front().due);
      if (flow.ended && !flow.shut && flow.pieces.empty()) wake = std::min(wake, flow.end_due);
      if (flow.from_readable && window_has_room(flow)) {
        wake = std::min(wake, std::max(start, direction.busy_until - shape_.queue_limit));
      }
    };
    for (const auto& [id, connection] : connections_) {
      if (!connection.connect_started) {
        wake = std::min(wake, connection.opened + shape_.half_rtt);
      } else if (connection.connected) {
        flow_wake(connection.up, up_, connection.opened + 2 * shape_.half_rtt);
        flow_wake(connection.down, down_, 0);
      }
    }
    return wake;
  }

  void arm_timer(Nanos wake) {
    itimerspec spec{};
    if (wake != kNever) {
      wake = std::max<Nanos>(wake, 1);  // 0 would disarm it
      spec.it_value.tv_sec = wake / 1'000'000'000;
      spec.it_value.tv_nsec = wake % 1'000'000'000;
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  Shape shape_;
  addrinfo* server_;
  int epoll_ = -1;
  int timer_ = -1;
  int signals_ = -1;
  int listener_ = -1;
  bool stopping_ = false;
  std::uint64_t next_id_ = kFirstConnection;
  std::map<std::uint64_t, Connection> connections_;
  std::vector<std::uint64_t> failed_;
  Direction up_;
  Direction down_;
  Lateness late_;
  std::vector<char> buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: encship_link_relay --listen PORT --to HOST:PORT [--rtt MS] "
                 "[--rate MBIT]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  ask_for_short_slices();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* server = nullptr;
  if (int error = getaddrinfo(options->to_host.c_str(), options->to_port.c_str(), &hints, &server);
      error != 0) {
    std::fprintf(stderr, "encship_link_relay: %s: %s\n", options->to_host.c_str(),
                 gai_strerror(error));
    return 2;
  }
  Shape shape = shape_of(*options);
  int listener = listen_on_loopback(options->listen_port, shape);
  if (listener < 0) {
    std::perror("encship_link_relay: listen");
    return 1;
  }
  std::printf("%d\n", bound_port(listener));
  std::fflush(stdout);
  int status = Relay(shape, server).run(listener);
  close(listener);
  freeaddrinfo(server);
  return status;
}
