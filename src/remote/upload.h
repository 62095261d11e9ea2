// One file to the server by SCP.
#pragma once

#include "config/config.h"
#include "main/error.h"
#include "remote/session.h"

namespace encship {

// Sends the bytes that `tmp` holds now to `uploadpath` with mode 0644 and
// waits until the server has confirmed and closed the transfer. Logs its
// own outcome line.
Result<void> upload_file(SshSession& session, const File& file);

}  // namespace encship
