// The conversion step: one file re-encoded into its temporary copy.
#pragma once

#include <cstddef>

#include "config/config.h"
#include "core/error.h"
#include "encoding/encoding.h"

namespace encship {

// A regular file is read in chunks of this size, into one buffer used again
// and again: fresh memory costs more to touch than the conversion itself,
// and a chunk and its converted bytes together stay in the processor's
// second-level cache.
inline constexpr std::size_t kConvertChunkSize = 1 << 18;

// Decodes `source` with `from`, encodes it with `to` and writes the bytes
// to `tmp`, which is created or truncated only once the whole source is
// known to convert; a new `tmp` gets the source's permissions. Both must be
// regular files (or `tmp` not there yet): a named pipe or a device is
// refused at once. The source is checked in a first reading and converted
// in a second, a chunk at a time; a `tmp` that is the source itself is
// converted into memory first, a chunk at a time, and written over in
// place once the bytes beyond its old end are written and on the disk. A
// stop request ends the step only where opening or reading a file waits.
// On failure, logs which file failed; then, always, its outcome line.
Result<void> convert_file(const File& file, TextEncoding from, TextEncoding to);

}  // namespace encship
