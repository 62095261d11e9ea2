// Files to the server: by SCP, one channel per run of files that go to the
// same remote directory, or by SFTP on one channel for the whole run.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "remote/channel.h"
#include "remote/server_text.h"
#include "remote/session.h"
#include "remote/sftp.h"

namespace encship {

// The server's SCP sink for one directory (`scp -d -t DIR`), kept open
// while consecutive files go to that directory.
struct ScpSink {
  std::string directory;
  std::optional<SshChannel> channel;
  // What the sink wrote on standard error (its start and its end): the
  // reason when it ends without a word on its own channel.
  HeadAndTail error_text{4096};
  // Why the server would not run a sink at all, in its own words.
  std::string refusal;
};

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
// returns once the server has confirmed the file. By SCP, a file for
// another directory than the one before ends that directory's sink first;
// a server that refuses SCP before any byte of a file was sent gets the
// file, and every later one, by SFTP (with a warning that says why). Logs
// its own outcome line, after "Failed to upload {tmp} to {uploadpath}" on
// failure; a failure closes the sink.
Result<void> upload_file(Uploads& uploads, const File& file);

// Ends the open sink, if any: its end of input, its close and its exit
// status; and the SFTP channel. Logs the step's error line on failure.
Result<void> finish_uploads(Uploads& uploads);

// One file on a channel of its own, ended before the call returns.
Result<void> upload_file(SshSession& session, const File& file, Protocol protocol = Protocol::Scp);

// The text in single quotes for a POSIX shell: it reaches the program as
// one argument, unchanged, and nothing in it is expanded or run.
std::string shell_quoted(std::string_view text);

}  // namespace encship
