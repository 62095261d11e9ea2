/*
 * Closes the descriptor once; the cleared flag turns repeated calls into no-ops.
 */
#include <unistd.h>

#include "platform/socket.h"

namespace encship::platform {

void Socket::close() {
  if (open_) {
    ::close(handle_);
    open_ = false;
  }
}

}  // namespace encship::platform
