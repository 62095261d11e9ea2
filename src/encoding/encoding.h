// Character encodings chosen by label, with strict decoding and encoding.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace encship {

// The encodings of the label table, one per row.
enum class EncodingId : std::uint8_t {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  MacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  UserDefined,
};

inline constexpr int kEncodingCount = 40;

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
