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

namespace encship {

namespace {

// Output is read up to this many bytes at a time, so that a command that
// prints much costs few calls.
constexpr std::size_t kReadSize = 256 * 1024;

// The start of each stream as it came: enough to recognise the one refusal
// that is told by its words.
constexpr std::size_t kStartKept = 256;

struct Output {
  LoggedText out{kOutputKeptPerStream};
  LoggedText err{kOutputKeptPerStream};
  CappedText out_start{kStartKept};
  CappedText err_start{kStartKept};
  bool utf8 = true;
};

using Clock = std::chrono::steady_clock;

// How often the server is asked whether it still serves the command while
// the command prints nothing: a quarter of the limit (15 seconds).
std::chrono::milliseconds keepalive_interval(std::chrono::milliseconds silence_limit) {
  return std::max<std::chrono::milliseconds>(silence_limit / 4, std::chrono::milliseconds(250));
}

// Asks the server now and then about the command's channel: an "env"
// request on it, which the server answers (OpenSSH refuses it once the
// command runs, and it changes nothing). An answer shows that the server
// still serves the command, which may print nothing for hours; the
// session's own keepalives could not be told from the keepalives and other
// messages that a server sends unasked, which show nothing of the kind.
class ChannelKeepalive {
 public:
  explicit ChannelKeepalive(std::chrono::milliseconds silence_limit)
      : interval_(keepalive_interval(silence_limit)), due_(Clock::now() + interval_) {}

  // Sends the request when it is due, or goes on with the one under way;
  // whether the server has answered it.
  Result<bool> answered(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
    if (!asked_) {
      // Only between packets: libssh2 cannot start one while another is
      // half sent.
      if (Clock::now() < due_ || blocked_out(session)) return false;
      asked_ = true;
    }
    static constexpr std::string_view kName = "ENCSHIP_KEEPALIVE";
    const int result = libssh2_channel_setenv_ex(channel, kName.data(),
                                                 static_cast<unsigned>(kName.size()), "1", 1);
    sending_ = result == LIBSSH2_ERROR_EAGAIN && blocked_out(session);
    if (result == LIBSSH2_ERROR_EAGAIN) return false;
    asked_ = false;
    due_ = Clock::now() + interval_;
    if (result == 0 || result == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED) return true;
    // libssh2's own limit on the answer ran out: no answer, as if none came.
    if (result == LIBSSH2_ERROR_TIMEOUT) return false;
    return std::unexpected(run_error(ErrorKind::Other, session_error_or_unlisted(session)));
  }

  // Its request is half sent: nothing else may be sent before the rest.
  bool sending() const { return sending_; }

  // How long until the next request is due (at least a millisecond).
  std::chrono::milliseconds until_due() const {
    if (asked_) return std::chrono::milliseconds::max();
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(due_ - Clock::now()),
                    std::chrono::milliseconds(1));
  }

  // The command printed something: the next request can wait.
  void postpone() {
    if (!asked_) due_ = Clock::now() + interval_;
  }

 private:
  static bool blocked_out(LIBSSH2_SESSION* session) {
    return (libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  }

  std::chrono::milliseconds interval_;
  Clock::time_point due_;
  bool asked_ = false;
  bool sending_ = false;
};

// Reads standard output and standard error to their ends. Both are read
// as they come: the server's window is shared by the two streams, so
// waiting for the end of one while the other is held back unread would
// stall a command that fills the window with the other. Progress is output
// of either stream, the end, or the server's answer to a keepalive.
Result<Output> read_outputs(SshChannel& channel) {
  LIBSSH2_SESSION* handle = channel.session().handle();
  auto wait = channel.wait_for({"the output of the command"});
  ChannelKeepalive keepalive(channel.session().options.silence_limit);
  Output output;
  std::array<LoggedText*, 2> streams{&output.out, &output.err};
  std::array<CappedText*, 2> starts{&output.out_start, &output.err_start};
  std::array<Utf8Check, 2> checks;
  std::array<bool, 2> ended{false, false};
  std::vector<char> buffer(kReadSize);

  while (!ended[0] || !ended[1]) {
    bool progress = false;
    for (int stream = 0; stream < 2 && !keepalive.sending(); ++stream) {
      if (ended[stream]) continue;
      // The end of the channel with nothing of either stream still waiting.
      if (channel.eof()) {
        ended = {true, true};
        break;
      }
      auto got = channel.read(stream, buffer);
      if (!got) return std::unexpected(std::move(got.error()));
      if (got->bytes > 0) {
        const std::string_view piece(buffer.data(), got->bytes);
        streams[stream]->append(piece);
        starts[stream]->append(piece);
        checks[stream].feed(piece);
        progress = true;
      } else if (!got->blocked) {
        ended[stream] = true;
        progress = true;
      }
    }
    if (progress || (ended[0] && ended[1])) {
      wait->progressed();
      keepalive.postpone();
      continue;
    }
    auto answered = keepalive.answered(handle, channel.handle());
    if (!answered) return std::unexpected(std::move(answered.error()));
    if (*answered) {
      wait->progressed();
      continue;
    }
    // Reading one stream can bring in the other's data, which the socket
    // then no longer shows: idle() goes on at once then.
    if (auto waited = wait->idle(keepalive.until_due()); !waited) {
      return std::unexpected(std::move(waited.error()));
    }
  }
  output.out.finish();
  output.err.finish();
  output.utf8 = checks[0].valid_at_end() && checks[1].valid_at_end();
  return output;
}

// What OpenSSH says instead of running a command for an account that is
// given SFTP alone (ForceCommand internal-sftp).
constexpr std::string_view kSftpOnlyText = "This service allows sftp connections only.";

bool refused_as_sftp_only(const CappedText& out, const CappedText& err) {
  if (out.left_out() != 0 || err.left_out() != 0) return false;
  // It comes on standard output for a command, on standard error for scp.
  std::string_view said = out.kept().empty()   ? err.kept()
                          : err.kept().empty() ? out.kept()
                                               : std::string_view();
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
  SshChannel channel(session, *opened);

  auto started = channel.start("exec", command, {"the server to start the command"});
  if (!started) return std::unexpected(std::move(started.error()));
  if (*started != 0) return std::unexpected(run_error(session_error(handle)));

  auto output = read_outputs(channel);
  if (!output) return std::unexpected(std::move(output.error()));
  if (!output->utf8) {
    return std::unexpected(
        RunError::wrapped(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  const std::string_view out = output->out.shown();
  const std::string_view err = output->err.shown();
  const bool cut = output->out.left_out() != 0 || output->err.left_out() != 0;
  auto log_left_out = [&](log::Level level) {
    if (!cut) return;
    log::line(level,
              "Left out of the output above: {} bytes of standard output and {} bytes of "
              "standard error",
              output->out.left_out(), output->err.left_out());
  };
  // The outputs go into the lines as they are, not copied: each may be
  // large.
  log::line_of_parts(log::Level::Debug, {"Remote command output: `", out, "` and `", err, "`"});
  log_left_out(log::Level::Debug);

  auto closed = keep_calling(session, {"the end of the command channel"},
                             [&] { return libssh2_channel_wait_closed(channel.handle()); });
  if (!closed) return std::unexpected(std::move(closed.error()));
  if (*closed != 0) return std::unexpected(run_error(session_error(handle)));
  const int status = libssh2_channel_get_exit_status(channel.handle());
  if (status != 0 && refused_as_sftp_only(output->out_start, output->err_start)) {
    return std::unexpected(RunError::message(fmt::format(
        "The server runs no commands for this account, only SFTP: `{}`", kSftpOnlyText)));
  }
  if (status != 0) {
    const std::string said =
        fmt::format("Remote command exited with status {} and printed `", status);
    log::line_of_parts(log::Level::Warn, {said, out, "` and `", err, "`"});
    log_left_out(log::Level::Warn);
  }
  if (auto signal = exit_signal(handle, channel.handle())) {
    const std::string said =
        fmt::format("Remote command was killed by signal {} and printed `", log_safe(*signal));
    log::line_of_parts(log::Level::Warn, {said, out, "` and `", err, "`"});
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
