// Text that comes from the server: checked, capped and made safe to log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The text with its control characters other than line feed and tab
// escaped as quoted() writes them (\r, \u{1b}, \u{9b}), and bytes that are
// no part of UTF-8 as \x{ff}, so that the server cannot move the cursor,
// retitle a terminal or rewrite a line of the log.
std::string log_safe(std::string_view text);

}  // namespace encship
