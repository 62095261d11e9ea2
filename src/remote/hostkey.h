// The server's host key: its fingerprints, the check against `serverkey`,
// and the lines that show a server without `serverkey` to the user.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "remote/session.h"

namespace encship {

// Checks the host key of the handshake just made against `serverkey`: its
// SHA-1 fingerprint, or SHA-256 when `serverkey` has that form. Without
// `serverkey` the server is unverified: the fingerprints are logged for the
// user to copy, and the check fails so that nothing is sent to it.
Result<void> check_host_key(SshSession& session, const Server& server);

// Standard Base64 with "=" padding.
std::string base64_text(std::string_view bytes);

}  // namespace encship
