#include "remote/scp.h"

#include <memory>
#include <span>

#include <fmt/format.h>

#include "log/logger.h"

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

// Trailing line ends cut off.
std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

RunError no_acknowledgement(const SinkText& said) {
  // A sink that ended between files explains itself on standard error only.
  std::string text = without_line_end(said.error_text.text());
  if (!text.empty()) return run_error(SshError{LIBSSH2_ERROR_SCP_PROTOCOL, text});
  return RunError::wrapped(ErrorKind::UnexpectedEof, "no acknowledgement from the server");
}

// Keeps the start and the end of what the sink writes on standard error;
// the rest is read and dropped so that it cannot hold up the channel.
Result<void> drain_errors(Channel& channel, SinkText& said) {
  char block[kServerMessageLimit];
  for (;;) {
    auto got = channel.read(1, block);
    if (!got) return std::unexpected(std::move(got.error()));
    if (got->bytes == 0) return {};
    said.error_text.append(std::string_view(block, got->bytes));
  }
}

Result<void> expect_ok(Channel& channel, SinkText& said, const Waiting& waiting) {
  auto answer = hear_sink(channel, said, waiting, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// Writes all the bytes on the sink's channel. While the server takes
// nothing, the sink may have given up (a failed write, a full disk, the
// process killed): what it said then ends the upload at once.
Result<void> write_all(Channel& channel, SinkText& said, std::string_view bytes) {
  auto wait = channel.wait_for({"the server to take the data of the file"});
  while (!bytes.empty()) {
    auto taken = channel.write(bytes);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (taken->bytes > 0) {
      bytes.remove_prefix(taken->bytes);
      wait->progressed();
      continue;
    }
    auto early = hear_sink(channel, said, {"the message of the server"}, false);
    if (!early) return std::unexpected(std::move(early.error()));
    // A window adjustment that came in meanwhile lets the write go on.
    if (auto waited = wait->idle(); !waited) return waited;
  }
  return {};
}

// Sends exactly the announced number of bytes.
Result<void> send_contents(Channel& channel, SinkText& said, LocalFile& local) {
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  for (;;) {
    auto got = take_piece(local, std::span<char>(chunk.get(), kChunkSize));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return {};
    if (auto sent = write_all(channel, said, std::string_view(chunk.get(), *got)); !sent) {
      return sent;
    }
  }
}

// Starts `scp -d -t DIR` on a new channel and waits for its first word.
// "--" and the quoting keep DIR one path, whatever it holds. Nothing of a
// file has been sent yet: when the server does not serve SCP for the
// account, the reason it gave comes back instead.
Result<std::optional<std::string>> open_sink(SshSession& session, std::optional<ScpSink>& sink,
                                             const std::string& directory) {
  auto opened = open_session_channel(session);
  if (!opened) return std::unexpected(std::move(opened.error()));
  sink.emplace(session, *opened, directory);

  const std::string command = "scp -d -t -- " + shell_quoted(directory);
  auto started = sink->channel.start("exec", command, {"the server to start scp"});
  if (!started) return std::unexpected(std::move(started.error()));
  if (*started == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED) {
    return std::optional<std::string>(session_error(session.handle()).message);
  }
  if (*started != 0) return std::unexpected(run_error(session_error(session.handle())));
  auto answer = hear_sink(sink->channel, sink->said, {"scp on the server to start"}, true, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (*answer == SinkAnswer::NotScp) return std::optional<std::string>(sink->said.refusal);
  return std::nullopt;
}

}  // namespace

Result<SinkAnswer> hear_sink(Channel& channel, SinkText& said, const Waiting& waiting, bool wait,
                             bool first_word) {
  HeadAndTail message(kServerMessageLimit);
  std::size_t message_read = 0;
  bool refused = false;
  bool foreign = false;
  char block[kServerMessageLimit];
  std::unique_ptr<Wait> waited;
  if (wait) waited = channel.wait_for(waiting);
  for (;;) {
    // Standard error first: reading it may bring in the answer as well.
    if (auto drained = drain_errors(channel, said); !drained) {
      return std::unexpected(std::move(drained.error()));
    }
    Moved got;  // nothing, not blocked: the channel has ended
    if (!channel.eof()) {
      auto read = channel.read(0, block);
      if (!read) return std::unexpected(std::move(read.error()));
      got = *read;
    }
    if (got.bytes > 0) {
      if (waited) waited->progressed();
      std::string_view piece(block, got.bytes);
      if (!refused) {
        if (piece[0] == '\0') return SinkAnswer::Ok;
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
    if (!got.blocked) {
      if (refused) break;
      if (first_word) {
        if (auto drained = drain_errors(channel, said); !drained) {
          return std::unexpected(std::move(drained.error()));
        }
        std::string text = without_line_end(said.error_text.text());
        said.refusal = text.empty() ? "the server closed the SCP channel without a word" : text;
        return SinkAnswer::NotScp;
      }
      return std::unexpected(no_acknowledgement(said));
    }
    if (!wait && !refused) return SinkAnswer::None;
    // The rest of a refusal is waited for even when the caller would not.
    // The wait begins with another look: bytes may have come in meanwhile.
    if (!waited) {
      waited = channel.wait_for(waiting);
      continue;
    }
    if (auto idle = waited->idle(); !idle) return std::unexpected(std::move(idle.error()));
  }
  if (first_word && foreign) {
    said.refusal = without_line_end(message.text());
    return SinkAnswer::NotScp;
  }
  return std::unexpected(run_error(SshError{LIBSSH2_ERROR_SCP_PROTOCOL, message.text()}));
}

Result<void> send_to_sink(Channel& channel, SinkText& said, LocalFile& local,
                          std::string_view name) {
  const std::string header = fmt::format("C{} {} {}\n", file_mode, local.size, name);
  if (auto sent = write_all(channel, said, header); !sent) return sent;
  if (auto heard = expect_ok(channel, said, {"the answer to the header of the file"}); !heard) {
    return heard;
  }
  log::debug("scp_send completed");

  if (auto sent = send_contents(channel, said, local); !sent) return sent;
  // The end-of-data byte; the sink answers once the file is written.
  if (auto sent = write_all(channel, said, std::string_view("\0", 1)); !sent) return sent;
  return expect_ok(channel, said, {"the acknowledgement of the file"});
}

Result<std::optional<std::string>> send_by_scp(SshSession& session, std::optional<ScpSink>& sink,
                                               LocalFile& local, const std::string& uploadpath) {
  auto remote = split_remote_path(uploadpath);
  if (!remote) return std::unexpected(std::move(remote.error()));

  if (sink && sink->directory != remote->directory) {
    if (auto closed = close_sink(sink); !closed) return std::unexpected(std::move(closed.error()));
  }
  if (!sink) {
    auto refusal = open_sink(session, sink, remote->directory);
    if (!refusal) return std::unexpected(std::move(refusal.error()));
    if (*refusal) {
      sink.reset();
      return refusal;
    }
  }
  if (auto sent = send_to_sink(sink->channel, sink->said, local, remote->name); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  return std::nullopt;
}

Result<void> close_sink(std::optional<ScpSink>& sink) {
  if (!sink) return {};
  SshSession& session = sink->channel.session();
  LIBSSH2_CHANNEL* channel = sink->channel.handle();
  const Waiting waiting{"the end of the upload channel"};
  for (auto call :
       {libssh2_channel_send_eof, libssh2_channel_wait_eof, libssh2_channel_wait_closed}) {
    auto done = keep_calling(session, waiting, [&] { return call(channel); });
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done != 0) return std::unexpected(run_error(session_error_or_unlisted(session.handle())));
  }
  const int status = libssh2_channel_get_exit_status(channel);
  if (status != 0) {
    if (auto drained = drain_errors(sink->channel, sink->said); !drained) return drained;
    std::string text = without_line_end(sink->said.error_text.text());
    if (text.empty()) text = fmt::format("scp on the server exited with status {}", status);
    return std::unexpected(run_error(SshError{LIBSSH2_ERROR_SCP_PROTOCOL, text}));
  }
  sink.reset();
  return {};
}

}  // namespace encship
