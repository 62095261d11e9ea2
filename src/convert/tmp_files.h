// The check of the [[file]] entries' `tmp` paths before any file is
// converted.
#pragma once

#include <vector>

#include "config/config.h"
#include "core/error.h"

namespace encship {

// Fails when a `tmp` exists and is not a regular file (/dev/null, a folder,
// a named pipe: writing into it loses the result, or waits for ever), or
// when two entries convert different sources into one `tmp` (the later
// result would replace the earlier one, and both uploads carry it). The
// same source converted into one `tmp` twice is no fault. Paths that lead
// to one file (links, other spellings) are one path where the file exists.
// Logs its own outcome line.
Result<void> check_tmp_files(const std::vector<File>& files);

}  // namespace encship
