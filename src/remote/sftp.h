// Files to the server by SFTP (version 3 of the protocol, on the server's
// "sftp" subsystem): each written under a temporary name beside its
// destination, then renamed over it, so that nobody on the server ever
// sees a half-written file under the final name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "remote/channel.h"
#include "remote/session.h"

namespace encship {

// Bytes of requests on their way to the server that the channel has not
// all taken yet. A request is never left half sent: whatever is asked next
// goes after the rest of it, or the server would read the two as one.
struct Outgoing {
  std::string bytes;
  std::size_t sent = 0;
  std::size_t pending() const { return bytes.size() - sent; }
};

// The SFTP channel of a run, opened for the first file that goes by SFTP.
struct SftpChannel {
  std::optional<ChannelOwner> channel;
  // The server offers posix-rename@openssh.com: a rename that replaces the
  // destination in one step. Without it the destination is removed first.
  bool posix_rename = false;
  std::uint32_t next_id = 1;
  // Bytes from the server not yet taken as whole packets.
  std::string incoming;
  Outgoing out;
};

// The name a file is written under before it takes its own.
std::string temporary_name(const std::string& uploadpath);

// Sends the bytes that `tmp` holds now to `uploadpath`, with mode 0644, by
// way of temporary_name(uploadpath). Returns once the server has confirmed
// the rename. On failure the temporary file is removed while the session
// still allows it, and whatever was at `uploadpath` stays as it was.
Result<void> send_by_sftp(SshSession& session, std::optional<SftpChannel>& sftp, const File& file);

}  // namespace encship
