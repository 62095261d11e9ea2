// The channels that the protocols run on. The protocols talk to a Channel:
// reads, writes, the end, and waits for the server; SshChannel is the one
// on a libssh2 channel, and tests give the protocols a scripted one.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <libssh2.h>

#include "core/error.h"
#include "remote/session.h"
#include "remote/wait.h"

namespace encship {

// What a read or a write moved: `bytes` of them, or none. None because the
// call would have to wait for the server (`blocked`); for a read, none and
// not blocked means that the stream has nothing more to give (it ended:
// see Channel::eof).
struct Moved {
  std::size_t bytes = 0;
  bool blocked = false;
};

// One wait on the server for what a protocol waits for, named in its
// error; it lasts as long as the object. Calls on the channel go in rounds:
// reads and writes until one makes progress or none can go on.
class Wait {
 public:
  virtual ~Wait() = default;
  // What the wait waits for came: its limit counts anew.
  virtual void progressed() = 0;
  // The round moved nothing: returns once the server may have more (or at
  // the latest after `at_most`), so that the caller's next round can go
  // on; fails when the wait's limit runs out or the run is asked to stop.
  virtual Result<void> idle(
      std::chrono::milliseconds at_most = std::chrono::milliseconds::max()) = 0;
};

// A channel as the protocols use it. Reads and writes never wait: each
// does what it can at once, and a Wait waits.
class Channel {
 public:
  virtual ~Channel() = default;
  // Bytes that have come on `stream` (0 standard output, 1 standard
  // error), at most room.size() of them.
  virtual Result<Moved> read(int stream, std::span<char> room) = 0;
  // Hands bytes to the channel, which takes what the server's window and
  // the socket allow: a part of them, or none (blocked).
  virtual Result<Moved> write(std::string_view bytes) = 0;
  // Whether the server has ended its output and nothing of either stream
  // is left to read.
  virtual bool eof() = 0;
  // Starts a wait on the server.
  virtual std::unique_ptr<Wait> wait_for(const Waiting& waiting) = 0;
};

// A libssh2 channel of the session. Freed when it goes, on every path;
// libssh2 closes a channel that is still open before freeing it, which
// waits for the server as any other call does. Once a wait on the server
// has run out, or the run has been asked to stop, nothing waits for that
// any more: the channel goes with the session.
//
// This is the one place where libssh2's answers to reads and writes are
// told apart: bytes, EAGAIN (blocked), 0 (a read at the stream's end; a
// write that took nothing fails), and errors, which become the step's
// error with the session's text. Its waits are WaitClocks; a write that
// finds the socket full counts what is queued as the wait's own bytes, and
// the round's wait then watches the socket for room as well.
class SshChannel final : public Channel {
 public:
  SshChannel(SshSession& session, LIBSSH2_CHANNEL* channel)
      : session_(session), channel_(channel) {}
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;
  ~SshChannel() override;

  LIBSSH2_CHANNEL* handle() const { return channel_; }
  SshSession& session() const { return session_; }

  Result<Moved> read(int stream, std::span<char> room) override;
  Result<Moved> write(std::string_view bytes) override;
  bool eof() override;
  std::unique_ptr<Wait> wait_for(const Waiting& waiting) override;

  // Asks the server to run `request` on the channel ("exec" with a command
  // line, "subsystem" with a name); libssh2's answer: 0 when it runs.
  Result<int> start(std::string_view request, std::string_view message, const Waiting& waiting);

 private:
  struct ClockWait;

  SshSession& session_;
  LIBSSH2_CHANNEL* channel_;
  ClockWait* wait_ = nullptr;  // the innermost wait under way
};

// Opens a session channel with libssh2's default window and packet size;
// the session's error when the server refuses it.
Result<LIBSSH2_CHANNEL*> open_session_channel(SshSession& session);

}  // namespace encship
