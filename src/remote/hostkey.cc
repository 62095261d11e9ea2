/*
 * Decides whether the server's host key is the configured one. The hashes that libssh2 holds after
 * the handshake become Base64 text, and the form of `serverkey` picks whether SHA-1 or SHA-256 is
 * compared. Only an exact match succeeds; without a `serverkey` the fingerprints are logged and
 * the check fails.
 */
#include "remote/hostkey.h"

#include <algorithm>
#include <cstdint>

#include "core/notation.h"
#include "log/logger.h"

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
      // Without the cast, a byte from 0x80 up would sign-extend where char is signed and overwrite
      // the earlier bytes' bits.
      if (k < count) chunk |= static_cast<unsigned char>(bytes[i + k]);
    }
    // A group of `count` bytes gives count + 1 characters, then padding: the single byte 0x4D
    // makes the chunk 0x4D0000, indices 19 and 16, so "TQ==".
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

// 32 bytes encode to 44 characters, the last a `=` that the fingerprint drops: hence 43.
bool is_sha256_form(const std::string& key) {
  return key.size() == sha256_prefix.size() + 43 && key.starts_with(sha256_prefix);
}

}  // namespace

Result<void> check_host_key(SshSession& session, const Server& server) {
  LIBSSH2_SESSION* handle = session.handle();
  const char* hash = libssh2_hostkey_hash(handle, LIBSSH2_HOSTKEY_HASH_SHA1);
  if (hash == nullptr) return std::unexpected(RunError::message("Can't get SSH host key"));
  const std::string fingerprint = base64_text(std::string_view(hash, sha1_length));
  const char* hash256 = libssh2_hostkey_hash(handle, LIBSSH2_HOSTKEY_HASH_SHA256);
  const std::string fingerprint256 = hash256 != nullptr ? sha256_fingerprint(hash256) : "";
  const std::string& actual =
      server.serverkey && is_sha256_form(*server.serverkey) ? fingerprint256 : fingerprint;

  if (!server.serverkey) {
    log::warn("`serverkey` parameter is not set. Set it to {}", fingerprint);
    if (!fingerprint256.empty()) log::warn("Or set it to the SHA-256 form {}", fingerprint256);
    return std::unexpected(RunError::message("Server key is not set"));
  }
  // `actual` is empty when `serverkey` has the SHA-256 form but libssh2 gave no such hash; that
  // counts as a mismatch.
  if (actual.empty() || *server.serverkey != actual) {
    log::error("Invalid `serverkey` value. Expected: {}, Actual: {}", log_safe(*server.serverkey),
               fingerprint);
    if (!fingerprint256.empty()) log::error("Actual in SHA-256 form: {}", fingerprint256);
    log::error("This may indicate remote server reconfiguration or MitM hack attempt.");
    return std::unexpected(RunError::message("Invalid server key"));
  }
  return {};
}

}  // namespace encship
