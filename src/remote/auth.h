// The login step: the handshake, the host-key check, the login.
#pragma once

#include "config/config.h"
#include "core/error.h"
#include "remote/session.h"

namespace encship {

// Sets the session up over its socket (which must be attached), checks the
// host key against `serverkey` (hostkey.h) and logs in (login.h). Without
// `serverkey` the fingerprints are logged for the user to copy and no
// secret is sent. Logs its own error line.
Result<void> ssh_auth(SshSession& session, const Server& server);

}  // namespace encship
