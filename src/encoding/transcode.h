// Decoding and encoding a whole text piece by piece.
#pragma once

#include <functional>
#include <string_view>

#include "encoding/codec.h"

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

}  // namespace encship::encoding
