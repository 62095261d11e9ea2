#include "remote/command.h"

#include <array>
#include <vector>

#include "log/logger.h"
#include "main/step_log.h"
#include "platform/net.h"
#include "remote/channel.h"

namespace encship {

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;   // no overlong forms
      if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return false;
    }
    i += length;
  }
  return true;
}

namespace {

struct Output {
  std::string out;
  std::string err;
};

// Blocking mode off for as long as the object lives.
class NonBlocking {
 public:
  explicit NonBlocking(LIBSSH2_SESSION* session) : session_(session) {
    libssh2_session_set_blocking(session_, 0);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;
  ~NonBlocking() { libssh2_session_set_blocking(session_, 1); }

 private:
  LIBSSH2_SESSION* session_;
};

// Reads standard output and standard error to their ends. Both are read
// as they come: the server's window is shared by the two streams, so
// waiting for the end of one while the other is held back unread would
// stall a command that fills the window with the other.
Result<Output> read_outputs(SshSession& session, LIBSSH2_CHANNEL* channel) {
  LIBSSH2_SESSION* handle = session.handle();
  NonBlocking non_blocking(handle);
  std::array<std::string, 2> streams;
  std::array<bool, 2> ended{false, false};
  std::vector<char> buffer(256 * 1024);

  while (!ended[0] || !ended[1]) {
    bool progress = false;
    for (int stream = 0; stream < 2; ++stream) {
      if (ended[stream]) continue;
      // The end of the channel with nothing of either stream still waiting.
      if (libssh2_channel_eof(channel) == 1) {
        ended = {true, true};
        break;
      }
      ssize_t got = libssh2_channel_read_ex(channel, stream, buffer.data(), buffer.size());
      if (got > 0) {
        streams[stream].append(buffer.data(), static_cast<std::size_t>(got));
        progress = true;
      } else if (got == 0) {
        ended[stream] = true;
        progress = true;
      } else if (got != LIBSSH2_ERROR_EAGAIN) {
        return std::unexpected(
            RunError::wrapped(ErrorKind::Other, session_error_or_unlisted(handle)));
      }
    }
    if (progress || (ended[0] && ended[1])) continue;

    const int directions = libssh2_session_block_directions(handle);
    const bool outbound = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    const bool inbound = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 || !outbound;
    if (auto waited = platform::wait_socket(*session.socket, inbound, outbound); !waited) {
      return std::unexpected(RunError::system(waited.error()));
    }
  }
  return Output{std::move(streams[0]), std::move(streams[1])};
}

// The signal that ended the command, as the server named it, if any.
std::optional<std::string> exit_signal(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
  char* name = nullptr;
  std::size_t length = 0;
  libssh2_channel_get_exit_signal(channel, &name, &length, nullptr, nullptr, nullptr, nullptr);
  if (name == nullptr) return std::nullopt;
  std::string text(name, length);
  libssh2_free(session, name);
  return text;
}

Result<void> execute(SshSession& session, const std::string& command) {
  LIBSSH2_SESSION* handle = session.handle();
  LIBSSH2_CHANNEL* opened =
      libssh2_channel_open_ex(handle, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                              LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
  if (opened == nullptr) return std::unexpected(RunError::ssh(session_error_or_unlisted(handle)));
  ChannelOwner channel(opened);

  if (libssh2_channel_process_startup(channel.get(), "exec", 4, command.data(),
                                      static_cast<unsigned>(command.size())) != 0) {
    return std::unexpected(RunError::ssh(session_error(handle)));
  }

  auto output = read_outputs(session, channel.get());
  if (!output) return std::unexpected(std::move(output.error()));
  if (!is_utf8(output->out) || !is_utf8(output->err)) {
    return std::unexpected(
        RunError::wrapped(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  log::debug("Remote command output: `{}` and `{}`", output->out, output->err);

  if (libssh2_channel_wait_closed(channel.get()) != 0) {
    return std::unexpected(RunError::ssh(session_error(handle)));
  }
  const int status = libssh2_channel_get_exit_status(channel.get());
  if (status != 0) {
    log::warn("Remote command exited with status {} and printed `{}` and `{}`", status,
              output->out, output->err);
  }
  if (auto signal = exit_signal(handle, channel.get())) {
    log::warn("Remote command was killed by signal {} and printed `{}` and `{}`", *signal,
              output->out, output->err);
  }
  return {};
}

}  // namespace

Result<void> run_command(SshSession& session, const std::string& command) {
  auto result = execute(session, command);
  log_step_outcome("run_command", result);
  return result;
}

}  // namespace encship
