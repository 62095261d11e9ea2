#include "remote/local_file.h"

#include <algorithm>
#include <cstring>

namespace encship {

namespace {

RunError changed_while_sent() {
  return RunError::wrapped(ErrorKind::UnexpectedEof, "file changed while it was being sent");
}

}  // namespace

Result<LocalFile> open_local_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(RunError::wrapped(ErrorKind::InvalidInput, platform::kPathWithNulText));
  }
  LocalFile local;
  auto opened = platform::open_for_reading(path);
  if (!opened) return std::unexpected(RunError::system(opened.error()));
  local.handle = std::move(*opened);
  auto size = platform::regular_file_size(local.handle);
  if (!size) return std::unexpected(RunError::system(size.error()));
  if (*size) {
    local.size = **size;
    return local;
  }
  auto bytes = platform::read_to_end(local.handle);
  if (!bytes) return std::unexpected(RunError::system(bytes.error()));
  local.size = bytes->size();
  local.whole = std::move(*bytes);
  return local;
}

Result<std::size_t> take_piece(LocalFile& local, std::span<char> room) {
  const std::uint64_t left = local.size - local.taken;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, room.size()));
  if (local.whole) {
    std::memcpy(room.data(), local.whole->data() + local.taken, wanted);
    local.taken += wanted;
    return wanted;
  }
  if (wanted == 0) {
    // The end of what was announced must be the end of the file.
    char extra = 0;
    auto more = platform::read_some(local.handle, std::span<char>(&extra, 1));
    if (!more) return std::unexpected(RunError::system(more.error()));
    if (*more != 0) return std::unexpected(changed_while_sent());
    return 0;
  }
  auto got = platform::read_some(local.handle, room.first(wanted));
  if (!got) return std::unexpected(RunError::system(got.error()));
  if (*got == 0) return std::unexpected(changed_while_sent());
  local.taken += *got;
  return *got;
}

}  // namespace encship
