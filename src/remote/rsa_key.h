// RSA private keys for the login, signed with SHA-512 (rsa-sha2-512), as
// OpenSSH 8.8 and later require: libssh2 1.10 signs RSA logins with SHA-1
// only, so the program reads and signs with them itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace encship {

inline constexpr std::string_view kRsaSignature = "rsa-sha2-512";

// An RSA key pair held by OpenSSL.
class RsaKey {
 public:
  explicit RsaKey(void* key);  // an EVP_PKEY, owned from here on
  RsaKey(RsaKey&&) noexcept = default;
  RsaKey& operator=(RsaKey&&) noexcept = default;
  ~RsaKey();

  // The public key as the login offers it: the algorithm's name, then the
  // exponent and the modulus.
  std::string public_blob() const;

  // The signature of `data`: SHA-512 with PKCS #1 v1.5 padding.
  std::optional<std::string> sign(std::string_view data) const;

 private:
  struct Free {
    void operator()(void* key) const;
  };
  std::unique_ptr<void, Free> key_;
};

// The key in the file's bytes, if it is an RSA key: in OpenSSH's format
// (not encrypted) or in PEM (PKCS #1 or #8, encrypted or not). Nothing for
// keys of other types, which libssh2 reads itself. `describe` names the
// file in errors; the key's bytes never appear in them.
Result<std::optional<RsaKey>> read_rsa_key(std::string_view bytes,
                                           const std::optional<std::string>& passphrase,
                                           std::string_view describe);

// The type named in the public part of a key in OpenSSH's format
// ("ssh-ed25519", "ssh-rsa", ...), and whether its private part is
// encrypted; nothing for other formats.
struct OpensshKeyInfo {
  std::string type;
  bool encrypted = false;
};
std::optional<OpensshKeyInfo> openssh_key_info(std::string_view bytes);

}  // namespace encship
