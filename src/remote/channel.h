// Ownership of one libssh2 channel.
#pragma once

#include <libssh2.h>

namespace encship {

// Frees the channel when the step that opened it returns, on every path;
// libssh2 closes a channel that is still open before freeing it.
class ChannelOwner {
 public:
  explicit ChannelOwner(LIBSSH2_CHANNEL* channel) : channel_(channel) {}
  ChannelOwner(const ChannelOwner&) = delete;
  ChannelOwner& operator=(const ChannelOwner&) = delete;
  ~ChannelOwner() { libssh2_channel_free(channel_); }

  LIBSSH2_CHANNEL* get() const { return channel_; }

 private:
  LIBSSH2_CHANNEL* channel_;
};

}  // namespace encship
