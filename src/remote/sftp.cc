#include "remote/sftp.h"

#include <algorithm>
#include <deque>
#include <span>

#include <fmt/format.h>

#include "core/notation.h"
#include "log/logger.h"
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

// One round of traffic: writes what the channel takes of the requests on
// their way, reads what has arrived. Whether either moved.
Result<bool> exchange(SftpClient& sftp) {
  Channel& channel = sftp.channel;
  Outgoing& out = sftp.out;
  bool moved = false;
  while (out.pending() > 0) {
    auto taken = channel.write(std::string_view(out.bytes).substr(out.sent));
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (taken->bytes == 0) break;
    out.sent += taken->bytes;
    moved = true;
  }
  if (out.pending() == 0) {
    out.bytes.clear();
    out.sent = 0;
  }
  char block[kReadBlock];
  for (;;) {
    auto got = channel.read(0, block);
    if (!got) return std::unexpected(std::move(got.error()));
    if (got->bytes > 0) {
      sftp.incoming.append(std::string_view(block, got->bytes));
      moved = true;
      continue;
    }
    if (!got->blocked && channel.eof()) {
      return std::unexpected(
          RunError::wrapped(ErrorKind::UnexpectedEof, "the SFTP server ended the session"));
    }
    return moved;
  }
}

// One round, then its progress, or the wait for the server when nothing
// moved.
Result<void> pump(SftpClient& sftp, Wait& wait) {
  auto moved = exchange(sftp);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return wait.idle();
  wait.progressed();
  return {};
}

// Sends one request and waits for its answer; answers to earlier requests
// that were given up on are passed over.
Result<Packet> call(SftpClient& sftp, std::uint8_t type, std::string_view body,
                    const Waiting& waiting) {
  const std::uint32_t id = sftp.next_id++;
  sftp.out.bytes += request(type, id, body);
  auto wait = sftp.channel.wait_for(waiting);
  for (;;) {
    for (;;) {
      auto packet = sftp.incoming.next();
      if (!packet) return std::unexpected(std::move(packet.error()));
      if (!*packet) break;
      if ((*packet)->id == id) return std::move(**packet);
    }
    if (auto moved = pump(sftp, *wait); !moved) return std::unexpected(std::move(moved.error()));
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
Result<Status> call_for_status(SftpClient& sftp, std::uint8_t type, std::string_view body,
                               std::string_view action,
                               std::initializer_list<std::uint32_t> also_fine = {}) {
  auto answer = call(sftp, type, body, {"the answer of the SFTP server"});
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

// Starts the server's SFTP subsystem on a channel of its own and learns
// which extensions it offers.
Result<void> open_sftp(SshSession& session, std::optional<SftpChannel>& sftp) {
  auto opened = open_session_channel(session);
  if (!opened) return std::unexpected(std::move(opened.error()));
  sftp.emplace(session, *opened);
  // The server's standard error is of no use here and must not fill the
  // window.
  libssh2_channel_handle_extended_data2(sftp->channel.handle(),
                                        LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
  auto started = sftp->channel.start("subsystem", "sftp", {"the server to start SFTP"});
  if (!started) return std::unexpected(std::move(started.error()));
  if (*started != 0) {
    SshError error = session_error(session.handle());
    error.message = "the server offers no SFTP: " + error.message;
    return std::unexpected(run_error(std::move(error)));
  }
  return start_sftp(sftp->client, session.options.posix_rename);
}

// Writes the whole file at its offsets, with many requests in flight; each
// must be answered OK.
Result<void> write_contents(SftpClient& sftp, std::string_view handle, LocalFile& local,
                            const std::string& part) {
  auto wait = sftp.channel.wait_for({"the server to take the data of the file"});
  // length, type, id, handle, offset, data length
  const std::size_t header_size = 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
  Outgoing& out = sftp.out;
  std::deque<std::uint32_t> in_flight;
  std::uint64_t offset = 0;
  bool all_taken = false;
  for (;;) {
    for (;;) {
      auto packet = sftp.incoming.next();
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
    if (auto moved = pump(sftp, *wait); !moved) return moved;
  }
}

// The temporary file takes the final name: in one step where the server
// can, else after the old file has been removed.
Result<void> take_final_name(SftpClient& sftp, const std::string& part,
                             const std::string& uploadpath) {
  const std::string action = fmt::format("rename {} to {}", part, uploadpath);
  if (sftp.posix_rename) {
    std::string body;
    put_string(body, kPosixRename);
    body += two_paths(part, uploadpath);
    auto renamed = call_for_status(sftp, kExtended, body, action);
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    return {};
  }
  // A plain rename does not replace an existing file.
  log::debug("The server offers no atomic rename: {} is removed before {} takes its name",
             log_safe(uploadpath), log_safe(part));
  auto removed = call_for_status(sftp, kRemove, handle_body(uploadpath), "remove " + uploadpath,
                                 {kStatusNoSuchFile});
  if (!removed) return std::unexpected(std::move(removed.error()));
  auto renamed = call_for_status(sftp, kRename, two_paths(part, uploadpath), action);
  if (!renamed) return std::unexpected(std::move(renamed.error()));
  return {};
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

void PacketReader::append(std::string_view bytes) {
  // What was read goes now, before it could pile up: at most the start of
  // one packet is left to move.
  bytes_.erase(0, start_);
  start_ = 0;
  bytes_ += bytes;
}

Result<std::optional<Packet>> PacketReader::next() {
  const std::string_view rest = std::string_view(bytes_).substr(start_);
  FieldReader reader(rest);
  auto length = reader.u32();
  if (!length) return std::nullopt;
  if (*length < 1 || *length > kLongestPacket) return std::unexpected(malformed());
  if (rest.size() < 4 + static_cast<std::size_t>(*length)) return std::nullopt;
  Packet packet;
  packet.type = static_cast<std::uint8_t>(rest[4]);
  std::size_t body_at = 5;
  if (packet.type != kVersion) {
    FieldReader id(rest.substr(5, *length - 1));
    auto value = id.u32();
    if (!value) return std::unexpected(malformed());
    packet.id = *value;
    body_at = 9;
  }
  packet.body = std::string(rest.substr(body_at, 4 + *length - body_at));
  start_ += 4 + *length;
  return packet;
}

std::string temporary_name(const std::string& uploadpath) { return uploadpath + ".part"; }

Result<void> start_sftp(SftpClient& sftp, bool posix_rename_allowed) {
  Outgoing& out = sftp.out;
  put_u32(out.bytes, 5);
  out.bytes += static_cast<char>(kInit);
  put_u32(out.bytes, 3);
  auto wait = sftp.channel.wait_for({"the SFTP server to start"});
  for (;;) {
    auto packet = sftp.incoming.next();
    if (!packet) return std::unexpected(std::move(packet.error()));
    if (*packet) {
      if ((*packet)->type != kVersion) return std::unexpected(malformed());
      FieldReader reader((*packet)->body);
      if (!reader.u32()) return std::unexpected(malformed());
      while (!reader.empty()) {
        auto name = reader.text();
        auto data = reader.text();
        if (!name || !data) return std::unexpected(malformed());
        if (*name == kPosixRename && *data == "1") sftp.posix_rename = posix_rename_allowed;
      }
      return {};
    }
    if (auto moved = pump(sftp, *wait); !moved) return moved;
  }
}

Result<std::string> open_remote(SftpClient& sftp, const std::string& part) {
  std::string body;
  put_string(body, part);
  put_u32(body, kOpenForWriting);
  body += mode_attributes();
  auto answer = call(sftp, kOpen, body, {"the server to open the file"});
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

Result<void> write_and_rename(SftpClient& sftp, std::optional<std::string>& handle,
                              LocalFile& local, const std::string& part,
                              const std::string& uploadpath) {
  if (auto sent = write_contents(sftp, *handle, local, part); !sent) return sent;
  // The mode as asked for, whatever the server's umask made of it.
  std::string body = handle_body(*handle) + mode_attributes();
  if (auto set = call_for_status(sftp, kFsetstat, body, "set the mode of " + part); !set) {
    return std::unexpected(std::move(set.error()));
  }
  // A close can still fail (a full disk on a network file system).
  auto closed = call_for_status(sftp, kClose, handle_body(*handle), "close " + part);
  handle.reset();
  if (!closed) return std::unexpected(std::move(closed.error()));
  return take_final_name(sftp, part, uploadpath);
}

void remove_temporary(SftpClient& sftp, const std::optional<std::string>& handle,
                      const std::string& part) {
  if (handle) {
    if (!call(sftp, kClose, handle_body(*handle), {"the server to close the file"})) return;
  }
  (void)call(sftp, kRemove, handle_body(part), {"the server to remove the file"});
}

Result<void> send_by_sftp(SshSession& session, std::optional<SftpChannel>& sftp, LocalFile& local,
                          const std::string& uploadpath) {
  if (auto checked = check_remote_path(uploadpath); !checked) return checked;
  if (!sftp) {
    if (auto opened = open_sftp(session, sftp); !opened) {
      sftp.reset();
      return opened;
    }
  }
  const std::string part = temporary_name(uploadpath);
  auto opened = open_remote(sftp->client, part);
  if (!opened) return std::unexpected(std::move(opened.error()));
  log::debug("sftp_open completed");

  std::optional<std::string> handle = std::move(*opened);
  auto written = write_and_rename(sftp->client, handle, local, part, uploadpath);
  // After a wait that ran out the server is taken for gone: nothing more is
  // asked of it.
  if (!written && !session.watch().gave_up) remove_temporary(sftp->client, handle, part);
  return written;
}

}  // namespace encship
