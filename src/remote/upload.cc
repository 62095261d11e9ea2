#include "remote/upload.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "log/logger.h"
#include "main/step_log.h"
#include "platform/file.h"
#include "remote/channel.h"

namespace encship {

namespace {

constexpr int file_mode = 0644;

// Bytes of tmp are read and sent this many at a time: small enough to stay
// in the cache, large enough that libssh2 fills whole packets.
constexpr std::size_t kChunkSize = 256 * 1024;

Result<void> write_all(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string_view bytes) {
  while (!bytes.empty()) {
    // The whole remainder each time: libssh2 takes what the channel allows.
    ssize_t taken = libssh2_channel_write_ex(channel, 0, bytes.data(), bytes.size());
    if (taken == 0) {
      return std::unexpected(
          RunError::wrapped(ErrorKind::WriteZero, "failed to write whole buffer"));
    }
    if (taken < 0) {
      return std::unexpected(
          RunError::wrapped(ErrorKind::Other, session_error_or_unlisted(session)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(taken));
  }
  return {};
}

// One byte from the channel; nothing at its end.
Result<std::optional<char>> read_byte(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
  char byte = 0;
  ssize_t got = libssh2_channel_read_ex(channel, 0, &byte, 1);
  if (got < 0) {
    return std::unexpected(RunError::wrapped(ErrorKind::Other, session_error_or_unlisted(session)));
  }
  if (got == 0) return std::nullopt;
  return byte;
}

// After the file's bytes the receiver waits for a zero byte, then answers
// with a zero byte, or with 1 or 2 and a line saying what went wrong (a
// write that failed, a full disk). Only then has the file been written.
Result<void> confirm_transfer(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
  if (auto sent = write_all(session, channel, std::string_view("\0", 1)); !sent) return sent;

  auto answer = read_byte(session, channel);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) {
    return std::unexpected(RunError::wrapped(ErrorKind::UnexpectedEof,
                                             "no acknowledgement from the server"));
  }
  if (**answer != '\0') {
    // 1 and 2 introduce the message; any other byte is its first character.
    std::string message;
    if (**answer != '\1' && **answer != '\2') message += **answer;
    for (;;) {
      auto next = read_byte(session, channel);
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next || **next == '\n') break;
      message += **next;
    }
    return std::unexpected(RunError::ssh(SshError{LIBSSH2_ERROR_SCP_PROTOCOL, message}));
  }

  if (libssh2_channel_send_eof(channel) != 0 || libssh2_channel_wait_eof(channel) != 0 ||
      libssh2_channel_wait_closed(channel) != 0) {
    return std::unexpected(RunError::ssh(session_error_or_unlisted(session)));
  }
  return {};
}

// The local file to send. A regular file is read while it is sent, so that
// a large file never has to fit in memory; anything else (a pipe, a device)
// has no length until it has been read, so it is read whole first.
struct LocalFile {
  platform::FileHandle handle;
  std::uint64_t size = 0;
  std::optional<std::string> whole;
};

Result<LocalFile> open_local_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(RunError::wrapped(ErrorKind::InvalidInput, platform::kPathWithNulText));
  }
  LocalFile local;
  auto opened = platform::open_for_reading(path);
  if (!opened) return std::unexpected(RunError::system(opened.error()));
  local.handle = std::move(*opened);
  auto size = platform::regular_file_size(local.handle);
  if (!size) return std::unexpected(RunError::system(size.error()));
  if (*size) {
    local.size = **size;
    return local;
  }
  auto bytes = platform::read_to_end(local.handle);
  if (!bytes) return std::unexpected(RunError::system(bytes.error()));
  local.size = bytes->size();
  local.whole = std::move(*bytes);
  return local;
}

RunError changed_while_sent() {
  return RunError::wrapped(ErrorKind::UnexpectedEof, "file changed while it was being sent");
}

// Sends exactly the announced number of bytes. A file that has become
// shorter or longer since its size was taken fails the step, rather than
// leaving a cut or stale copy on the server that passes for the file.
Result<void> send_contents(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel,
                           LocalFile& local) {
  if (local.whole) return write_all(session, channel, *local.whole);
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  for (std::uint64_t left = local.size; left > 0;) {
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSize));
    auto got = platform::read_some(local.handle, std::span<char>(chunk.get(), wanted));
    if (!got) return std::unexpected(RunError::system(got.error()));
    if (*got == 0) return std::unexpected(changed_while_sent());
    if (auto sent = write_all(session, channel, std::string_view(chunk.get(), *got)); !sent)
      return sent;
    left -= *got;
  }
  char extra = 0;
  auto more = platform::read_some(local.handle, std::span<char>(&extra, 1));
  if (!more) return std::unexpected(RunError::system(more.error()));
  if (*more != 0) return std::unexpected(changed_while_sent());
  return {};
}

Result<void> send_file(SshSession& session, const File& file) {
  auto local = open_local_file(file.tmp);
  if (!local) return std::unexpected(std::move(local.error()));
  if (file.uploadpath.find('\0') != std::string::npos) {
    return std::unexpected(RunError::ssh(SshError{-34, "path provided contains a 0 byte"}));
  }

  LIBSSH2_SESSION* handle = session.handle();
  LIBSSH2_CHANNEL* opened = libssh2_scp_send64(handle, file.uploadpath.c_str(), file_mode,
                                               static_cast<libssh2_int64_t>(local->size), 0, 0);
  if (opened == nullptr) return std::unexpected(RunError::ssh(session_error_or_unlisted(handle)));
  ChannelOwner channel(opened);
  log::debug("scp_send completed");

  if (auto sent = send_contents(handle, channel.get(), *local); !sent) return sent;
  return confirm_transfer(handle, channel.get());
}

}  // namespace

Result<void> upload_file(SshSession& session, const File& file) {
  auto result = send_file(session, file);
  log_step_outcome("upload_file", result);
  return result;
}

}  // namespace encship
