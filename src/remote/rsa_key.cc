#include "remote/rsa_key.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "remote/wire.h"

namespace encship {

namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

// Base64 with line breaks and blanks between the characters.
std::optional<std::string> base64_bytes(std::string_view text) {
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      continue;
    } else {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      bytes += static_cast<char>((bits >> 16) & 0xff);
      bytes += static_cast<char>((bits >> 8) & 0xff);
      bytes += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) bytes += static_cast<char>((bits >> 4) & 0xff);
  if (count == 3) {
    bytes += static_cast<char>((bits >> 10) & 0xff);
    bytes += static_cast<char>((bits >> 2) & 0xff);
  }
  return bytes;
}

// The binary body of a key in OpenSSH's format, if the text is one.
std::optional<std::string> openssh_body(std::string_view bytes) {
  const std::size_t begin = bytes.find(kOpensshBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t from = begin + kOpensshBegin.size();
  const std::size_t end = bytes.find(kOpensshEnd, from);
  if (end == std::string_view::npos) return std::nullopt;
  return base64_bytes(bytes.substr(from, end - from));
}

struct OpensshKey {
  OpensshKeyInfo info;
  std::string_view private_part;  // in the body the caller keeps
};

std::optional<OpensshKey> parse_openssh(std::string_view body) {
  FieldReader fields(body);
  if (!fields.skip(kOpensshMagic)) return std::nullopt;
  auto cipher = fields.text();
  auto kdf = fields.text();
  auto kdf_options = fields.text();
  auto count = fields.u32();
  if (!cipher || !kdf || !kdf_options || !count || *count != 1) return std::nullopt;
  auto public_part = fields.text();
  auto private_part = fields.text();
  if (!public_part || !private_part) return std::nullopt;
  FieldReader key(*public_part);
  auto type = key.text();
  if (!type) return std::nullopt;
  return OpensshKey{{std::string(*type), *cipher != "none"}, *private_part};
}

RunError key_error(std::string_view describe, std::string_view why) {
  return RunError::wrapped(ErrorKind::InvalidData,
                           fmt::format("private key file {}: {}", describe, why));
}

struct BnFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

Bignum bignum(std::string_view bytes) {
  return Bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()), nullptr));
}

// An EVP_PKEY from the modulus and the two exponents (OpenSSL needs no
// more to sign).
EVP_PKEY* rsa_from_numbers(std::string_view n, std::string_view e, std::string_view d) {
  Bignum modulus = bignum(n), exponent = bignum(e), secret = bignum(d);
  if (!modulus || !exponent || !secret) return nullptr;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (build == nullptr) return nullptr;
  EVP_PKEY* key = nullptr;
  OSSL_PARAM* params = nullptr;
  if (OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, modulus.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, exponent.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, secret.get()) == 1) {
    params = OSSL_PARAM_BLD_to_param(build);
  }
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (params != nullptr && context != nullptr && EVP_PKEY_fromdata_init(context) == 1) {
    if (EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params) != 1) key = nullptr;
  }
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  return key;
}

// The private part of an RSA key in OpenSSH's format: two equal check
// numbers, then the type, n, e, d, iqmp, p, q and a comment.
Result<RsaKey> openssh_rsa(std::string_view private_part, std::string_view describe) {
  FieldReader fields(private_part);
  auto check1 = fields.u32();
  auto check2 = fields.u32();
  auto type = fields.text();
  auto n = fields.text();
  auto e = fields.text();
  auto d = fields.text();
  if (!check1 || !check2 || *check1 != *check2 || !type || *type != "ssh-rsa" || !n || !e || !d) {
    return std::unexpected(key_error(describe, "damaged RSA key"));
  }
  EVP_PKEY* key = rsa_from_numbers(*n, *e, *d);
  if (key == nullptr) {
    ERR_clear_error();
    return std::unexpected(key_error(describe, "damaged RSA key"));
  }
  return RsaKey(key);
}

// OpenSSL's passphrase callback: the configured passphrase, or none (which
// fails an encrypted key instead of asking at a terminal).
int give_passphrase(char* buffer, int size, int, void* data) {
  const auto* passphrase = static_cast<const std::optional<std::string>*>(data);
  if (!*passphrase || (*passphrase)->size() > static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, (*passphrase)->data(), (*passphrase)->size());
  return static_cast<int>((*passphrase)->size());
}

bool looks_like_pem_rsa(std::string_view bytes) {
  return bytes.find("-----BEGIN RSA PRIVATE KEY-----") != std::string_view::npos;
}

bool looks_like_pkcs8(std::string_view bytes) {
  return bytes.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos ||
         bytes.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos;
}

// A number in SSH's mpint form: big-endian, with a zero byte in front when
// the top bit is set, so that it does not read as negative.
void put_mpint(std::string& out, const BIGNUM* number) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(number)) + 1);
  const int length = BN_bn2bin(number, bytes.data() + 1);
  std::size_t start = 1;
  if (length > 0 && (bytes[1] & 0x80) != 0) start = 0;
  put_string(out, std::string_view(reinterpret_cast<const char*>(bytes.data() + start),
                                   static_cast<std::size_t>(length) + 1 - start));
}

}  // namespace

RsaKey::RsaKey(void* key) : key_(key) {}
RsaKey::~RsaKey() = default;

void RsaKey::Free::operator()(void* key) const { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }

std::string RsaKey::public_blob() const {
  auto* key = static_cast<EVP_PKEY*>(key_.get());
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
  std::string blob;
  // The blob's type is the signature's name, not "ssh-rsa": libssh2 names
  // the login's algorithm after it, and OpenSSH reads either as RSA.
  put_string(blob, kRsaSignature);
  if (e != nullptr && n != nullptr) {
    put_mpint(blob, e);
    put_mpint(blob, n);
  }
  BN_free(n);
  BN_free(e);
  return blob;
}

std::optional<std::string> RsaKey::sign(std::string_view data) const {
  auto* key = static_cast<EVP_PKEY*>(key_.get());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return std::nullopt;
  std::optional<std::string> signature;
  std::size_t length = 0;
  if (EVP_DigestSignInit(context, nullptr, EVP_sha512(), nullptr, key) == 1 &&
      EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == 1) {
    std::string bytes(length, '\0');
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(bytes.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
      bytes.resize(length);
      signature = std::move(bytes);
    }
  }
  EVP_MD_CTX_free(context);
  ERR_clear_error();
  return signature;
}

std::optional<OpensshKeyInfo> openssh_key_info(std::string_view bytes) {
  auto body = openssh_body(bytes);
  if (!body) return std::nullopt;
  auto key = parse_openssh(*body);
  if (!key) return std::nullopt;
  return key->info;
}

Result<std::optional<RsaKey>> read_rsa_key(std::string_view bytes,
                                           const std::optional<std::string>& passphrase,
                                           std::string_view describe) {
  if (auto body = openssh_body(bytes)) {
    auto key = parse_openssh(*body);
    if (!key) return std::unexpected(key_error(describe, "damaged key in OpenSSH's format"));
    if (key->info.type != "ssh-rsa") return std::nullopt;
    if (key->info.encrypted) {
      return std::unexpected(key_error(
          describe,
          "an RSA key in OpenSSH's format with a passphrase cannot be read here; keep it in "
          "PEM form instead (ssh-keygen -p -m PEM -f FILE), or use an ed25519 key"));
    }
    auto rsa = openssh_rsa(key->private_part, describe);
    if (!rsa) return std::unexpected(std::move(rsa.error()));
    return std::optional<RsaKey>(std::move(*rsa));
  }
  const bool rsa_pem = looks_like_pem_rsa(bytes);
  if (!rsa_pem && !looks_like_pkcs8(bytes)) return std::nullopt;

  BIO* input = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (input == nullptr) return std::unexpected(key_error(describe, "out of memory"));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(input, nullptr, give_passphrase,
                                          const_cast<std::optional<std::string>*>(&passphrase));
  BIO_free(input);
  ERR_clear_error();
  if (key == nullptr) {
    // A PKCS #8 key may be of another type: libssh2 has its say then.
    if (!rsa_pem) return std::nullopt;
    return std::unexpected(key_error(
        describe, passphrase ? "wrong passphrase, or not a readable RSA key"
                             : "not a readable RSA key (is it encrypted? set `passphrase`)"));
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return std::optional<RsaKey>(RsaKey(key));
}

}  // namespace encship
