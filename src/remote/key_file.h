// The private key file of the login, read whole: a regular file of at most
// kMaxKeyFileSize bytes that holds one key and nothing after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace encship {

// Far more than any private key takes (an RSA key of 16384 bits in PEM is
// about 13 KB).
inline constexpr std::size_t kMaxKeyFileSize = std::size_t{1} << 20;

// The file's bytes. A named pipe or a device is refused before anything
// waits on it or reads from it; every error names the file, as configured.
Result<std::string> read_private_key_file(const std::string& path);

// What is wrong with the file's text around the key, if anything: a key in
// PEM or OpenSSH's format ends at its `-----END ...-----` line, and only
// white space may follow it. Text in no format known here is left to the
// key readers, which refuse it.
std::optional<std::string> key_text_fault(std::string_view text);

}  // namespace encship
