// UTF-8 to and from the UTF-16 of the Windows wide-character calls.
// Used by the Windows platform files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace encship::platform {

// Nothing when the text is not valid UTF-8.
std::optional<std::wstring> to_wide(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// A path for the wide file calls, of any length: made absolute and
// normalised as Windows itself does it (GetFullPathNameW: the working
// folder, "." and "..", "/" as "\\", trailing dots and blanks), then written
// in the \\?\ form, which Windows takes as it is, beyond MAX_PATH and
// without the long-path registry setting. Paths already in a \\?\ or
// \\.\ form, and devices (NUL, CON), stay as they are. Nothing when the
// text is not valid UTF-8.
std::optional<std::wstring> to_wide_path(std::string_view path);

// The absolute, normalised form of the path as Windows resolves it, without
// the \\?\ prefix; the path itself when it cannot be resolved.
std::wstring full_path(const std::wstring& path);

}  // namespace encship::platform
