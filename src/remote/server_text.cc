#include "remote/server_text.h"

#include <fmt/format.h>

namespace encship {

namespace {

// The length of the UTF-8 sequence that the lead byte opens; 0 for a
// byte that opens none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// The length of the well-formed sequence at `at`, or 0.
std::size_t valid_sequence_at(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  const std::size_t length = sequence_length(lead);
  if (length <= 1) return length;
  if (bytes.size() - at < length) return 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead == 0xe0) low = 0xa0;   // no overlong forms
  if (lead == 0xed) high = 0x9f;  // no surrogates
  if (lead == 0xf0) low = 0x90;
  if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

// How many bytes at the end start a sequence that the next piece may end.
std::size_t open_tail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if (byte < 0x80) return 0;
    if (byte >= 0xc0) return sequence_length(byte) > k ? k : 0;
  }
  return 0;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = valid_sequence_at(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void Utf8Check::feed(std::string_view bytes) {
  if (!valid_) return;
  if (!pending_.empty()) {
    const std::size_t wanted = sequence_length(static_cast<unsigned char>(pending_[0]));
    const std::size_t take = std::min(wanted - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < wanted) return;
    valid_ = is_utf8(pending_);
    pending_.clear();
    if (!valid_) return;
  }
  const std::size_t tail = open_tail(bytes);
  valid_ = is_utf8(bytes.substr(0, bytes.size() - tail));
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
    const std::size_t cut = open_tail(kept_);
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
    const std::size_t length = valid_sequence_at(text, i);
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
