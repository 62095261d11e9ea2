#include "remote/upload.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "core/step_log.h"
#include "log/logger.h"
#include "platform/file.h"
#include "remote/local_file.h"
#include "remote/server_text.h"
#include "remote/wait.h"

namespace encship {

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

namespace {

constexpr std::string_view file_mode = "0644";

// Bytes of tmp are read and sent this many at a time: small enough to stay
// in the cache, large enough that libssh2 fills whole packets.
constexpr std::size_t kChunkSize = 256 * 1024;

// The most of a refusal, or of the sink's standard error, that is kept: its
// start and its end, where the reason stands after a path that may be long.
constexpr std::size_t kServerMessageLimit = 4096;

// A refusal is one line; no sink writes one longer than this, so reading
// stops here even without its end.
constexpr std::size_t kRefusalReadLimit = 1 << 20;

// Where a remote path goes: the sink's directory and the file's name in it.
struct RemotePath {
  std::string directory;
  std::string name;
};

Result<RemotePath> split_remote_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(run_error(SshError{-34, "path provided contains a 0 byte"}));
  }
  const std::size_t slash = path.rfind('/');
  RemotePath remote;
  if (slash == std::string::npos) {
    remote = {".", path};
  } else {
    remote = {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
  }
  // The name ends the header line, so it cannot hold a line end, and the
  // sink needs one to create.
  if (remote.name.empty()) {
    return std::unexpected(run_error(SshError{-34, "path provided has no file name"}));
  }
  if (remote.name.find('\n') != std::string::npos) {
    return std::unexpected(run_error(SshError{-34, "file name contains a line feed"}));
  }
  return remote;
}

std::string without_line_end(std::string text);

RunError no_acknowledgement(const ScpSink& sink) {
  // A sink that ended between files explains itself on standard error only.
  std::string text = without_line_end(sink.error_text.text());
  if (!text.empty()) return run_error(SshError{LIBSSH2_ERROR_SCP_PROTOCOL, text});
  return RunError::wrapped(ErrorKind::UnexpectedEof, "no acknowledgement from the server");
}

// Keeps the start and the end of what the sink writes on standard error;
// the rest is read and dropped so that it cannot hold up the channel.
Result<void> drain_errors(Uploads& uploads) {
  ScpSink& sink = *uploads.sink;
  char block[kServerMessageLimit];
  for (;;) {
    ssize_t got = libssh2_channel_read_ex(sink.channel->handle(), 1, block, sizeof block);
    if (got == LIBSSH2_ERROR_EAGAIN || got == 0) return {};
    if (got < 0) {
      return std::unexpected(
          run_error(ErrorKind::Other, session_error_or_unlisted(uploads.session.handle())));
    }
    sink.error_text.append(std::string_view(block, static_cast<std::size_t>(got)));
  }
}

// NotScp: the first word did not come from an SCP sink (see hear_sink).
enum class Answer { None, Ok, NotScp };

// Trailing line ends cut off.
std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The sink's answer: a zero byte, or 1 or 2 and a line saying why not
// (any other first byte is the first of that line). Read in blocks; only
// the answer comes, since the sink says nothing until it is asked. With
// `wait` false nothing is waited for: None when nothing has come yet.
// Progress is the answer's bytes; the sink's standard error is no answer.
// For the sink's `first_word`, a channel that ends before any answer, or
// a line that is no SCP message at all (a shell's, an SFTP-only
// service's), means that the server does not serve SCP here: NotScp, with
// the server's words in ScpSink::refusal.
Result<Answer> hear_sink(Uploads& uploads, const Waiting& waiting, bool wait,
                         bool first_word = false) {
  SshSession& session = uploads.session;
  LIBSSH2_CHANNEL* channel = uploads.sink->channel->handle();
  HeadAndTail message(kServerMessageLimit);
  std::size_t message_read = 0;
  bool refused = false;
  bool foreign = false;
  char block[kServerMessageLimit];
  std::optional<WaitClock> clock;
  if (wait) clock.emplace(session, waiting);
  for (;;) {
    // Standard error first: reading it may bring in the answer as well.
    if (auto drained = drain_errors(uploads); !drained)
      return std::unexpected(std::move(drained.error()));
    ssize_t got = 0;
    if (libssh2_channel_eof(channel) != 1)
      got = libssh2_channel_read_ex(channel, 0, block, sizeof block);
    if (got > 0) {
      if (clock) clock->progressed();
      std::string_view piece(block, static_cast<std::size_t>(got));
      if (!refused) {
        if (piece[0] == '\0') return Answer::Ok;
        refused = true;
        if (piece[0] == '\1' || piece[0] == '\2') {
          piece.remove_prefix(1);
        } else {
          foreign = true;
        }
      }
      const std::size_t end = piece.find('\n');
      message.append(piece.substr(0, end));
      message_read += piece.size();
      if (end != std::string_view::npos || message_read >= kRefusalReadLimit) break;
      continue;
    }
    if (got == 0) {
      if (refused) break;
      if (first_word) {
        if (auto drained = drain_errors(uploads); !drained)
          return std::unexpected(std::move(drained.error()));
        std::string text = without_line_end(uploads.sink->error_text.text());
        uploads.sink->refusal =
            text.empty() ? "the server closed the SCP channel without a word" : text;
        return Answer::NotScp;
      }
      return std::unexpected(no_acknowledgement(*uploads.sink));
    }
    if (got != LIBSSH2_ERROR_EAGAIN) {
      return std::unexpected(
          run_error(ErrorKind::Other, session_error_or_unlisted(session.handle())));
    }
    if (!wait && !refused) return Answer::None;
    // The rest of a refusal is waited for even when the caller would not.
    // The wait begins with another look: bytes may have come in meanwhile.
    if (!clock) {
      clock.emplace(session, waiting);
      continue;
    }
    if (auto waited = clock->idle(); !waited) return std::unexpected(std::move(waited.error()));
  }
  if (first_word && foreign) {
    uploads.sink->refusal = without_line_end(message.text());
    return Answer::NotScp;
  }
  return std::unexpected(run_error(SshError{LIBSSH2_ERROR_SCP_PROTOCOL, message.text()}));
}

Result<void> expect_ok(Uploads& uploads, const Waiting& waiting) {
  auto answer = hear_sink(uploads, waiting, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// Writes all the bytes on the sink's channel. While the server takes
// nothing, the sink may have given up (a failed write, a full disk, the
// process killed): what it said then ends the upload at once.
Result<void> write_all(Uploads& uploads, std::string_view bytes) {
  SshSession& session = uploads.session;
  LIBSSH2_CHANNEL* channel = uploads.sink->channel->handle();
  WaitClock clock(session, {"the server to take the data of the file"});
  while (!bytes.empty()) {
    ssize_t taken = libssh2_channel_write_ex(channel, 0, bytes.data(), bytes.size());
    if (taken > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(taken));
      clock.progressed();
      continue;
    }
    if (taken == 0) {
      return std::unexpected(
          RunError::wrapped(ErrorKind::WriteZero, "failed to write whole buffer"));
    }
    if (taken != LIBSSH2_ERROR_EAGAIN) {
      return std::unexpected(
          run_error(ErrorKind::Other, session_error_or_unlisted(session.handle())));
    }
    // Part of a packet of the file's data still waits to be sent.
    if ((libssh2_session_block_directions(session.handle()) & LIBSSH2_SESSION_BLOCK_OUTBOUND) !=
        0) {
      clock.own_bytes_sent();
    }
    auto early = hear_sink(uploads, {"the message of the server"}, false);
    if (!early) return std::unexpected(std::move(early.error()));
    // A window adjustment that came in meanwhile lets the write go on.
    if (auto waited = clock.idle(); !waited) return waited;
  }
  return {};
}

// Sends exactly the announced number of bytes.
Result<void> send_contents(Uploads& uploads, LocalFile& local) {
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  for (;;) {
    auto got = take_piece(local, std::span<char>(chunk.get(), kChunkSize));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return {};
    if (auto sent = write_all(uploads, std::string_view(chunk.get(), *got)); !sent) return sent;
  }
}

// Starts `scp -d -t DIR` on a new channel and waits for its first word.
// "--" and the quoting keep DIR one path, whatever it holds. Nothing of a
// file has been sent yet: when the server does not serve SCP for the
// account, the reason it gave comes back instead.
Result<std::optional<std::string>> open_sink(Uploads& uploads, const std::string& directory) {
  SshSession& session = uploads.session;
  LIBSSH2_SESSION* handle = session.handle();
  auto opened = open_session_channel(session);
  if (!opened) return std::unexpected(std::move(opened.error()));
  uploads.sink.emplace();
  uploads.sink->directory = directory;
  uploads.sink->channel.emplace(session, *opened);

  const std::string command = "scp -d -t -- " + shell_quoted(directory);
  auto started = keep_calling(session, {"the server to start scp"}, [&] {
    return libssh2_channel_process_startup(uploads.sink->channel->handle(), "exec", 4,
                                           command.data(), static_cast<unsigned>(command.size()));
  });
  if (!started) return std::unexpected(std::move(started.error()));
  if (*started == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED) {
    return std::optional<std::string>(session_error(handle).message);
  }
  if (*started != 0) return std::unexpected(run_error(session_error(handle)));
  auto answer = hear_sink(uploads, {"scp on the server to start"}, true, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (*answer == Answer::NotScp) return std::optional<std::string>(uploads.sink->refusal);
  return std::nullopt;
}

// The sink's end: its input ends, it exits, the channel closes. Only then
// is the last file's directory entry complete on the server.
Result<void> close_sink(Uploads& uploads) {
  if (!uploads.sink) return {};
  SshSession& session = uploads.session;
  LIBSSH2_CHANNEL* channel = uploads.sink->channel->handle();
  const Waiting waiting{"the end of the upload channel"};
  for (auto call :
       {libssh2_channel_send_eof, libssh2_channel_wait_eof, libssh2_channel_wait_closed}) {
    auto done = keep_calling(session, waiting, [&] { return call(channel); });
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done != 0) return std::unexpected(run_error(session_error_or_unlisted(session.handle())));
  }
  const int status = libssh2_channel_get_exit_status(channel);
  if (status != 0) {
    if (auto drained = drain_errors(uploads); !drained) return drained;
    std::string text = without_line_end(uploads.sink->error_text.text());
    if (text.empty()) text = fmt::format("scp on the server exited with status {}", status);
    return std::unexpected(run_error(SshError{LIBSSH2_ERROR_SCP_PROTOCOL, text}));
  }
  uploads.sink.reset();
  return {};
}

// By SCP; the server's reason instead when it does not serve SCP for the
// account, found before any byte of the file was sent.
Result<std::optional<std::string>> send_by_scp(Uploads& uploads, const File& file) {
  auto local = open_local_file(file.tmp);
  if (!local) return std::unexpected(std::move(local.error()));
  auto remote = split_remote_path(file.uploadpath);
  if (!remote) return std::unexpected(std::move(remote.error()));

  if (uploads.sink && uploads.sink->directory != remote->directory) {
    if (auto closed = close_sink(uploads); !closed)
      return std::unexpected(std::move(closed.error()));
  }
  if (!uploads.sink) {
    auto refusal = open_sink(uploads, remote->directory);
    if (!refusal) return std::unexpected(std::move(refusal.error()));
    if (*refusal) {
      uploads.sink.reset();
      return refusal;
    }
  }

  const std::string header = fmt::format("C{} {} {}\n", file_mode, local->size, remote->name);
  auto exchanged = [&]() -> Result<void> {
    if (auto sent = write_all(uploads, header); !sent) return sent;
    if (auto heard = expect_ok(uploads, {"the answer to the header of the file"}); !heard)
      return heard;
    log::debug("scp_send completed");

    if (auto sent = send_contents(uploads, *local); !sent) return sent;
    // The end-of-data byte; the sink answers once the file is written.
    if (auto sent = write_all(uploads, std::string_view("\0", 1)); !sent) return sent;
    return expect_ok(uploads, {"the acknowledgement of the file"});
  }();
  if (!exchanged) return std::unexpected(std::move(exchanged.error()));
  return std::nullopt;
}

// SCP unless the configuration or the server asks for SFTP; a server that
// refuses SCP for the account gets the rest of the run's files by SFTP.
Result<void> send_file(Uploads& uploads, const File& file) {
  if (uploads.protocol == Protocol::Scp) {
    auto refusal = send_by_scp(uploads, file);
    if (!refusal) return std::unexpected(std::move(refusal.error()));
    if (!*refusal) return {};
    log::warn(
        "The server refuses SCP: `{}`. Uploading by SFTP instead (protocol = \"sftp\" "
        "goes there directly)",
        log_safe(**refusal));
    uploads.protocol = Protocol::Sftp;
  }
  auto local = open_local_file(file.tmp);
  if (!local) return std::unexpected(std::move(local.error()));
  return send_by_sftp(uploads.session, uploads.sftp, *local, file.uploadpath);
}

void log_upload_failure(const File& file, const RunError& error) {
  log::error("Failed to upload {} to {}", log_safe(file.tmp), log_safe(file.uploadpath));
  log_step_failure("upload_file", error);
}

// Ends whatever the uploads still hold open: the sink with its checks, and
// the SFTP channel, whose files were each confirmed already.
Result<void> close_all(Uploads& uploads) {
  auto closed = close_sink(uploads);
  uploads.sink.reset();
  uploads.sftp.reset();
  return closed;
}

}  // namespace

Result<void> upload_file(Uploads& uploads, const File& file) {
  auto result = send_file(uploads, file);
  if (result) {
    log_step_success("upload_file", "()");
  } else {
    // A failed transfer leaves the sink in the middle of a file.
    uploads.sink.reset();
    log_upload_failure(file, result.error());
  }
  return result;
}

Result<void> finish_uploads(Uploads& uploads) {
  auto result = close_all(uploads);
  if (!result) log_step_failure("upload_file", result.error());
  return result;
}

Result<void> upload_file(SshSession& session, const File& file, Protocol protocol) {
  Uploads uploads(session, protocol);
  auto result = send_file(uploads, file);
  if (result) result = close_all(uploads);
  if (result) {
    log_step_success("upload_file", "()");
  } else {
    uploads.sink.reset();
    log_upload_failure(file, result.error());
  }
  return result;
}

}  // namespace encship
