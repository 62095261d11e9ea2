#include "remote/sftp.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "core/notation.h"
#include "log/logger.h"
#include "remote/local_file.h"
#include "remote/wait.h"
#include "remote/wire.h"

namespace encship {

namespace {

// Packet types of SFTP version 3 (the version OpenSSH speaks).
constexpr std::uint8_t kInit = 1;
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kOpen = 3;
constexpr std::uint8_t kClose = 4;
constexpr std::uint8_t kWrite = 6;
constexpr std::uint8_t kFsetstat = 10;
constexpr std::uint8_t kRemove = 13;
constexpr std::uint8_t kRename = 18;
constexpr std::uint8_t kExtended = 200;
constexpr std::uint8_t kStatus = 101;
constexpr std::uint8_t kHandle = 102;

constexpr std::uint32_t kOpenForWriting = 0x02 | 0x08 | 0x10;  // write, create, truncate
constexpr std::uint32_t kAttributePermissions = 0x04;
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusNoSuchFile = 2;
constexpr std::uint32_t kFileMode = 0644;

constexpr std::string_view kPosixRename = "posix-rename@openssh.com";

// Data per write request, and the most requests in flight: together 2 MiB,
// the window OpenSSH opens, so that the link never idles while answers
// travel. Servers take requests of up to 256 KiB.
constexpr std::size_t kWriteSize = 64 * 1024;
constexpr std::size_t kRequestsInFlight = 32;
// Far beyond any answer to what is asked here; a longer packet is no SFTP.
constexpr std::uint32_t kLongestPacket = 1 << 20;
constexpr std::size_t kReadBlock = 64 * 1024;

// A request: its length first, then type, id and body.
std::string request(std::uint8_t type, std::uint32_t id, std::string_view body) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(1 + 4 + body.size()));
  out += static_cast<char>(type);
  put_u32(out, id);
  out += body;
  return out;
}

RunError malformed() {
  return RunError::wrapped(ErrorKind::InvalidData, "malformed answer from the SFTP server");
}

// One packet from the server: its type, its request id (none for VERSION)
// and what follows.
struct Packet {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string body;
};

// The next whole packet among the bytes received, if one is there.
Result<std::optional<Packet>> take_packet(SftpChannel& sftp) {
  FieldReader reader(sftp.incoming);
  auto length = reader.u32();
  if (!length) return std::nullopt;
  if (*length < 1 || *length > kLongestPacket) return std::unexpected(malformed());
  if (sftp.incoming.size() < 4 + static_cast<std::size_t>(*length)) return std::nullopt;
  Packet packet;
  packet.type = static_cast<std::uint8_t>(sftp.incoming[4]);
  std::size_t body_at = 5;
  if (packet.type != kVersion) {
    FieldReader id(std::string_view(sftp.incoming).substr(5, *length - 1));
    auto value = id.u32();
    if (!value) return std::unexpected(malformed());
    packet.id = *value;
    body_at = 9;
  }
  packet.body = sftp.incoming.substr(body_at, 4 + *length - body_at);
  sftp.incoming.erase(0, 4 + *length);
  return packet;
}

// One round of traffic: writes what the channel takes of the requests on
// their way, reads what has arrived. Either is progress; the wait for the
// server comes only when neither moved.
Result<void> exchange(SshSession& session, SftpChannel& sftp, WaitClock& clock) {
  LIBSSH2_CHANNEL* channel = sftp.channel->get();
  Outgoing& out = sftp.out;
  bool moved = false;
  // Whether a write waits for the socket, not for the server's window:
  // then the wait must watch the socket for room too.
  bool socket_full = false;
  while (out.pending() > 0) {
    ssize_t taken =
        libssh2_channel_write_ex(channel, 0, out.bytes.data() + out.sent, out.pending());
    if (taken > 0) {
      out.sent += static_cast<std::size_t>(taken);
      moved = true;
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
    socket_full =
        (libssh2_session_block_directions(session.handle()) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    // Part of a request still waits to be sent.
    if (socket_full) clock.own_bytes_sent();
    break;
  }
  if (out.pending() == 0) {
    out.bytes.clear();
    out.sent = 0;
  }
  char block[kReadBlock];
  for (;;) {
    ssize_t got = libssh2_channel_read_ex(channel, 0, block, sizeof block);
    if (got > 0) {
      sftp.incoming.append(block, static_cast<std::size_t>(got));
      moved = true;
      continue;
    }
    if (got == LIBSSH2_ERROR_EAGAIN) break;
    if (got < 0) {
      return std::unexpected(
          run_error(ErrorKind::Other, session_error_or_unlisted(session.handle())));
    }
    if (libssh2_channel_eof(channel) == 1) {
      return std::unexpected(
          RunError::wrapped(ErrorKind::UnexpectedEof, "the SFTP server ended the session"));
    }
    break;
  }
  if (moved) {
    clock.progressed();
    return {};
  }
  return clock.idle(std::chrono::milliseconds::max(), socket_full);
}

// Sends one request and waits for its answer; answers to earlier requests
// that were given up on are passed over.
Result<Packet> call(SshSession& session, SftpChannel& sftp, std::uint8_t type,
                    std::string_view body, const Waiting& waiting) {
  const std::uint32_t id = sftp.next_id++;
  sftp.out.bytes += request(type, id, body);
  WaitClock clock(session, waiting);
  for (;;) {
    for (;;) {
      auto packet = take_packet(sftp);
      if (!packet) return std::unexpected(std::move(packet.error()));
      if (!*packet) break;
      if ((*packet)->id == id) return std::move(**packet);
    }
    if (auto moved = exchange(session, sftp, clock); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
}

// A status answer: its code and the server's text for it.
struct Status {
  std::uint32_t code = 0;
  std::string text;
};

const char* status_name(std::uint32_t code) {
  static constexpr const char* names[] = {
      "Success",     "End of file",   "No such file",    "Permission denied",    "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  return code < std::size(names) ? names[code] : "Unknown error";
}

Result<Status> status_of(const Packet& packet) {
  if (packet.type != kStatus) return std::unexpected(malformed());
  FieldReader reader(packet.body);
  auto code = reader.u32();
  if (!code) return std::unexpected(malformed());
  Status status{*code, {}};
  // Servers of the first versions sent the code alone.
  if (auto text = reader.text()) status.text = std::string(*text);
  if (status.text.empty()) status.text = status_name(status.code);
  return status;
}

// The server's refusal as the step's error: what was asked, of which path,
// and the server's text.
RunError refused(std::string_view action, const Status& status) {
  return run_error(
      SshError{LIBSSH2_ERROR_SFTP_PROTOCOL, fmt::format("sftp: {}: {}", action, status.text)});
}

// Asks for something answered by a status alone; fails unless it is OK
// (or one of `also_fine`).
Result<Status> call_for_status(SshSession& session, SftpChannel& sftp, std::uint8_t type,
                               std::string_view body, std::string_view action,
                               std::initializer_list<std::uint32_t> also_fine = {}) {
  auto answer = call(session, sftp, type, body, {"the answer of the SFTP server"});
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto status = status_of(*answer);
  if (!status) return status;
  if (status->code != kStatusOk &&
      std::find(also_fine.begin(), also_fine.end(), status->code) == also_fine.end()) {
    return std::unexpected(refused(action, *status));
  }
  return status;
}

std::string mode_attributes() {
  std::string attributes;
  put_u32(attributes, kAttributePermissions);
  put_u32(attributes, kFileMode);
  return attributes;
}

// Starts the server's SFTP subsystem on a channel of its own and learns
// which extensions it offers.
Result<void> open_sftp(SshSession& session, std::optional<SftpChannel>& sftp) {
  LIBSSH2_SESSION* handle = session.handle();
  auto opened = open_session_channel(session);
  if (!opened) return std::unexpected(std::move(opened.error()));
  sftp.emplace();
  sftp->channel.emplace(session, *opened);
  LIBSSH2_CHANNEL* channel = sftp->channel->get();
  // The server's standard error is of no use here and must not fill the
  // window.
  libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
  auto started = keep_calling(session, {"the server to start SFTP"}, [&] {
    return libssh2_channel_process_startup(channel, "subsystem", 9, "sftp", 4);
  });
  if (!started) return std::unexpected(std::move(started.error()));
  if (*started != 0) {
    SshError error = session_error(handle);
    error.message = "the server offers no SFTP: " + error.message;
    return std::unexpected(run_error(std::move(error)));
  }

  Outgoing& out = sftp->out;
  put_u32(out.bytes, 5);
  out.bytes += static_cast<char>(kInit);
  put_u32(out.bytes, 3);
  WaitClock clock(session, {"the SFTP server to start"});
  for (;;) {
    auto packet = take_packet(*sftp);
    if (!packet) return std::unexpected(std::move(packet.error()));
    if (*packet) {
      if ((*packet)->type != kVersion) return std::unexpected(malformed());
      FieldReader reader((*packet)->body);
      if (!reader.u32()) return std::unexpected(malformed());
      while (!reader.empty()) {
        auto name = reader.text();
        auto data = reader.text();
        if (!name || !data) return std::unexpected(malformed());
        if (*name == kPosixRename && *data == "1")
          sftp->posix_rename = session.options.posix_rename;
      }
      return {};
    }
    if (auto moved = exchange(session, *sftp, clock); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
}

// Writes the whole file at its offsets, with many requests in flight; each
// must be answered OK.
Result<void> write_contents(SshSession& session, SftpChannel& sftp, std::string_view handle,
                            LocalFile& local, const std::string& part) {
  WaitClock clock(session, {"the server to take the data of the file"});
  // length, type, id, handle, offset, data length
  const std::size_t header_size = 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
  Outgoing& out = sftp.out;
  std::deque<std::uint32_t> in_flight;
  std::uint64_t offset = 0;
  bool all_taken = false;
  for (;;) {
    for (;;) {
      auto packet = take_packet(sftp);
      if (!packet) return std::unexpected(std::move(packet.error()));
      if (!*packet) break;
      auto at = std::find(in_flight.begin(), in_flight.end(), (*packet)->id);
      if (at == in_flight.end()) continue;
      in_flight.erase(at);
      auto status = status_of(**packet);
      if (!status) return std::unexpected(std::move(status.error()));
      if (status->code != kStatusOk) return std::unexpected(refused("write " + part, *status));
    }
    if (out.sent > 0) {
      out.bytes.erase(0, out.sent);
      out.sent = 0;
    }
    // More requests while few bytes wait to go out, so that each write to
    // the channel is offered plenty.
    while (!all_taken && in_flight.size() < kRequestsInFlight && out.pending() < kWriteSize) {
      const std::size_t at = out.bytes.size();
      out.bytes.resize(at + header_size + kWriteSize);
      auto got =
          take_piece(local, std::span<char>(out.bytes.data() + at + header_size, kWriteSize));
      if (!got) {
        // Nothing of this request may go out: the requests that tidy up
        // after the failure follow what is queued.
        out.bytes.resize(at);
        return std::unexpected(std::move(got.error()));
      }
      if (*got == 0) {
        out.bytes.resize(at);
        all_taken = true;
        break;
      }
      out.bytes.resize(at + header_size + *got);
      std::string header;
      const std::uint32_t id = sftp.next_id++;
      put_u32(header, static_cast<std::uint32_t>(header_size - 4 + *got));
      header += static_cast<char>(kWrite);
      put_u32(header, id);
      put_string(header, handle);
      put_u64(header, offset);
      put_u32(header, static_cast<std::uint32_t>(*got));
      std::copy(header.begin(), header.end(), out.bytes.begin() + static_cast<std::ptrdiff_t>(at));
      offset += *got;
      in_flight.push_back(id);
    }
    if (all_taken && in_flight.empty() && out.pending() == 0) return {};
    if (auto moved = exchange(session, sftp, clock); !moved) return moved;
  }
}

// Opens the temporary file (created, or emptied if a run before left it)
// and returns its handle.
Result<std::string> open_remote(SshSession& session, SftpChannel& sftp, const std::string& part) {
  std::string body;
  put_string(body, part);
  put_u32(body, kOpenForWriting);
  body += mode_attributes();
  auto answer = call(session, sftp, kOpen, body, {"the server to open the file"});
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->type == kHandle) {
    FieldReader reader(answer->body);
    auto handle = reader.text();
    if (!handle) return std::unexpected(malformed());
    return std::string(*handle);
  }
  auto status = status_of(*answer);
  if (!status) return std::unexpected(std::move(status.error()));
  return std::unexpected(refused("open " + part, *status));
}

std::string handle_body(std::string_view handle) {
  std::string body;
  put_string(body, handle);
  return body;
}

std::string two_paths(std::string_view first, std::string_view second) {
  std::string body;
  put_string(body, first);
  put_string(body, second);
  return body;
}

// The temporary file takes the final name: in one step where the server
// can, else after the old file has been removed.
Result<void> take_final_name(SshSession& session, SftpChannel& sftp, const std::string& part,
                             const std::string& uploadpath) {
  const std::string action = fmt::format("rename {} to {}", part, uploadpath);
  if (sftp.posix_rename) {
    std::string body;
    put_string(body, kPosixRename);
    body += two_paths(part, uploadpath);
    auto renamed = call_for_status(session, sftp, kExtended, body, action);
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    return {};
  }
  // A plain rename does not replace an existing file.
  log::debug("The server offers no atomic rename: {} is removed before {} takes its name",
             log_safe(uploadpath), log_safe(part));
  auto removed = call_for_status(session, sftp, kRemove, handle_body(uploadpath),
                                 "remove " + uploadpath, {kStatusNoSuchFile});
  if (!removed) return std::unexpected(std::move(removed.error()));
  auto renamed = call_for_status(session, sftp, kRename, two_paths(part, uploadpath), action);
  if (!renamed) return std::unexpected(std::move(renamed.error()));
  return {};
}

// After a failure: the temporary file goes, as far as the server still
// listens; what fails here changes nothing of the error being reported.
void remove_temporary(SshSession& session, SftpChannel& sftp,
                      const std::optional<std::string>& handle, const std::string& part) {
  if (session.watch().gave_up) return;
  if (handle) {
    if (!call(session, sftp, kClose, handle_body(*handle), {"the server to close the file"}))
      return;
  }
  (void)call(session, sftp, kRemove, handle_body(part), {"the server to remove the file"});
}

Result<void> check_remote_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(run_error(SshError{-34, "path provided contains a 0 byte"}));
  }
  if (path.empty() || path.back() == '/') {
    return std::unexpected(run_error(SshError{-34, "path provided has no file name"}));
  }
  return {};
}

}  // namespace

std::string temporary_name(const std::string& uploadpath) { return uploadpath + ".part"; }

Result<void> send_by_sftp(SshSession& session, std::optional<SftpChannel>& sftp, const File& file) {
  auto local = open_local_file(file.tmp);
  if (!local) return std::unexpected(std::move(local.error()));
  if (auto checked = check_remote_path(file.uploadpath); !checked) return checked;
  if (!sftp) {
    if (auto opened = open_sftp(session, sftp); !opened) {
      sftp.reset();
      return opened;
    }
  }
  const std::string part = temporary_name(file.uploadpath);
  auto opened = open_remote(session, *sftp, part);
  if (!opened) return std::unexpected(std::move(opened.error()));
  log::debug("sftp_open completed");

  std::optional<std::string> handle = std::move(*opened);
  auto written = [&]() -> Result<void> {
    if (auto sent = write_contents(session, *sftp, *handle, *local, part); !sent) return sent;
    // The mode as asked for, whatever the server's umask made of it.
    std::string body = handle_body(*handle) + mode_attributes();
    if (auto set = call_for_status(session, *sftp, kFsetstat, body, "set the mode of " + part);
        !set) {
      return std::unexpected(std::move(set.error()));
    }
    // A close can still fail (a full disk on a network file system).
    auto closed = call_for_status(session, *sftp, kClose, handle_body(*handle), "close " + part);
    handle.reset();
    if (!closed) return std::unexpected(std::move(closed.error()));
    return take_final_name(session, *sftp, part, file.uploadpath);
  }();
  if (!written) remove_temporary(session, *sftp, handle, part);
  return written;
}

}  // namespace encship
