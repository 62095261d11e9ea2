// Text that comes from the server: checked, capped and made safe to log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/notation.h"

namespace encship {

// Checks UTF-8 that arrives in pieces; a sequence may be cut anywhere.
class Utf8Check {
 public:
  void feed(std::string_view bytes);
  // Whether everything fed so far was UTF-8, with no sequence left open.
  bool valid_at_end() const { return valid_ && pending_.empty(); }

 private:
  std::string pending_;  // the start of a sequence cut at a piece's end
  bool valid_ = true;
};

// Keeps the first `limit` bytes of a stream, cut back to a whole UTF-8
// character, and counts the rest.
class CappedText {
 public:
  explicit CappedText(std::size_t limit) : limit_(limit) {}
  void append(std::string_view bytes);
  const std::string& kept() const { return kept_; }
  std::uint64_t left_out() const { return left_out_; }

 private:
  std::size_t limit_;
  std::string kept_;
  std::uint64_t left_out_ = 0;
  bool full_ = false;
};

// A stream from the server (a command's standard output, say) as a log line
// shows it: made safe (log_safe) piece by piece as it arrives, and kept up
// to `limit` bytes of that form, so that neither escapes nor marks can make
// it larger than that; of the rest only the count is kept.
class LoggedText {
 public:
  explicit LoggedText(std::size_t limit) : limit_(limit) {}
  void append(std::string_view bytes);
  // The stream has ended: a character left open at its end shows as bytes.
  void finish();
  const std::string& shown() const { return shown_; }
  // The stream's bytes that shown() leaves out.
  std::uint64_t left_out() const { return left_out_; }

 private:
  void show(std::string_view bytes);

  std::size_t limit_;
  std::string shown_;
  std::string open_;  // the start of a character cut at a piece's end
  bool line_start_ = false;
  bool full_ = false;
  std::uint64_t left_out_ = 0;
};

// The start and the end of a text that may be too long to keep whole, such
// as a server's refusal that quotes a long path before its reason: at most
// `limit` bytes in all, half from each end.
class HeadAndTail {
 public:
  explicit HeadAndTail(std::size_t limit) : half_(limit / 2) {}
  void append(std::string_view bytes);
  bool empty() const { return total_ == 0; }
  // The text whole if it fits; else its start and its end, at whole UTF-8
  // characters, with how much was left out between them.
  std::string text() const;

 private:
  std::size_t half_;
  std::string head_;
  std::string tail_;  // the last bytes, at least half_ once there are more
  std::uint64_t total_ = 0;
};

}  // namespace encship
