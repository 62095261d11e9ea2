// Logins beside the password: a private key, and the password typed at a
// keyboard-interactive prompt.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "remote/session.h"
#include "remote/ssh_error.h"

namespace encship {

// Offers the key of `privatekey` (read through the platform layer, handed
// to libssh2 from memory). Nothing when the server accepted it; the
// server's refusal when it did not, after which another login may follow.
// A key that cannot be read, parsed or decrypted fails the login instead.
Result<std::optional<SshError>> log_in_with_key(SshSession& session, const Server& server);

// Whether the server lists keyboard-interactive among the logins it still
// takes for the user, and "password" not.
Result<bool> offers_keyboard_not_password(SshSession& session, const std::string& user);

// Keyboard-interactive: the password answers one prompt with echo off (the
// usual PAM conversation), once. Any other set of prompts fails the login
// with what was asked.
Result<void> log_in_at_the_keyboard(SshSession& session, const std::string& user,
                                    const std::string& password);

}  // namespace encship
