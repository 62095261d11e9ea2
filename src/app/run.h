// One run of the program, from opening the log to ending the SSH session.
#pragma once

#include "config/config.h"
#include "core/error.h"
#include "remote/session.h"

namespace encship {

// The whole run in the working directory; stops at the first failure.
Result<void> run();

// The phases after the conversions (and their closing line): connect, log
// in, upload every file, run the command if one is set, and disconnect.
Result<void> deliver_files(SshSession& session, const Config& config);

// Writes the report of a failed run to standard error; the exit status.
int final_report(const Result<void>& outcome);

}  // namespace encship
