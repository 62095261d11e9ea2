// Any bytes as config.toml: the reader and the mapping end in a Config or
// a ConfigError, never in a crash, a hang or an abort. The text forms of
// an accepted Config and the structured form of an error are made too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config_text.h"
#include "config/read_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto config = encship::parse_config(std::move(bytes));
  if (config) {
    (void)encship::compact_form(*config);
    (void)encship::expanded_form(*config);
  } else {
    (void)encship::structured_form(config.error());
  }
  return 0;
}
