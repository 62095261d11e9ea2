// Files to the server by SFTP (version 3 of the protocol, on the server's
// "sftp" subsystem): each written under a temporary name beside its
// destination, then renamed over it, so that nobody on the server ever
// sees a half-written file under the final name. The program speaks the
// protocol itself: libssh2 1.10's SFTP API reports no extensions and has no
// posix-rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "remote/channel.h"
#include "remote/local_file.h"
#include "remote/session.h"

namespace encship {

// One packet from the server: its type, its request id (none for VERSION)
// and what follows.
struct Packet {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string body;
};

// Cuts the bytes that come from the server into packets, in order. Bytes
// are appended as they come; each packet is read where it starts, and what
// was read goes only when more bytes come.
class PacketReader {
 public:
  void append(std::string_view bytes);
  // The next whole packet, if one is there; fails on a length that no
  // answer to what is asked here has.
  Result<std::optional<Packet>> next();

 private:
  std::string bytes_;
  std::size_t start_ = 0;  // where the next packet begins
};

// Bytes of requests on their way to the server that the channel has not
// all taken yet. A request is never left half sent: whatever is asked next
// goes after the rest of it, or the server would read the two as one.
struct Outgoing {
  std::string bytes;
  std::size_t sent = 0;
  std::size_t pending() const { return bytes.size() - sent; }
};

// The SFTP conversation on a channel: what goes out, what comes in, and
// what the server offered.
struct SftpClient {
  explicit SftpClient(Channel& channel) : channel(channel) {}
  Channel& channel;
  // The server offers posix-rename@openssh.com: a rename that replaces the
  // destination in one step. Without it the destination is removed first.
  bool posix_rename = false;
  std::uint32_t next_id = 1;
  PacketReader incoming;
  Outgoing out;
};

// The SFTP channel of a run, opened for the first file that goes by SFTP.
struct SftpChannel {
  SftpChannel(SshSession& session, LIBSSH2_CHANNEL* opened) : channel(session, opened) {}
  SshChannel channel;
  SftpClient client{channel};
};

// The name a file is written under before it takes its own.
std::string temporary_name(const std::string& uploadpath);

// Sends the bytes of `local` to `uploadpath`, with mode 0644, by way of
// temporary_name(uploadpath); opens the run's SFTP channel first when
// there is none. Returns once the server has confirmed the rename. On
// failure the temporary file is removed while the session still allows
// it, and whatever was at `uploadpath` stays as it was.
Result<void> send_by_sftp(SshSession& session, std::optional<SftpChannel>& sftp, LocalFile& local,
                          const std::string& uploadpath);

// The steps of send_by_sftp on a channel whose "sftp" subsystem runs.

// Says hello (INIT, version 3) and reads the server's VERSION: the
// extensions it offers. posix-rename@openssh.com is used where offered
// and `posix_rename_allowed`.
Result<void> start_sftp(SftpClient& sftp, bool posix_rename_allowed);

// Opens `part` for writing (created, or emptied if a run before left it):
// the server's handle.
Result<std::string> open_remote(SftpClient& sftp, const std::string& part);

// Writes `local` through `handle`, sets the mode, closes the handle (reset
// once the close was asked) and renames `part` to `uploadpath`.
Result<void> write_and_rename(SftpClient& sftp, std::optional<std::string>& handle,
                              LocalFile& local, const std::string& part,
                              const std::string& uploadpath);

// After a failure: the handle is closed and `part` removed, as far as the
// server still answers; what fails here changes nothing of the error being
// reported.
void remove_temporary(SftpClient& sftp, const std::optional<std::string>& handle,
                      const std::string& part);

}  // namespace encship
