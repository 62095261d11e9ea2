// Which way a pair of encodings is converted: on one thread or beside a
// second one, in chunks or in pieces, and where the source may be cut.
#pragma once

#include "encoding/encoding.h"

namespace encship {

// Whether converting takes long enough that reading and writing are
// better done beside it, on another processor: true of the multi-byte
// East Asian codecs. The others convert about as fast as the files are
// read and written, and handing chunks between processors costs them
// more than it saves.
bool worth_overlapping(TextEncoding from, TextEncoding to);

// Where the source can be cut into pieces that convert each apart from the
// others, with the outcome of converting it whole. No character of any
// encoder but ISO-2022-JP's leaves a state behind.
enum class Cut {
  None,
  // After any byte from 0x00 to 0x2F: such a byte is never inside a
  // character of UTF-8, of a single-byte encoding or of the stateless East
  // Asian encodings (their trail bytes are 0x30 and up), and leaves no
  // state behind in their decoders.
  AfterAscii,
  // Before an escape of ISO-2022-JP: it sets the decoder's whole state,
  // unless it follows another escape, which the whole decoder finds a
  // fault. So the cut is made only where none of the three bytes before
  // starts one. An escape where a trail byte is due is a fault either way:
  // the piece before ends with a character cut short.
  BeforeEscape,
};

Cut piece_cut(TextEncoding from, TextEncoding to);

// Whether the source is converted in pieces on two processors: where the
// conversion takes long against reading and writing, as for the East
// Asian codecs and for UTF-8 encoded into anything else (measured: 3 to
// 11 % quicker). Decoding into UTF-8 writes more than it reads, and gained
// nothing.
bool pieces_pay(TextEncoding from, TextEncoding to);

}  // namespace encship
