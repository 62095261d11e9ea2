// The SSH handshake, host-key check and password login; the disconnect.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "remote/session.h"

namespace encship {

// Sets the session up over its socket (which must be attached), checks the
// host key's SHA-1 fingerprint against `serverkey` and logs in with the
// password. Without `serverkey` the fingerprint is logged for the user to
// copy and the password is not sent. Logs its own error line.
Result<void> ssh_auth(SshSession& session, const Server& server);

// The disconnect message at the end of a successful run.
Result<void> disconnect(SshSession& session);

// Standard Base64 with "=" padding.
std::string base64_text(std::string_view bytes);

}  // namespace encship
