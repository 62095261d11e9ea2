// A connected stream socket.
#pragma once

namespace encship::platform {

#ifdef _WIN32
using NativeSocket = unsigned long long;  // SOCKET
#else
using NativeSocket = int;
#endif

// Owns the socket and closes it when it goes out of scope.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket handle) : handle_(handle), open_(true) {}
  Socket(Socket&& other) noexcept : handle_(other.handle_), open_(other.open_) {
    other.open_ = false;
  }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool is_open() const { return open_; }
  NativeSocket native() const { return handle_; }
  void close();

 private:
  NativeSocket handle_{};
  bool open_ = false;
};

}  // namespace encship::platform
