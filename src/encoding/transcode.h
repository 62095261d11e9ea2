// Decoding and encoding a whole text piece by piece.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "encoding/codecs/codec.h"
#include "encoding/encoding.h"

namespace encship::encoding {

// Decodes the bytes strictly, handing the text over in pieces of whole
// characters as they are made; `take` returning false only stops the hand-
// over, not the check of the rest. False if the bytes do not decode.
bool decode_pieces(TextEncoding from, std::string_view bytes,
                   const std::function<bool(std::string_view)>& take);

bool decode_pieces(Decoder& decoder, std::string_view bytes,
                   const std::function<bool(std::string_view)>& take);

enum class TranscodeFault { None, Decode, Encode };

// Decodes `bytes` with `from` and encodes the text with `to`, appending to
// `out`, without holding the whole text. A decoding fault anywhere wins
// over an unencodable character before it.
TranscodeFault transcode(TextEncoding from, TextEncoding to, std::string_view bytes,
                         ByteBuffer& out);

// Whether converting from `from` to `to` can fail at all.
bool conversion_can_fail(TextEncoding from, TextEncoding to);

// Whether the only bytes that convert without a fault are UTF-8, which
// converts to the same bytes.
bool conversion_keeps_bytes(TextEncoding from, TextEncoding to);

// Whether finding the faults takes about as long as reading the bytes:
// where a 64-byte scan does it (UTF-8 into a single-byte encoding, or an
// East Asian encoding other than ISO-2022-JP into UTF-8, with AVX-512).
bool check_keeps_pace_with_reading(TextEncoding from, TextEncoding to);

// Decodes and encodes a text that arrives in consecutive parts, of any
// size and cut anywhere. As with transcode, a decoding fault anywhere wins
// over an unencodable character before it: after such a character the rest
// is still decoded, but nothing more is encoded.
class Transcoder {
 public:
  Transcoder(TextEncoding from, TextEncoding to);

  // Takes the next part of the input; `last` when nothing follows it. With
  // `out`, appends the encoded bytes there; without, only finds the
  // faults. Returns the number of bytes used: the rest, fewer than
  // kLongestSequence bytes of a sequence that the next part completes,
  // must be given again at the start of the next part. After a decoding
  // fault the input is of no more interest, and all of it counts as used.
  std::size_t feed(std::string_view bytes, bool last, ByteBuffer* out);

  TranscodeFault fault() const;

  // Whether the rest of the input could still change the outcome: not
  // after a decoding fault, nor after an unencodable character where
  // decoding cannot fail.
  bool undecided() const;

 private:
  void encode(std::string_view text, ByteBuffer* out);
  void decode_and_encode(const Byte*& in, const Byte* stop, const Byte* end, ByteBuffer* out);

  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<Encoder> encoder_;
  bool from_utf8_;
  bool to_utf8_;  // the text itself is the output
  bool decoded_ = true;
  bool encoded_ = true;
  ByteBuffer scratch_;             // encoder output that is only checked
  std::unique_ptr<char[]> piece_;  // decoded text on its way to the encoder
};

}  // namespace encship::encoding
