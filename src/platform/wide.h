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

}  // namespace encship::platform
