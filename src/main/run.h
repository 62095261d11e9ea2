// One run of the program, from opening the log to ending the SSH session.
#pragma once

#include "main/error.h"

namespace encship {

// The whole run in the working directory; stops at the first failure.
Result<void> run();

// Writes the report of a failed run to standard error; the exit status.
int final_report(const Result<void>& outcome);

}  // namespace encship
