// The command run on the server after the uploads.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "remote/server_text.h"
#include "remote/session.h"

namespace encship {

// How much of each output stream the log gets, as it shows there (escapes
// and marks included). Enough for any report a command prints; beyond it
// only the count is kept, so that a runaway command (`yes`) can neither
// fill the memory nor the disk.
inline constexpr std::size_t kOutputKeptPerStream = 64 * 1024 * 1024;

// Runs the command on its own channel, collects both outputs (which must
// be UTF-8) and logs them; a non-zero exit status or a signal that ended
// the command is a warning, not a failure. Logs its own outcome line.
Result<void> run_command(SshSession& session, const std::string& command);

}  // namespace encship
