// The conversion step: one file re-encoded into its temporary copy.
#pragma once

#include "config/config.h"
#include "encoding/encoding.h"
#include "main/error.h"

namespace encship {

// Reads `source` whole, decodes it with `from`, encodes it with `to` and
// writes the bytes to `tmp`, which is created or truncated only once both
// succeeded. Logs its outcome line.
Result<void> convert_file(const File& file, TextEncoding from, TextEncoding to);

}  // namespace encship
