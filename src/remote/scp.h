// Files to the server by SCP. The program is the source side of the
// protocol; the server runs the sink (`scp -d -t DIR`) on a channel that
// stays open while consecutive files go to the same directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "remote/channel.h"
#include "remote/local_file.h"
#include "remote/server_text.h"
#include "remote/session.h"

namespace encship {

// The most of a refusal, or of the sink's standard error, that is kept: its
// start and its end, where the reason stands after a path that may be long.
inline constexpr std::size_t kServerMessageLimit = 4096;

// What the sink said besides its answers.
struct SinkText {
  // What it wrote on standard error (its start and its end): the reason
  // when it ends without a word on its own channel.
  HeadAndTail error_text{kServerMessageLimit};
  // Why the server would not run a sink at all, in its own words.
  std::string refusal;
};

// NotScp: the first word did not come from an SCP sink (see hear_sink).
enum class SinkAnswer { None, Ok, NotScp };

// The sink's answer: a zero byte, or 1 or 2 and a line saying why not
// (any other first byte is the first of that line), which fails with the
// line as an SshError (-28). Read in blocks; only the answer comes, since
// the sink says nothing until it is asked. With `wait` false nothing is
// waited for: None when nothing has come yet. Progress is the answer's
// bytes; the sink's standard error is no answer, and is kept in `said`.
// For the sink's `first_word`, a channel that ends before any answer, or a
// line that is no SCP message at all (a shell's, an SFTP-only service's),
// means that the server does not serve SCP here: NotScp, with the server's
// words in `said.refusal`.
Result<SinkAnswer> hear_sink(Channel& channel, SinkText& said, const Waiting& waiting, bool wait,
                             bool first_word = false);

// One file to a sink that is ready: its header (mode 0644, the size of
// `local`, `name`), the sink's answer, the data, the end byte, and the
// sink's acknowledgement once the file is written.
Result<void> send_to_sink(Channel& channel, SinkText& said, LocalFile& local,
                          std::string_view name);

// The server's sink for one directory, kept open while consecutive files go
// to that directory.
struct ScpSink {
  ScpSink(SshSession& session, LIBSSH2_CHANNEL* opened, std::string directory)
      : directory(std::move(directory)), channel(session, opened) {}
  std::string directory;
  SshChannel channel;
  SinkText said;
};

// Sends `local` to `uploadpath`. A file for another directory than the one
// before ends that directory's sink first. The server's reason instead
// when it does not serve SCP for the account, found before any byte of
// the file was sent; the sink is gone then.
Result<std::optional<std::string>> send_by_scp(SshSession& session, std::optional<ScpSink>& sink,
                                               LocalFile& local, const std::string& uploadpath);

// The sink's end, if one is open: its input ends, it exits, the channel
// closes. Only then is the last file's directory entry complete on the
// server; a non-zero exit status fails with what the sink said.
Result<void> close_sink(std::optional<ScpSink>& sink);

// The text in single quotes for a POSIX shell: it reaches the program as
// one argument, unchanged, and nothing in it is expanded or run.
std::string shell_quoted(std::string_view text);

}  // namespace encship
