#include "remote/login.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "core/notation.h"
#include "platform/file.h"
#include "remote/key_file.h"
#include "remote/rsa_key.h"
#include "remote/ssh_error.h"
#include "remote/wait.h"

namespace encship {

namespace {

constexpr Waiting kLogin{"the login", true};

// libssh2 1.10 never frees the private number of an OpenSSH-format ECDSA key
// it reads: a few dozen bytes, twice a login, once a run. The leak checker
// of test builds looks away from that one call instead of failing the run.
struct LibraryLeaksIgnored {
#if defined(__SANITIZE_ADDRESS__)
  LibraryLeaksIgnored() { __lsan_disable(); }
  ~LibraryLeaksIgnored() { __lsan_enable(); }
  LibraryLeaksIgnored(const LibraryLeaksIgnored&) = delete;
  LibraryLeaksIgnored& operator=(const LibraryLeaksIgnored&) = delete;
#endif
};

// The server's answers to a key: not accepted for the user, or the
// signature not accepted. Anything else went wrong before it answered.
bool server_refused(const SshError& error) {
  return error.code == LIBSSH2_ERROR_AUTHENTICATION_FAILED ||
         error.code == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED;
}

// The file as the errors name it: its path as configured.
std::string key_file_name(const std::string& path) { return "`" + path + "`"; }

struct RsaSigning {
  const RsaKey* key = nullptr;
  bool failed = false;
};

LIBSSH2_USERAUTH_PUBLICKEY_SIGN_FUNC(sign_with_rsa) {
  (void)session;
  auto* signing = static_cast<RsaSigning*>(*abstract);
  auto signature =
      signing->key->sign(std::string_view(reinterpret_cast<const char*>(data), data_len));
  if (!signature) {
    signing->failed = true;
    return -1;
  }
  // libssh2 frees it with its allocator, the C library's here.
  *sig = static_cast<unsigned char*>(std::malloc(signature->size()));
  if (*sig == nullptr) {
    signing->failed = true;
    return -1;
  }
  std::memcpy(*sig, signature->data(), signature->size());
  *sig_len = signature->size();
  return 0;
}

Result<std::optional<SshError>> offer_rsa(SshSession& session, const Server& server,
                                          const RsaKey& key) {
  LIBSSH2_SESSION* handle = session.handle();
  const std::string blob = key.public_blob();
  RsaSigning signing;
  signing.key = &key;
  void* abstract = &signing;
  auto offered = keep_calling(session, kLogin, [&] {
    return libssh2_userauth_publickey(handle, server.user.c_str(),
                                      reinterpret_cast<const unsigned char*>(blob.data()),
                                      blob.size(), sign_with_rsa, &abstract);
  });
  if (!offered) return std::unexpected(std::move(offered.error()));
  if (*offered == 0) return std::nullopt;
  if (signing.failed) {
    return std::unexpected(RunError::wrapped(
        ErrorKind::Other, fmt::format("private key file {}: the login could not be signed",
                                      key_file_name(*server.privatekey))));
  }
  SshError error = session_error(handle);
  if (server_refused(error)) return error;
  return std::unexpected(run_error(std::move(error)));
}

// The answers of one keyboard-interactive login.
struct KeyboardAnswers {
  const std::string* password = nullptr;
  bool answered = false;
  // What was asked, when it was more or other than the password.
  std::optional<std::string> other;
};

// libssh2 hands the session's own pointer to the callback, which holds
// the server watch; one login runs at a time on the run's one thread.
KeyboardAnswers* answering = nullptr;

LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(answer_prompts) {
  (void)name;
  (void)name_len;
  (void)instruction;
  (void)instruction_len;
  (void)abstract;
  KeyboardAnswers& answers = *answering;
  // A round without prompts only shows text; nothing to answer.
  if (num_prompts == 0) return;
  if (num_prompts == 1 && prompts[0].echo == 0 && !answers.answered) {
    const std::string& password = *answers.password;
    // libssh2 frees the answer with its allocator, the C library's here.
    auto* text = static_cast<char*>(std::malloc(password.size() + 1));
    if (text == nullptr) return;
    std::memcpy(text, password.data(), password.size());
    responses[0].text = text;
    responses[0].length = static_cast<unsigned>(password.size());
    answers.answered = true;
    return;
  }
  // Unanswered prompts go back empty: the server refuses them, and the
  // password is never sent twice.
  if (answers.other) return;
  std::string asked;
  for (int i = 0; i < num_prompts; ++i) {
    if (i > 0) asked += ", ";
    asked += quoted(std::string(prompts[i].text, prompts[i].length));
    if (prompts[i].echo != 0) asked += " (shown as typed)";
  }
  answers.other =
      answers.answered && num_prompts == 1
          ? "a second answer to " + asked
          : fmt::format("{} answer{} to {}", num_prompts, num_prompts == 1 ? "" : "s", asked);
}

// Offers the key of `privatekey` (read through the platform layer, handed
// to libssh2 from memory). Nothing when the server accepted it; the
// server's refusal when it did not, after which another login may follow.
// A key that cannot be read, parsed or decrypted fails the login instead.
Result<std::optional<SshError>> log_in_with_key(SshSession& session, const Server& server) {
  LIBSSH2_SESSION* handle = session.handle();
  const std::string& path = *server.privatekey;
  auto bytes = read_private_key_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto rsa = read_rsa_key(*bytes, server.passphrase, key_file_name(path));
  if (!rsa) return std::unexpected(std::move(rsa.error()));
  if (*rsa) return offer_rsa(session, server, **rsa);

  // An empty passphrase rather than none: OpenSSL would otherwise ask for
  // one at the terminal.
  const char* passphrase = server.passphrase ? server.passphrase->c_str() : "";
  auto offered = keep_calling(session, kLogin, [&] {
    [[maybe_unused]] const LibraryLeaksIgnored library_leaks;
    return libssh2_userauth_publickey_frommemory(handle, server.user.data(), server.user.size(),
                                                 nullptr, 0, bytes->data(), bytes->size(),
                                                 passphrase);
  });
  if (!offered) return std::unexpected(std::move(offered.error()));
  if (*offered == 0) return std::nullopt;
  SshError error = session_error(handle);
  if (server_refused(error)) return error;
  // libssh2 read the key before it sent anything: the file is at fault.
  return std::unexpected(RunError::wrapped(
      ErrorKind::InvalidData,
      fmt::format("private key file {}: {}", key_file_name(path),
                  error.message.empty()
                      ? "cannot be read (a wrong or missing `passphrase`, or no private key)"
                      : error.message)));
}

// Whether the server lists keyboard-interactive among the logins it still
// takes for the user, and "password" not.
Result<bool> offers_keyboard_not_password(SshSession& session, const std::string& user) {
  LIBSSH2_SESSION* handle = session.handle();
  auto listed = keep_calling(session, kLogin, [&] {
    return libssh2_userauth_list(handle, user.data(), static_cast<unsigned>(user.size()));
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (*listed == nullptr) return false;
  bool keyboard = false;
  bool password = false;
  std::string_view methods(*listed);
  while (!methods.empty()) {
    const std::size_t comma = methods.find(',');
    const std::string_view method = methods.substr(0, comma);
    keyboard = keyboard || method == "keyboard-interactive";
    password = password || method == "password";
    methods.remove_prefix(comma == std::string_view::npos ? methods.size() : comma + 1);
  }
  return keyboard && !password;
}

// Keyboard-interactive: the password answers one prompt with echo off (the
// usual PAM conversation), once. Any other set of prompts fails the login
// with what was asked.
Result<void> log_in_at_the_keyboard(SshSession& session, const std::string& user,
                                    const std::string& password) {
  LIBSSH2_SESSION* handle = session.handle();
  KeyboardAnswers answers;
  answers.password = &password;
  answering = &answers;
  auto accepted = keep_calling(session, kLogin, [&] {
    return libssh2_userauth_keyboard_interactive_ex(
        handle, user.data(), static_cast<unsigned>(user.size()), answer_prompts);
  });
  answering = nullptr;
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  if (*accepted == 0) return {};
  if (answers.other) {
    return std::unexpected(RunError::message(fmt::format(
        "The server's keyboard-interactive login asked for {}; only the password is given, at "
        "one prompt that does not show it",
        *answers.other)));
  }
  return std::unexpected(run_error(session_error(handle)));
}

// The password through "password"; at the keyboard where the server takes
// it only there.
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

}  // namespace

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

}  // namespace encship
