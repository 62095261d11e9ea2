// Decodes the input with every encoding and encodes each text it gives
// with every encoding; a conversion through the piecewise pipeline must
// agree with the whole-text decode and encode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encoding/codecs/codec.h"
#include "encoding/encoding.h"
#include "encoding/transcode.h"
#include "encoding/vector/utf8_validate.h"

namespace {

using encship::EncodingId;
using encship::TextEncoding;

void require(bool condition) {
  if (!condition) std::abort();
}

bool valid_utf8(std::string_view text) {
  auto begin = reinterpret_cast<const encship::encoding::Byte*>(text.data());
  return encship::encoding::valid_utf8_prefix(begin, begin + text.size()) == begin + text.size();
}

// Encodings whose decoder gives back exactly the text their encoder took;
// the others map a few characters to others (U+00A5 to 5C, halfwidth to
// fullwidth katakana, ...).
bool round_trips_exactly(EncodingId id) {
  switch (id) {
    case EncodingId::Gbk:
    case EncodingId::Gb18030:
    case EncodingId::EucJp:
    case EncodingId::Iso2022Jp:
    case EncodingId::ShiftJis:
    case EncodingId::Replacement: return false;
    default: return true;
  }
}

void check_encoders(std::string_view text) {
  for (int e = 0; e < encship::kEncodingCount; ++e) {
    TextEncoding encoding(static_cast<EncodingId>(e));
    auto bytes = encoding.encode(text);
    if (!bytes || encoding.id() == EncodingId::Replacement) continue;
    // What an encoder writes, its decoder reads, and writing that again
    // gives the same bytes.
    auto back = encoding.decode(*bytes);
    require(back.has_value());
    if (round_trips_exactly(encoding.id())) require(*back == text);
    auto again = encoding.encode(*back);
    require(again.has_value() && *again == *bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TextEncoding from(static_cast<EncodingId>(data[0] % encship::kEncodingCount));
  TextEncoding to(static_cast<EncodingId>(data[1] % encship::kEncodingCount));
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  for (int d = 0; d < encship::kEncodingCount; ++d) {
    auto text = TextEncoding(static_cast<EncodingId>(d)).decode(input);
    if (!text) continue;
    require(valid_utf8(*text));
    check_encoders(*text);
  }

  encship::encoding::ByteBuffer piecewise;
  auto fault = encship::encoding::transcode(from, to, input, piecewise);

  // The same input in three parts, cut where the first bytes say, as the
  // conversion of a file reads it: same fault, same bytes.
  std::size_t first = (data[0] * 131u + data[1]) % (input.size() + 1);
  std::size_t second =
      first + (data[1] % 5 == 0 ? 1 : (data[0] ^ data[1]) % (input.size() - first + 1));
  second = std::min(second, input.size());
  const std::string_view parts[] = {input.substr(0, first), input.substr(first, second - first),
                                    input.substr(second)};
  encship::encoding::Transcoder transcoder(from, to);
  encship::encoding::ByteBuffer in_parts;
  std::string pending;
  for (std::size_t i = 0; i < 3; ++i) {
    pending += parts[i];
    std::size_t used = transcoder.feed(pending, i == 2, &in_parts);
    require(used <= pending.size() && pending.size() - used < encship::encoding::kLongestSequence);
    pending.erase(0, used);
  }
  require(transcoder.fault() == fault);
  if (fault == encship::encoding::TranscodeFault::None)
    require(in_parts.view() == piecewise.view());
  auto text = from.decode(input);
  if (!text) {
    require(fault == encship::encoding::TranscodeFault::Decode);
    return 0;
  }
  auto bytes = to.encode(*text);
  if (!bytes) {
    require(fault == encship::encoding::TranscodeFault::Encode);
    return 0;
  }
  require(fault == encship::encoding::TranscodeFault::None && piecewise.view() == *bytes);
  return 0;
}
