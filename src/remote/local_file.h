// The local copy that an upload sends: opened once, read while it is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "platform/file.h"

namespace encship {

// A regular file is read while it is sent, so that a large file never has
// to fit in memory; anything else (a pipe, a device) has no length until
// it has been read, so it is read whole first.
struct LocalFile {
  platform::FileHandle handle;
  std::uint64_t size = 0;
  std::optional<std::string> whole;
  std::uint64_t taken = 0;  // bytes handed out so far
};

Result<LocalFile> open_local_file(const std::string& path);

// The next bytes to send, at most `room.size()` of them, written into
// `room`; an empty piece once all `size` bytes have been taken. A regular
// file that has become shorter or longer since its size was taken fails
// the upload, rather than leaving a cut or stale copy on the server that
// passes for the file.
Result<std::size_t> take_piece(LocalFile& local, std::span<char> room);

}  // namespace encship
