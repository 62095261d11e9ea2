/*
 * Turns one file into another encoding entirely in memory and only then touches the temporary
 * path. A failure while reading, decoding or encoding therefore leaves whatever stood at that path
 * as it was. Each step hands its error back as a value, and the outcome is logged once at the end,
 * for success and failure alike.
 */
#include "encoding/convert.h"

#include <span>

#include "encoding/transcode.h"
#include "main/step_log.h"
#include "platform/file.h"

namespace encship {
namespace {

// A std::string may hold a zero byte, but a C path ends at the first one: "a\0b" would silently
// name the file "a".
Result<void> check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(RunError::wrapped(ErrorKind::InvalidInput, platform::kPathWithNulText));
  return {};
}

Result<encoding::ByteBuffer> read_and_convert(const std::string& source, TextEncoding from,
                                              TextEncoding to) {
  if (auto checked = check_path(source); !checked) return std::unexpected(std::move(checked.error()));
  auto bytes = platform::read_whole_file(source);
  if (!bytes) return std::unexpected(RunError::system(bytes.error()));
  encoding::ByteBuffer converted;
  switch (encoding::transcode(from, to, *bytes, converted)) {
    case encoding::TranscodeFault::Decode:
      return std::unexpected(RunError::message("Failed to decode input file"));
    case encoding::TranscodeFault::Encode:
      return std::unexpected(RunError::message("Failed to encode to output file"));
    case encoding::TranscodeFault::None:
      break;
  }
  return converted;
}

Result<void> write_all(platform::FileHandle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = platform::write_some(file, std::span<const char>(bytes.data(), bytes.size()));
    if (!written) return std::unexpected(RunError::system(written.error()));
    // Bytes remain here, so going on after a write of zero could loop forever.
    if (*written == 0)
      return std::unexpected(RunError::wrapped(ErrorKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(*written);
  }
  return {};
}

Result<void> convert(const File& file, TextEncoding from, TextEncoding to) {
  auto converted = read_and_convert(file.source, from, to);
  if (!converted) return std::unexpected(std::move(converted.error()));
  // Checked only now, so a fault in the source or its text is reported ahead of a bad `tmp`.
  if (auto checked = check_path(file.tmp); !checked) return checked;
  // The source is already in memory, so `tmp` may name the same file.
  auto created = platform::create_file(file.tmp);
  if (!created) return std::unexpected(RunError::system(created.error()));
  // The handle closes the file on every way out of here.
  return write_all(*created, converted->view());
}

}  // namespace

Result<void> convert_file(const File& file, TextEncoding from, TextEncoding to) {
  Result<void> result = convert(file, from, to);
  log_step_outcome("convert_file", result);
  return result;
}

}  // namespace encship
