// The login after the host key is checked: every method, in their order.
#pragma once

#include "config/config.h"
#include "core/error.h"
#include "remote/session.h"

namespace encship {

// The key of `privatekey` first, when set; if the server refuses it, the
// password where there is one. The password goes through "password", the
// way every run has logged in; a server that refuses it, and offers
// keyboard-interactive but not "password", gets it at its prompt instead.
// A key that cannot be read, parsed or decrypted fails the login at once.
Result<void> log_in(SshSession& session, const Server& server);

}  // namespace encship
