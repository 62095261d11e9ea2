// UTF-8 validation, as many bytes at a time as the processor takes.
#pragma once

#include "encoding/vector/packed_utf8.h"

namespace encship::encoding {

// The end of the longest prefix of [in, end) that is whole, valid UTF-8
// characters. A character cut off by `end` is left out, like an invalid one.
const Byte* valid_utf8_prefix(const Byte* in, const Byte* end);

}  // namespace encship::encoding
