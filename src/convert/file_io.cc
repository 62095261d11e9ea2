/*
 * Repeats single platform reads and writes until the buffer is done; the two loops differ in what
 * a call that moves nothing means.
 */
#include "convert/file_io.h"

namespace encship {

std::expected<std::size_t, platform::OsError> read_full(platform::FileHandle& file,
                                                        std::span<char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto got = platform::read_some(file, bytes.subspan(done));
    if (!got) return std::unexpected(got.error());
    // End of the file: a 10-byte buffer over 4 bytes yields 4.
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

Result<void> write_all(platform::FileHandle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = platform::write_some(file, std::span<const char>(bytes.data(), bytes.size()));
    if (!written) return std::unexpected(RunError::system(written.error()));
    // `bytes` would never shrink, and the loop never end.
    if (*written == 0)
      return std::unexpected(
          RunError::wrapped(ErrorKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(*written);
  }
  return {};
}

}  // namespace encship
