// The two text forms of a Config: compact (one line) and expanded (one
// field per line). Both show the password as ***.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/config.h"

namespace encship {

std::string compact_form(const Config& config);
std::string expanded_form(const Config& config);

// Light views for log lines: the text is made only when the line passes
// the log's level filter.
struct CompactConfig {
  const Config& config;
};
struct ExpandedConfig {
  const Config& config;
};

}  // namespace encship

template <>
struct fmt::formatter<encship::CompactConfig> : fmt::formatter<std::string_view> {
  auto format(const encship::CompactConfig& view, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(encship::compact_form(view.config), ctx);
  }
};

template <>
struct fmt::formatter<encship::ExpandedConfig> : fmt::formatter<std::string_view> {
  auto format(const encship::ExpandedConfig& view, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(encship::expanded_form(view.config), ctx);
  }
};
