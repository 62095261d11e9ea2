// The command run on the server after the uploads.
#pragma once

#include <string>
#include <string_view>

#include "main/error.h"
#include "remote/session.h"

namespace encship {

// Runs the command on its own channel, collects both outputs (which must
// be UTF-8) and logs them; a non-zero exit status or a signal that ended
// the command is a warning, not a failure. Logs its own outcome line.
Result<void> run_command(SshSession& session, const std::string& command);

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

}  // namespace encship
