// Files to the server by SCP, one channel per run of files that go to the
// same remote directory.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "remote/channel.h"
#include "remote/session.h"

namespace encship {

// The server's SCP sink for one directory (`scp -d -t DIR`), kept open
// while consecutive files go to that directory.
struct ScpSink {
  std::string directory;
  std::optional<ChannelOwner> channel;
  // What the sink wrote on standard error (the start of it): the reason
  // when it ends without a word on its own channel.
  std::string error_text;
};

// The uploads of one run: the session and the sink open at the moment.
struct Uploads {
  explicit Uploads(SshSession& session) : session(session) {}
  SshSession& session;
  std::optional<ScpSink> sink;
};

// Sends the bytes that `tmp` holds now to `uploadpath` with mode 0644 and
// returns once the server has confirmed the file. A file for another
// directory than the one before ends that directory's sink first. Logs its
// own outcome line, after "Failed to upload {tmp} to {uploadpath}" on
// failure; a failure closes the sink.
Result<void> upload_file(Uploads& uploads, const File& file);

// Ends the open sink, if any: its end of input, its close and its exit
// status. Logs the step's error line on failure.
Result<void> finish_uploads(Uploads& uploads);

// One file on a sink of its own, ended before the call returns.
Result<void> upload_file(SshSession& session, const File& file);

// The text in single quotes for a POSIX shell: it reaches the program as
// one argument, unchanged, and nothing in it is expanded or run.
std::string shell_quoted(std::string_view text);

}  // namespace encship
