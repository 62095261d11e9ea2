#include "remote/auth.h"

#include <algorithm>
#include <cstdint>

#include "core/notation.h"
#include "core/step_log.h"
#include "log/logger.h"
#include "remote/login.h"
#include "remote/wait.h"

namespace encship {

std::string base64_text(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t chunk = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      chunk <<= 8;
      if (k < count) chunk |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= count ? alphabet[(chunk >> (18 - 6 * k)) & 0x3f] : '=';
    }
  }
  return text;
}

namespace {

constexpr std::size_t sha1_length = 20;
constexpr std::size_t sha256_length = 32;
constexpr std::string_view sha256_prefix = "SHA256:";

// The form that ssh-keygen and ssh show: "SHA256:" and the Base64 text
// without its padding.
std::string sha256_fingerprint(const char* hash) {
  std::string text = base64_text(std::string_view(hash, sha256_length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return std::string(sha256_prefix) + text;
}

bool is_sha256_form(const std::string& key) {
  return key.size() == sha256_prefix.size() + 43 && key.starts_with(sha256_prefix);
}

constexpr Waiting kLogin{"the login", true};

// The password through "password", the way every run has logged in. A
// server that refuses it, and offers keyboard-interactive but not
// "password", gets it at its prompt instead.
Result<void> log_in_with_password(SshSession& session, const Server& server) {
  LIBSSH2_SESSION* handle = session.handle();
  const std::string& password = *server.password;
  auto accepted = keep_calling(session, kLogin, [&] {
    return libssh2_userauth_password_ex(handle, server.user.data(),
                                        static_cast<unsigned>(server.user.size()), password.data(),
                                        static_cast<unsigned>(password.size()), nullptr);
  });
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  if (*accepted == 0) return {};
  SshError refused = session_error(handle);
  if (refused.code == LIBSSH2_ERROR_AUTHENTICATION_FAILED) {
    auto keyboard = offers_keyboard_not_password(session, server.user);
    if (!keyboard) return std::unexpected(std::move(keyboard.error()));
    if (*keyboard) return log_in_at_the_keyboard(session, server.user, password);
  }
  return std::unexpected(run_error(std::move(refused)));
}

// The key first; if the server refuses it, the password where there is one.
Result<void> log_in(SshSession& session, const Server& server) {
  if (server.privatekey) {
    auto refusal = log_in_with_key(session, server);
    if (!refusal) return std::unexpected(std::move(refusal.error()));
    if (!*refusal) return {};
    if (!server.password) return std::unexpected(run_error(std::move(**refusal)));
  }
  if (!server.password) return std::unexpected(RunError::message("No password to log in with"));
  return log_in_with_password(session, server);
}

Result<void> authenticate(SshSession& session, const Server& server) {
  LIBSSH2_SESSION* handle = session.handle();
  libssh2_session_flag(handle, LIBSSH2_FLAG_COMPRESS, 1);
  // Non-blocking from here on: every wait on the server is bounded.
  libssh2_session_set_blocking(handle, 0);
  auto shaken = keep_calling(session, {"the handshake", true}, [&] {
    return libssh2_session_handshake(handle, session.socket->native());
  });
  if (!shaken) return std::unexpected(std::move(shaken.error()));
  if (*shaken != 0) return std::unexpected(run_error(session_error(handle)));

  const char* hash = libssh2_hostkey_hash(handle, LIBSSH2_HOSTKEY_HASH_SHA1);
  if (hash == nullptr) return std::unexpected(RunError::message("Can't get SSH host key"));
  const std::string fingerprint = base64_text(std::string_view(hash, sha1_length));
  const char* hash256 = libssh2_hostkey_hash(handle, LIBSSH2_HOSTKEY_HASH_SHA256);
  const std::string fingerprint256 = hash256 != nullptr ? sha256_fingerprint(hash256) : "";
  const std::string& actual =
      server.serverkey && is_sha256_form(*server.serverkey) ? fingerprint256 : fingerprint;

  // Without a key to compare with, the server is unverified: it gets the
  // fingerprint in the log, not the password.
  if (!server.serverkey) {
    log::warn("`serverkey` parameter is not set. Set it to {}", fingerprint);
    if (!fingerprint256.empty()) log::warn("Or set it to the SHA-256 form {}", fingerprint256);
    return std::unexpected(RunError::message("Server key is not set"));
  }
  if (actual.empty() || *server.serverkey != actual) {
    log::error("Invalid `serverkey` value. Expected: {}, Actual: {}", log_safe(*server.serverkey),
               fingerprint);
    if (!fingerprint256.empty()) log::error("Actual in SHA-256 form: {}", fingerprint256);
    log::error("This may indicate remote server reconfiguration or MitM hack attempt.");
    return std::unexpected(RunError::message("Invalid server key"));
  }

  return log_in(session, server);
}

}  // namespace

Result<void> ssh_auth(SshSession& session, const Server& server) {
  auto result = authenticate(session, server);
  if (!result) log_step_failure("ssh_auth", result.error());
  return result;
}

Result<void> disconnect(SshSession& session) {
  auto said = keep_calling(session, {"the disconnect"}, [&] {
    return libssh2_session_disconnect_ex(session.handle(), SSH_DISCONNECT_BY_APPLICATION,
                                         "Finished", "");
  });
  if (!said) return std::unexpected(std::move(said.error()));
  if (*said != 0) return std::unexpected(run_error(session_error(session.handle())));
  return {};
}

}  // namespace encship
