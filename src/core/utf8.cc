/*
 * Decides well-formedness from the lead byte: it fixes the sequence's length and the range of the
 * second byte, and later bytes need only be continuations. The scan stops at the first sequence
 * that fails; validity is that stop compared with the end, and a fault is classified by examining
 * the bytes at the stop again. The remaining two functions look at one end of the text only and do
 * not validate the rest.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace encship::utf8 {
namespace {

using Byte = unsigned char;

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t load64(const Byte* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The range of the byte after `lead` that leaves no overlong form, no
// surrogate and nothing past U+10FFFF.
constexpr Byte second_low(Byte lead) { return lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80; }
constexpr Byte second_high(Byte lead) { return lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF; }

constexpr bool continuation(Byte byte) { return (byte & 0xC0) == 0x80; }

const Byte* bytes_of(std::string_view text) { return reinterpret_cast<const Byte*>(text.data()); }

}  // namespace

const Byte* valid_prefix(const Byte* in, const Byte* end) {
  while (in < end) {
    // The size test comes first so that both loads stay inside the range. A block with a high bit
    // falls through to a single step, after which the block is tried again.
    if (end - in >= 16 && ((load64(in) | load64(in + 8)) & kHighBits) == 0) {
      in += 16;
      continue;
    }
    const Byte lead = *in;
    const std::size_t length = sequence_length(lead);
    if (length == 1) {
      ++in;
      continue;
    }
    // The length must fit before in[1] to in[3] are read.
    if (length == 0 || static_cast<std::size_t>(end - in) < length) return in;
    if (in[1] < second_low(lead) || in[1] > second_high(lead)) return in;
    if (length >= 3 && !continuation(in[2])) return in;
    if (length == 4 && !continuation(in[3])) return in;
    in += length;
  }
  return in;
}

bool is_valid(std::string_view bytes) {
  const Byte* end = bytes_of(bytes) + bytes.size();
  return valid_prefix(bytes_of(bytes), end) == end;
}

std::optional<Fault> find_fault(std::string_view bytes) {
  const Byte* start = bytes_of(bytes);
  const Byte* end = start + bytes.size();
  const Byte* at = valid_prefix(start, end);
  if (at == end) return std::nullopt;
  Fault fault{static_cast<std::size_t>(at - start), 1};
  const std::size_t length = sequence_length(*at);
  if (length == 0) return fault;
  const auto left = static_cast<std::size_t>(end - at);
  if (left < 2) return Fault{fault.index, 0};
  if (at[1] < second_low(*at) || at[1] > second_high(*at)) return fault;
  // For E2 82 7A the byte at k = 2 is no continuation, so the fault's length is 2; had the input
  // ended there, it would be 0.
  for (std::size_t k = 2; k < length; ++k) {
    if (left <= k) return Fault{fault.index, 0};
    if (!continuation(at[k])) return Fault{fault.index, k};
  }
  return fault;  // not reached: the sequence would be whole
}

Character front(std::string_view text) {
  if (text.empty()) return {};
  const Byte* at = bytes_of(text);
  const std::size_t length = sequence_length(*at);
  if (length == 0 || text.size() < length) return {};
  if (length == 1) return {1, *at};
  if (at[1] < second_low(*at) || at[1] > second_high(*at)) return {};
  // The mask keeps the lead's payload: for E2 82 AC it is 0x0F, giving 2, then 0x82, then 0x20AC.
  char32_t code = *at & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!continuation(at[i])) return {};
    code = (code << 6) | (at[i] & 0x3F);
  }
  return {length, code};
}

std::size_t open_tail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const auto byte = static_cast<Byte>(bytes[bytes.size() - k]);
    if (byte < 0x80) return 0;
    if (byte >= 0xC0) return sequence_length(byte) > k ? k : 0;
  }
  return 0;
}

}  // namespace encship::utf8
