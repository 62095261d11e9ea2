/*
 * Runs the handshake, the host-key check and the login strictly in that order and stops at the
 * first failure, so `log_in` is reached only once the key has matched.
 */
#include "remote/auth.h"

#include "core/step_log.h"
#include "remote/hostkey.h"
#include "remote/login.h"

namespace encship {

namespace {

Result<void> authenticate(SshSession& session, const Server& server) {
  if (auto shaken = handshake(session); !shaken) return shaken;
  if (auto checked = check_host_key(session, server); !checked) return checked;
  return log_in(session, server);
}

}  // namespace

Result<void> ssh_auth(SshSession& session, const Server& server) {
  auto result = authenticate(session, server);
  if (!result) log_step_failure("ssh_auth", result.error());
  return result;
}

}  // namespace encship
