// The upload step: the files to the server by SCP (scp.h), one channel per
// run of files that go to the same remote directory, or by SFTP (sftp.h)
// on one channel for the whole run.
#pragma once

#include <optional>

#include "config/config.h"
#include "core/error.h"
#include "remote/scp.h"
#include "remote/session.h"
#include "remote/sftp.h"

namespace encship {

// The uploads of one run: the session, how files go, and the channel open
// at the moment. `protocol` turns to SFTP when the server refuses SCP.
struct Uploads {
  explicit Uploads(SshSession& session, Protocol protocol = Protocol::Scp)
      : session(session), protocol(protocol) {}
  SshSession& session;
  Protocol protocol;
  std::optional<ScpSink> sink;
  std::optional<SftpChannel> sftp;
};

// Sends the bytes that `tmp` holds now to `uploadpath` with mode 0644 and
// returns once the server has confirmed the file. A server that refuses SCP
// before any byte of a file was sent gets the file, and every later one, by
// SFTP (with a warning that says why). Logs its own outcome line, after
// "Failed to upload {tmp} to {uploadpath}" on failure; a failure closes the
// sink.
Result<void> upload_file(Uploads& uploads, const File& file);

// Ends the open sink, if any: its end of input, its close and its exit
// status; and the SFTP channel. Logs the step's error line on failure.
Result<void> finish_uploads(Uploads& uploads);

}  // namespace encship
