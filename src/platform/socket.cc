/*
 * Closes the socket held so far before taking over the other's, which ends up not open.
 */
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

}  // namespace encship::platform
