// The source cut into pieces that convert each apart from the others,
// every other one on a second thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "convert/chunks.h"
#include "convert/strategy.h"
#include "core/error.h"
#include "encoding/encoding.h"
#include "encoding/transcode.h"
#include "platform/file.h"

namespace encship {

// The last place where `cut` allows cutting `bytes`, if no more than
// kCarryLimit bytes follow it; 0 if there is none.
std::size_t cut_point(Cut cut, std::string_view bytes);

// What a reading of the source in pieces found.
struct PiecesOutcome {
  encoding::TranscodeFault fault = encoding::TranscodeFault::None;
  std::uint64_t length = 0;  // bytes taken
};

// Reads the whole source once, in pieces converted each by a transcoder of
// its own, every other one on a second thread. With `tmp`, writes the
// result in order (nothing more after a fault); without, only finds the
// faults, and stops once the outcome is certain. With `length`, a source
// that turns out longer fails at once. A piece that cannot be cut (no
// place to cut near its end) and all after it are converted as they
// come, by one transcoder.
Result<PiecesOutcome> convert_in_pieces(platform::FileHandle& source, TextEncoding from,
                                        TextEncoding to, platform::FileHandle* tmp,
                                        std::optional<std::uint64_t> length, ChunkMemory& memory);

}  // namespace encship
