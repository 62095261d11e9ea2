#include "remote/command.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/step_log.h"
#include "log/logger.h"
#include "remote/channel.h"
#include "remote/wait.h"

namespace encship {

namespace {

// Output is read up to this many bytes at a time, so that a command that
// prints much costs few calls.
constexpr std::size_t kReadSize = 256 * 1024;

struct Output {
  CappedText out{kOutputKeptPerStream};
  CappedText err{kOutputKeptPerStream};
  bool utf8 = true;
};

// The server is asked for a sign of life this often while the command
// runs without printing: a quarter of the silence limit (15 seconds), but
// not below the 2 seconds that libssh2 counts in.
unsigned keepalive_seconds() {
  const auto quarter = std::chrono::duration_cast<std::chrono::seconds>(server_silence_limit() / 4);
  return static_cast<unsigned>(std::max<std::chrono::seconds::rep>(quarter.count(), 2));
}

// Reads standard output and standard error to their ends. Both are read
// as they come: the server's window is shared by the two streams, so
// waiting for the end of one while the other is held back unread would
// stall a command that fills the window with the other. A command may
// print nothing for hours; keepalives tell a live server from a dead one.
Result<Output> read_outputs(SshSession& session, LIBSSH2_CHANNEL* channel) {
  LIBSSH2_SESSION* handle = session.handle();
  const Waiting waiting{"the output of the command"};
  libssh2_keepalive_config(handle, 1, keepalive_seconds());
  Output output;
  std::array<CappedText*, 2> streams{&output.out, &output.err};
  std::array<Utf8Check, 2> checks;
  std::array<bool, 2> ended{false, false};
  std::vector<char> buffer(kReadSize);
  auto started = std::chrono::steady_clock::now();

  while (!ended[0] || !ended[1]) {
    const auto heard_before = session.watch().last_received;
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
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        streams[stream]->append(piece);
        checks[stream].feed(piece);
        progress = true;
      } else if (got == 0) {
        ended[stream] = true;
        progress = true;
      } else if (got != LIBSSH2_ERROR_EAGAIN) {
        return std::unexpected(
            run_error(ErrorKind::Other, session_error_or_unlisted(handle)));
      }
    }
    if (progress || (ended[0] && ended[1])) {
      started = std::chrono::steady_clock::now();
      continue;
    }
    // Reading one stream can bring in the other's data, which the socket
    // then no longer shows: read again before waiting.
    if (session.watch().last_received != heard_before) continue;

    // Only between packets: libssh2 cannot start one while another is
    // half sent.
    int next_keepalive = 0;
    if ((libssh2_session_block_directions(handle) & LIBSSH2_SESSION_BLOCK_OUTBOUND) == 0) {
      (void)libssh2_keepalive_send(handle, &next_keepalive);
    }
    const auto at_most = std::chrono::seconds(std::max(next_keepalive, 1));
    if (auto waited = wait_for_server(session, waiting, started, at_most); !waited) {
      return std::unexpected(std::move(waited.error()));
    }
  }
  output.utf8 = checks[0].valid_at_end() && checks[1].valid_at_end();
  return output;
}

// What OpenSSH says instead of running a command for an account that is
// given SFTP alone (ForceCommand internal-sftp).
constexpr std::string_view kSftpOnlyText = "This service allows sftp connections only.";

bool refused_as_sftp_only(std::string_view out, std::string_view err) {
  // It comes on standard output for a command, on standard error for scp.
  std::string_view said = out.empty() ? err : err.empty() ? out : std::string_view();
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.remove_suffix(1);
  return said == kSftpOnlyText;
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
  auto opened = open_session_channel(session);
  if (!opened) return std::unexpected(std::move(opened.error()));
  ChannelOwner channel(session, *opened);

  auto started = keep_calling(session, {"the server to start the command"}, [&] {
    return libssh2_channel_process_startup(channel.get(), "exec", 4, command.data(),
                                           static_cast<unsigned>(command.size()));
  });
  if (!started) return std::unexpected(std::move(started.error()));
  if (*started != 0) return std::unexpected(run_error(session_error(handle)));

  auto output = read_outputs(session, channel.get());
  if (!output) return std::unexpected(std::move(output.error()));
  if (!output->utf8) {
    return std::unexpected(
        RunError::wrapped(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  const std::string out = log_safe(output->out.kept());
  const std::string err = log_safe(output->err.kept());
  const bool cut = output->out.left_out() != 0 || output->err.left_out() != 0;
  auto log_left_out = [&](log::Level level) {
    if (!cut) return;
    log::line(level,
              "Left out of the output above: {} bytes of standard output and {} bytes of "
              "standard error",
              output->out.left_out(), output->err.left_out());
  };
  log::debug("Remote command output: `{}` and `{}`", out, err);
  log_left_out(log::Level::Debug);

  auto closed = keep_calling(session, {"the end of the command channel"},
                             [&] { return libssh2_channel_wait_closed(channel.get()); });
  if (!closed) return std::unexpected(std::move(closed.error()));
  if (*closed != 0) return std::unexpected(run_error(session_error(handle)));
  const int status = libssh2_channel_get_exit_status(channel.get());
  if (status != 0 && refused_as_sftp_only(output->out.kept(), output->err.kept())) {
    return std::unexpected(RunError::message(
        fmt::format("The server runs no commands for this account, only SFTP: `{}`", kSftpOnlyText)));
  }
  if (status != 0) {
    log::warn("Remote command exited with status {} and printed `{}` and `{}`", status, out, err);
    log_left_out(log::Level::Warn);
  }
  if (auto signal = exit_signal(handle, channel.get())) {
    log::warn("Remote command was killed by signal {} and printed `{}` and `{}`",
              log_safe(*signal), out, err);
    log_left_out(log::Level::Warn);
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
