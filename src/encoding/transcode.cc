#include "encoding/transcode.h"

#include <memory>

namespace encship::encoding {
namespace {

// Text is made in pieces of this size, small enough to stay in the cache.
constexpr std::size_t kPieceSize = 64 * 1024;

}  // namespace

bool decode_pieces(TextEncoding from, std::string_view bytes,
                   const std::function<bool(std::string_view)>& take) {
  return decode_pieces(*make_decoder(from.id()), bytes, take);
}

bool decode_pieces(Decoder& decoder, std::string_view bytes,
                   const std::function<bool(std::string_view)>& take) {
  auto piece = std::make_unique_for_overwrite<char[]>(kPieceSize);
  auto in = reinterpret_cast<const Byte*>(bytes.data());
  const Byte* in_end = in + bytes.size();
  bool taking = true;
  do {
    char* out = piece.get();
    if (!decoder.decode(in, in_end, out, piece.get() + kPieceSize)) return false;
    if (taking && out != piece.get())
      taking = take(std::string_view(piece.get(), static_cast<std::size_t>(out - piece.get())));
  } while (in != in_end);
  return decoder.finish();
}

TranscodeFault transcode(TextEncoding from, TextEncoding to, std::string_view bytes,
                         ByteBuffer& out) {
  auto decoder = make_decoder(from.id());
  auto encoder = make_encoder(to.id());
  std::size_t growth = encoder->max_growth();
  // Room for the longest result up front: pages never written cost no
  // memory, and the buffer never moves. Where that much address space is
  // not to be had, the buffer grows as needed instead.
  std::size_t longest = bytes.size() * decoder->max_growth() * growth + kEncodeTailRoom;
  if (!out.try_reserve_exactly(out.size() + longest))
    out.reserve(out.size() + bytes.size() + kEncodeTailRoom);
  bool encodable = true;
  bool decoded = decode_pieces(*decoder, bytes, [&](std::string_view text) {
    out.reserve(out.size() + text.size() * growth + kEncodeTailRoom);
    encodable = encoder->encode(text, out);
    return encodable;
  });
  if (!decoded) return TranscodeFault::Decode;
  if (!encodable) return TranscodeFault::Encode;
  out.reserve(out.size() + kEncodeTailRoom);
  encoder->finish(out);
  return TranscodeFault::None;
}

}  // namespace encship::encoding
