#include "remote/channel.h"

#include <utility>

#include "platform/stop.h"

namespace encship {

// A wait on the channel: a WaitClock, known to the channel while it lasts,
// so that its writes can tell it about the socket.
struct SshChannel::ClockWait final : Wait {
  ClockWait(SshChannel& channel, const Waiting& waiting)
      : channel(channel), outer(channel.wait_), clock(channel.session_, waiting) {
    channel.wait_ = this;
  }
  ClockWait(const ClockWait&) = delete;
  ClockWait& operator=(const ClockWait&) = delete;
  ~ClockWait() override { channel.wait_ = outer; }

  void progressed() override {
    clock.progressed();
    socket_full = false;
  }

  Result<void> idle(std::chrono::milliseconds at_most) override {
    auto waited = clock.idle(at_most, socket_full);
    socket_full = false;
    return waited;
  }

  SshChannel& channel;
  ClockWait* outer;  // the wait this one is nested in
  WaitClock clock;
  // A write of this round waits for room in the socket, not for the
  // server's window: the wait watches the socket for room too.
  bool socket_full = false;
};

SshChannel::~SshChannel() {
  if (session_.watch().gave_up || platform::stop_taken()) return;
  (void)keep_calling(session_, {"the channel to close"},
                     [&] { return libssh2_channel_free(channel_); });
}

Result<Moved> SshChannel::read(int stream, std::span<char> room) {
  ssize_t got = libssh2_channel_read_ex(channel_, stream, room.data(), room.size());
  if (got >= 0) return Moved{static_cast<std::size_t>(got)};
  if (got == LIBSSH2_ERROR_EAGAIN) return Moved{0, true};
  return std::unexpected(run_error(ErrorKind::Other, session_error_or_unlisted(session_.handle())));
}

Result<Moved> SshChannel::write(std::string_view bytes) {
  ssize_t taken = libssh2_channel_write_ex(channel_, 0, bytes.data(), bytes.size());
  if (taken > 0) return Moved{static_cast<std::size_t>(taken)};
  if (taken == 0) {
    return std::unexpected(RunError::wrapped(ErrorKind::WriteZero, "failed to write whole buffer"));
  }
  if (taken != LIBSSH2_ERROR_EAGAIN) {
    return std::unexpected(
        run_error(ErrorKind::Other, session_error_or_unlisted(session_.handle())));
  }
  // Part of a packet still waits to be sent: bytes of the wait's own.
  if (wait_ != nullptr &&
      (libssh2_session_block_directions(session_.handle()) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) {
    wait_->clock.own_bytes_sent();
    wait_->socket_full = true;
  }
  return Moved{0, true};
}

bool SshChannel::eof() { return libssh2_channel_eof(channel_) == 1; }

std::unique_ptr<Wait> SshChannel::wait_for(const Waiting& waiting) {
  return std::make_unique<ClockWait>(*this, waiting);
}

Result<int> SshChannel::start(std::string_view request, std::string_view message,
                              const Waiting& waiting) {
  return keep_calling(session_, waiting, [&] {
    return libssh2_channel_process_startup(channel_, request.data(),
                                           static_cast<unsigned>(request.size()), message.data(),
                                           static_cast<unsigned>(message.size()));
  });
}

Result<LIBSSH2_CHANNEL*> open_session_channel(SshSession& session) {
  LIBSSH2_SESSION* handle = session.handle();
  auto opened = keep_calling(session, {"the server to open a channel"}, [&] {
    return libssh2_channel_open_ex(handle, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                   LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
  });
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (*opened == nullptr) return std::unexpected(run_error(session_error_or_unlisted(handle)));
  return *opened;
}

}  // namespace encship
