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

std::string log_safe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8::front(text.substr(i)).length;
    if (length == 0) {
      safe += fmt::format("\\x{{{:x}}}", byte);
      ++i;
    } else if (byte == '\r') {
      safe += "\\r";
      ++i;
    } else if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
      safe += fmt::format("\\u{{{:x}}}", byte);
      ++i;
    } else if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      safe += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      safe.append(text.substr(i, length));
      i += length;
    }
  }
  return safe;
}

}  // namespace encship
