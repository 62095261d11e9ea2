// What opening, reading and closing files share on every system; the
// system calls themselves are in file-posix.cc and file-windows.cc.
#include "platform/file.h"

#include <algorithm>
#include <limits>

#include "platform/memory.h"

namespace encship::platform {

namespace {

// Buffers from this size on have their pages provided before the read.
constexpr std::size_t kLargeBuffer = 1 << 20;

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() { close(); }

int FileHandle::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<std::string, OsError> read_whole_file(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  return read_to_end(*file);
}

std::expected<std::string, OsError> read_to_end(FileHandle& file) {
  return read_at_most(file, std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, OsError> read_at_most(FileHandle& file, std::size_t limit) {
  auto size = regular_file_size(file);
  if (!size) return std::unexpected(size.error());
  std::string bytes;
  std::size_t filled = 0;
  // Sized from the file's length, then grown if the file grows meanwhile;
  // the room is left as it is (no zero filling) until a read fills it.
  auto grow_to = [&](std::size_t room) {
    bytes.resize_and_overwrite(std::min(room, limit), [](char* data, std::size_t n) {
      if (n >= kLargeBuffer) prepare_for_writing(data, n);
      return n;
    });
  };
  grow_to(*size && **size > 0 ? static_cast<std::size_t>(**size) + 1 : 64 * 1024);
  for (;;) {
    if (filled == bytes.size()) {
      if (filled == limit) break;
      grow_to(bytes.size() > limit / 2 ? limit : bytes.size() * 2);
    }
    auto got = read_some(file, std::span<char>(bytes.data() + filled, bytes.size() - filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace encship::platform
