// Whole buffers read from and written to the files of the conversion.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "core/error.h"
#include "platform/file.h"

namespace encship {

// Reads up to `bytes.size()` bytes, fewer only at the end of the file.
std::expected<std::size_t, platform::OsError> read_full(platform::FileHandle& file,
                                                        std::span<char> bytes);

// Writes all of `bytes`, however many calls it takes.
Result<void> write_all(platform::FileHandle& file, std::string_view bytes);

}  // namespace encship
