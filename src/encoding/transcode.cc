#include "encoding/transcode.h"

#include <memory>

#include "encoding/vector/avx512_blocks.h"
#include "encoding/vector/cpu.h"
#include "encoding/vector/utf8_validate.h"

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
  Transcoder transcoder(from, to);
  // Room for the longest result up front: pages never written cost no
  // memory, and the buffer never moves. Where that much address space is
  // not to be had, the buffer grows as needed instead.
  std::size_t longest =
      bytes.size() * make_decoder(from.id())->max_growth() * make_encoder(to.id())->max_growth() +
      kEncodeTailRoom;
  if (!out.try_reserve_exactly(out.size() + longest))
    out.reserve(out.size() + bytes.size() + kEncodeTailRoom);
  transcoder.feed(bytes, true, &out);
  return transcoder.fault();
}

bool conversion_can_fail(TextEncoding from, TextEncoding to) {
  return !make_decoder(from.id())->total() || !make_encoder(to.id())->total();
}

bool conversion_keeps_bytes(TextEncoding from, TextEncoding to) {
  return from.id() == EncodingId::Utf8 && to.encodes_as_utf8();
}

bool check_keeps_pace_with_reading(TextEncoding from, TextEncoding to) {
  if (!vector_level_usable(VectorLevel::Avx512)) return false;
  // Korean and Chinese letters keep to rows that the encoders' check
  // passes whole.
  const bool scanned = to.single_byte() || encoder_checks_whole_rows(to.id());
  return (from.id() == EncodingId::Utf8 && scanned) ||
         (from.east_asian() && !from.stateful() && to.id() == EncodingId::Utf8);
}

Transcoder::Transcoder(TextEncoding from, TextEncoding to)
    : decoder_(make_decoder(from.id())),
      encoder_(make_encoder(to.id())),
      from_utf8_(from.id() == EncodingId::Utf8),
      to_utf8_(to.encodes_as_utf8()) {}

TranscodeFault Transcoder::fault() const {
  if (!decoded_) return TranscodeFault::Decode;
  if (!encoded_) return TranscodeFault::Encode;
  return TranscodeFault::None;
}

bool Transcoder::undecided() const { return decoded_ && (encoded_ || !decoder_->total()); }

std::size_t Transcoder::feed(std::string_view bytes, bool last, ByteBuffer* out) {
  if (!decoded_) return bytes.size();
  auto begin = reinterpret_cast<const Byte*>(bytes.data());
  const Byte* end = begin + bytes.size();
  // Sequences that start before `stop` are whole in this part.
  const Byte* stop = last ? end : end - std::min(bytes.size(), kLongestSequence - 1);
  const Byte* in = begin;
  // A check where the encoder cannot fail needs the decoder alone.
  bool encoding = encoded_ && (out != nullptr || !encoder_->total());
  if (!encoding) {
    decoded_ = decoder_->check(in, stop, end);
  } else if (from_utf8_) {
    // Valid UTF-8 is its own text: it goes to the encoder as it is.
    const Byte* valid = valid_utf8_prefix(in, end);
    encode(
        std::string_view(reinterpret_cast<const char*>(in), static_cast<std::size_t>(valid - in)),
        out);
    in = valid;
    // A stop before `stop` is an invalid or (at the end) cut character.
    decoded_ = in >= stop;
  } else {
    decode_and_encode(in, stop, end, out);
  }
  if (!decoded_) return bytes.size();
  if (last) {
    decoded_ = decoder_->finish();
    if (decoded_ && encoding && encoded_) {
      ByteBuffer& target = out != nullptr ? *out : scratch_;
      target.reserve(target.size() + kEncodeTailRoom);
      encoder_->finish(target);
    }
  }
  return static_cast<std::size_t>(in - begin);
}

void Transcoder::decode_and_encode(const Byte*& in, const Byte* stop, const Byte* end,
                                   ByteBuffer* out) {
  if (out != nullptr && to_utf8_) {
    // The text is the output: decoded straight into it, not copied.
    while (in < stop) {
      std::size_t room =
          static_cast<std::size_t>(stop - in) * decoder_->max_growth() + kWideDecodeRoom;
      out->reserve(out->size() + room);
      char* text_end = out->end();
      bool ok = decoder_->decode(in, stop, end, text_end, text_end + room);
      out->commit(text_end);
      if (!ok) {
        decoded_ = false;
        return;
      }
    }
    return;
  }
  if (!piece_) piece_ = std::make_unique_for_overwrite<char[]>(kPieceSize);
  while (in < stop) {
    char* text = piece_.get();
    char* text_end = text;
    if (!decoder_->decode(in, stop, end, text_end, text + kPieceSize)) {
      decoded_ = false;
      return;
    }
    encode(std::string_view(text, static_cast<std::size_t>(text_end - text)), out);
    if (!encoded_) {
      // Only a decoding fault can change the outcome now.
      decoded_ = decoder_->check(in, stop, end);
      return;
    }
  }
}

void Transcoder::encode(std::string_view text, ByteBuffer* out) {
  if (text.empty()) return;
  if (out == nullptr) {
    // Only checked: nothing is written.
    encoded_ = encoder_->check(text);
    return;
  }
  out->reserve(out->size() + text.size() * encoder_->max_growth() + kEncodeTailRoom);
  encoded_ = encoder_->encode(text, *out);
}

}  // namespace encship::encoding

namespace encship {

std::expected<std::string, CodecError> TextEncoding::decode(std::string_view bytes) const {
  std::string text;
  bool ok = encoding::decode_pieces(*this, bytes, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  if (!ok) return std::unexpected(CodecError{"malformed input"});
  return text;
}

std::expected<std::string, CodecError> TextEncoding::encode(std::string_view text) const {
  auto begin = reinterpret_cast<const encoding::Byte*>(text.data());
  if (encoding::valid_utf8_prefix(begin, begin + text.size()) != begin + text.size())
    return std::unexpected(CodecError{"text is not UTF-8"});
  auto encoder = encoding::make_encoder(id_);
  encoding::ByteBuffer bytes;
  bytes.reserve(text.size() * encoder->max_growth() + encoding::kEncodeTailRoom);
  if (!encoder->encode(text, bytes)) return std::unexpected(CodecError{"unmappable character"});
  encoder->finish(bytes);
  return std::string(bytes.view());
}

}  // namespace encship
