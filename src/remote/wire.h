// The fields of SSH and SFTP messages (RFC 4251 section 5): big-endian
// numbers, and strings as their length followed by their bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace encship {

void put_u32(std::string& out, std::uint32_t value);
void put_u64(std::string& out, std::uint64_t value);
void put_string(std::string& out, std::string_view text);

// Reads the fields of a message in order; a field that would run past the
// end gives nothing.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_(bytes) {}
  std::optional<std::uint32_t> u32();
  // A string: its length, then that many bytes.
  std::optional<std::string_view> text();
  // Passes over `prefix` where the rest starts with it.
  bool skip(std::string_view prefix);
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace encship
