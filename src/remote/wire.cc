/*
 * Appends big-endian integers and length-prefixed strings to a buffer, and takes them back off the
 * front of a view that shrinks with each field read.
 */
#include "remote/wire.h"

namespace encship {

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void put_u64(std::string& out, std::uint64_t value) {
  put_u32(out, static_cast<std::uint32_t>(value >> 32));
  put_u32(out, static_cast<std::uint32_t>(value));
}

void put_string(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

std::optional<std::uint32_t> FieldReader::u32() {
  if (rest_.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  // Without the cast to unsigned char, a byte such as 0x80 could be sign-extended and set the
  // higher bits.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(rest_[i]);
  rest_.remove_prefix(4);
  return value;
}

std::optional<std::string_view> FieldReader::text() {
  auto length = u32();
  if (!length || rest_.size() < *length) return std::nullopt;
  // The result points into the bytes given to the reader, so it must not outlive them.
  std::string_view value = rest_.substr(0, *length);
  rest_.remove_prefix(*length);
  return value;
}

bool FieldReader::skip(std::string_view prefix) {
  if (!rest_.starts_with(prefix)) return false;
  rest_.remove_prefix(prefix.size());
  return true;
}

}  // namespace encship
