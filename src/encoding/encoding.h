// Character encodings chosen by label, with strict decoding and encoding.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "encoding/codecs/encoding_id.h"

namespace encship {

// A failed strict decode or encode. Nobody shows it to the user: the
// conversion step reports its own message instead.
struct CodecError {
  std::string what;
};

// One encoding; a plain value, valid for the whole run.
class TextEncoding {
 public:
  explicit constexpr TextEncoding(EncodingId id) : id_(id) {}

  EncodingId id() const { return id_; }

  // The name the log shows, e.g. "windows-1251" or "windows-31j".
  std::string_view name() const;

  // What decides how a file in the encoding is best converted.

  // One of the multi-byte East Asian encodings (GBK, gb18030, Big5,
  // EUC-JP, ISO-2022-JP, Shift_JIS, EUC-KR), whose codecs take long
  // against reading and writing the bytes.
  bool east_asian() const;

  // Whether its encoder's bytes for a character depend on the characters
  // before it (ISO-2022-JP switches character sets by escapes).
  bool stateful() const;

  // One of the single-byte encodings of the index data, IBM866 to
  // x-mac-cyrillic: bytes 80 to FF stand for the characters of a table of
  // 128. Not x-user-defined, whose bytes 80 to FF stand for a row of
  // Private Use code points.
  bool single_byte() const;

  // Whether its encoder writes the text as it is, UTF-8: UTF-8 itself and
  // replacement (whose encoder is UTF-8's).
  bool encodes_as_utf8() const;

  // Whether a byte from 0x00 to 0x2F always stands for a character of its
  // own and leaves the decoder as it found it, so that a text can be cut
  // after one: not in UTF-16 (such bytes are halves of code units), nor
  // in ISO-2022-JP (whose escapes set a state), nor in replacement.
  bool cuts_after_low_ascii() const;

  // Bytes to text (UTF-8); the first malformed, unmapped or cut-off
  // sequence fails the whole decode. No byte-order mark is sniffed or
  // removed.
  std::expected<std::string, CodecError> decode(std::string_view bytes) const;

  // Text (UTF-8) to bytes; the first character the encoding cannot
  // represent fails the whole encode, as does text that is not UTF-8.
  std::expected<std::string, CodecError> encode(std::string_view text) const;

  friend bool operator==(TextEncoding, TextEncoding) = default;

 private:
  EncodingId id_;
};

// The encoding a label selects, if any: surrounding spaces, tabs, line
// feeds, form feeds and carriage returns are ignored, ASCII letters match
// either case.
std::optional<TextEncoding> find_encoding(std::string_view label);

// The step: find_encoding, or the "Wrong encoding name" error, logged.
Result<TextEncoding> get_encoding(std::string_view label);

}  // namespace encship
