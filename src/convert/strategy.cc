/*
 * Decides from the two encodings alone where a source may be cut and whether pieces are worth it;
 * pieces_pay asks piece_cut first, so a pair without a cut is refused however slow its codecs.
 */
#include "convert/strategy.h"

#include "encoding/transcode.h"

namespace encship {

bool worth_overlapping(TextEncoding from, TextEncoding to) {
  return from.east_asian() || to.east_asian();
}

Cut piece_cut(TextEncoding from, TextEncoding to) {
  // Each piece starts a fresh encoder.
  if (to.stateful()) return Cut::None;
  if (from.cuts_after_low_ascii()) return Cut::AfterAscii;
  if (from.id() == EncodingId::Iso2022Jp) return Cut::BeforeEscape;
  return Cut::None;
}

bool pieces_pay(TextEncoding from, TextEncoding to) {
  if (piece_cut(from, to) == Cut::None) return false;
  return worth_overlapping(from, to) ||
         (from.id() == EncodingId::Utf8 && !encoding::conversion_keeps_bytes(from, to));
}

}  // namespace encship
