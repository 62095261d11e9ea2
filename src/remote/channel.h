// Ownership of one libssh2 channel.
#pragma once

#include <libssh2.h>

#include "platform/stop.h"
#include "remote/session.h"
#include "remote/wait.h"

namespace encship {

// Frees the channel when the step that opened it returns, on every path;
// libssh2 closes a channel that is still open before freeing it, which
// waits for the server as any other call does. Once a wait on the server
// has run out, or the run has been asked to stop, nothing waits for that
// any more: the channel goes with the session.
class ChannelOwner {
 public:
  ChannelOwner(SshSession& session, LIBSSH2_CHANNEL* channel)
      : session_(session), channel_(channel) {}
  ChannelOwner(const ChannelOwner&) = delete;
  ChannelOwner& operator=(const ChannelOwner&) = delete;
  ~ChannelOwner() {
    if (session_.watch().gave_up || platform::stop_taken()) return;
    (void)keep_calling(session_, {"the channel to close"},
                       [&] { return libssh2_channel_free(channel_); });
  }

  LIBSSH2_CHANNEL* get() const { return channel_; }

 private:
  SshSession& session_;
  LIBSSH2_CHANNEL* channel_;
};

}  // namespace encship
