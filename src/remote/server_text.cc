#include "remote/server_text.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace encship {

void Utf8Check::feed(std::string_view bytes) {
  if (!valid_) return;
  if (!pending_.empty()) {
    const std::size_t wanted = utf8::sequence_length(static_cast<unsigned char>(pending_[0]));
    const std::size_t take = std::min(wanted - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < wanted) return;
    valid_ = utf8::is_valid(pending_);
    pending_.clear();
    if (!valid_) return;
  }
  const std::size_t tail = utf8::open_tail(bytes);
  valid_ = utf8::is_valid(bytes.substr(0, bytes.size() - tail));
  if (valid_) pending_.assign(bytes.substr(bytes.size() - tail));
}

void CappedText::append(std::string_view bytes) {
  if (!full_) {
    const std::size_t room = limit_ - kept_.size();
    if (bytes.size() <= room) {
      kept_.append(bytes);
      return;
    }
    kept_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    full_ = true;
    // Whole characters only: a cut one counts as left out.
    const std::size_t cut = utf8::open_tail(kept_);
    kept_.resize(kept_.size() - cut);
    left_out_ += cut;
  }
  left_out_ += bytes.size();
}

void LoggedText::append(std::string_view bytes) {
  if (full_) {
    left_out_ += bytes.size();
    return;
  }
  // A character cut at the last piece's end goes on in this one.
  std::string joined;
  if (!open_.empty()) {
    joined = open_ + std::string(bytes);
    open_.clear();
    bytes = joined;
  }
  const std::size_t tail = utf8::open_tail(bytes);
  show(bytes.substr(0, bytes.size() - tail));
  if (full_) {
    left_out_ += tail;
  } else {
    open_.assign(bytes.substr(bytes.size() - tail));
  }
}

void LoggedText::finish() {
  show(open_);
  open_.clear();
}

void LoggedText::show(std::string_view bytes) {
  if (full_) {
    left_out_ += bytes.size();
    return;
  }
  // Room for the whole limit at once, before the text gets large: growing
  // by doubling would hold the old and the new copy together.
  constexpr std::size_t kSmall = 1 << 20;
  if (shown_.size() + bytes.size() > kSmall && shown_.capacity() < limit_) shown_.reserve(limit_);
  const std::size_t taken = append_log_safe(shown_, bytes, line_start_, limit_ - shown_.size());
  if (taken < bytes.size()) {
    full_ = true;
    left_out_ += bytes.size() - taken;
  }
}

void HeadAndTail::append(std::string_view bytes) {
  total_ += bytes.size();
  const std::size_t to_head = std::min(bytes.size(), half_ - head_.size());
  head_.append(bytes.substr(0, to_head));
  bytes.remove_prefix(to_head);
  tail_.append(bytes);
  // Dropped in batches, so that a long text costs no more than a copy.
  if (tail_.size() > 2 * half_ + 4096) tail_.erase(0, tail_.size() - half_);
}

std::string HeadAndTail::text() const {
  if (total_ <= 2 * half_) return head_ + tail_;
  std::string_view head = head_;
  head.remove_suffix(utf8::open_tail(head));
  std::string_view tail = std::string_view(tail_).substr(tail_.size() - half_);
  // Continuation bytes at the start belong to a character cut off.
  while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xc0) == 0x80) {
    tail.remove_prefix(1);
  }
  const std::uint64_t left_out = total_ - head.size() - tail.size();
  return fmt::format("{} … {} bytes left out … {}", head, left_out, tail);
}

}  // namespace encship
