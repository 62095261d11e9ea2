#include <winsock2.h>

#include "platform/socket.h"

namespace encship::platform {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

void Socket::close() {
  if (open_) {
    ::closesocket(static_cast<SOCKET>(handle_));
    open_ = false;
  }
}

}  // namespace encship::platform
