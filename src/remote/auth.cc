#include "remote/auth.h"

#include <algorithm>
#include <cstdint>

#include "log/logger.h"
#include "main/step_log.h"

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

Result<void> authenticate(SshSession& session, const Server& server) {
  LIBSSH2_SESSION* handle = session.handle();
  libssh2_session_flag(handle, LIBSSH2_FLAG_COMPRESS, 1);
  libssh2_session_set_blocking(handle, 1);
  if (libssh2_session_handshake(handle, session.socket->native()) != 0) {
    return std::unexpected(RunError::ssh(session_error(handle)));
  }

  const char* hash = libssh2_hostkey_hash(handle, LIBSSH2_HOSTKEY_HASH_SHA1);
  if (hash == nullptr) return std::unexpected(RunError::message("Can't get SSH host key"));
  const std::string fingerprint = base64_text(std::string_view(hash, sha1_length));

  // Without a key to compare with, the server is unverified: it gets the
  // fingerprint in the log, not the password.
  if (!server.serverkey) {
    log::warn("`serverkey` parameter is not set. Set it to {}", fingerprint);
    return std::unexpected(RunError::message("Server key is not set"));
  }
  if (*server.serverkey != fingerprint) {
    log::error("Invalid `serverkey` value. Expected: {}, Actual: {}", *server.serverkey,
               fingerprint);
    log::error("This may indicate remote server reconfiguration or MitM hack attempt.");
    return std::unexpected(RunError::message("Invalid server key"));
  }

  if (libssh2_userauth_password_ex(handle, server.user.data(),
                                   static_cast<unsigned>(server.user.size()),
                                   server.password.data(),
                                   static_cast<unsigned>(server.password.size()), nullptr) != 0) {
    return std::unexpected(RunError::ssh(session_error(handle)));
  }
  return {};
}

}  // namespace

Result<void> ssh_auth(SshSession& session, const Server& server) {
  auto result = authenticate(session, server);
  if (!result) log_step_failure("ssh_auth", result.error());
  return result;
}

Result<void> disconnect(SshSession& session) {
  if (libssh2_session_disconnect_ex(session.handle(), SSH_DISCONNECT_BY_APPLICATION, "Finished",
                                    "") != 0) {
    return std::unexpected(RunError::ssh(session_error(session.handle())));
  }
  return {};
}

}  // namespace encship
