#include "remote/upload.h"

#include <string_view>

#include "log/logger.h"
#include "main/step_log.h"
#include "platform/file.h"
#include "remote/channel.h"

namespace encship {

namespace {

constexpr int file_mode = 0644;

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

Result<void> send_file(SshSession& session, const File& file) {
  if (file.tmp.find('\0') != std::string::npos) {
    return std::unexpected(RunError::wrapped(ErrorKind::InvalidInput, platform::kPathWithNulText));
  }
  auto bytes = platform::read_whole_file(file.tmp);
  if (!bytes) return std::unexpected(RunError::system(bytes.error()));
  if (file.uploadpath.find('\0') != std::string::npos) {
    return std::unexpected(RunError::ssh(SshError{-34, "path provided contains a 0 byte"}));
  }

  LIBSSH2_SESSION* handle = session.handle();
  LIBSSH2_CHANNEL* opened = libssh2_scp_send64(handle, file.uploadpath.c_str(), file_mode,
                                               static_cast<libssh2_int64_t>(bytes->size()), 0, 0);
  if (opened == nullptr) return std::unexpected(RunError::ssh(session_error_or_unlisted(handle)));
  ChannelOwner channel(opened);
  log::debug("scp_send completed");

  if (auto sent = write_all(handle, channel.get(), *bytes); !sent) return sent;
  return confirm_transfer(handle, channel.get());
}

}  // namespace

Result<void> upload_file(SshSession& session, const File& file) {
  auto result = send_file(session, file);
  log_step_outcome("upload_file", result);
  return result;
}

}  // namespace encship
