/*
 * Closes the handle through Winsock once; later calls do nothing.
 */
#include <winsock2.h>

#include "platform/socket.h"

namespace encship::platform {

void Socket::close() {
  if (open_) {
    ::closesocket(static_cast<SOCKET>(handle_));
    open_ = false;
  }
}

}  // namespace encship::platform
