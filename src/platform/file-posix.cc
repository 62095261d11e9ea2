#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/file.h"
#include "platform/stop.h"
#include "platform/stop_native.h"

namespace encship::platform {

namespace {

// The code given for a path that leads to neither a regular file nor a
// folder (a named pipe, a device, a socket); callers name the file in an
// error of their own.
constexpr int kNotRegularFile = EOPNOTSUPP;

bool neither_file_nor_folder(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

// Opens `path` as a regular file, without waiting for the other end of a
// named pipe: a path known to lead elsewhere is not opened at all (opening
// a pipe or a device can have effects on whoever holds its other end), and
// what was opened is checked, in case the path changed meanwhile. A folder
// gets the system's own error for a folder where a file belongs. Where
// another program holds a lease on the file, the opening waits for the
// lease to be broken, as any opening would, unless a stop request comes.
std::expected<FileHandle, OsError> open_regular(const std::string& path, int flags,
                                                mode_t mode = 0) {
  const BreakableCall breakable;
  struct stat info {};
  auto leads_elsewhere = [&] {
    return ::stat(path.c_str(), &info) == 0 && neither_file_nor_folder(info.st_mode);
  };
  if (::stat(path.c_str(), &info) == 0) {
    if (neither_file_nor_folder(info.st_mode)) return std::unexpected(OsError{kNotRegularFile});
  } else if (errno == EINTR && stop_pending()) {
    return std::unexpected(OsError{EINTR});
  }
  int wait_flag = O_NONBLOCK;
  FileHandle file;
  for (;;) {
    file = FileHandle(::open(path.c_str(), flags | wait_flag | O_NOCTTY | O_CLOEXEC, mode));
    if (file.is_open()) break;
    const int code = errno;
    if (code == EWOULDBLOCK && wait_flag != 0) {
      wait_flag = 0;  // a lease, which only a waiting opening breaks
      continue;
    }
    // ENXIO: a named pipe opened for writing that no one reads, or a socket.
    if (code == ENXIO && leads_elsewhere()) return std::unexpected(OsError{kNotRegularFile});
    if (code != EINTR || stop_pending()) return std::unexpected(OsError{code});
  }
  if (::fstat(file.native(), &info) != 0) return std::unexpected(OsError{errno});
  if (S_ISDIR(info.st_mode)) return std::unexpected(OsError{EISDIR});
  if (!S_ISREG(info.st_mode)) return std::unexpected(OsError{kNotRegularFile});
  const int now = ::fcntl(file.native(), F_GETFL);
  if (now < 0 || ::fcntl(file.native(), F_SETFL, now & ~O_NONBLOCK) != 0)
    return std::unexpected(OsError{errno});
  return file;
}

}  // namespace

bool not_regular_file(const OsError& error) { return error.code == kNotRegularFile; }

void FileHandle::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string absolute_path(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::string folder(256, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  folder.resize(folder.find('\0'));
  if (!folder.ends_with('/')) folder += '/';
  return folder + path;
}

std::expected<FileHandle, OsError> open_for_reading(const std::string& path) {
  return open_regular(path, O_RDONLY);
}

std::expected<FileHandle, OsError> open_for_reading_at_once(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return std::unexpected(OsError{errno});
  // Only the opening is not to wait.
  int flags = ::fcntl(file.native(), F_GETFL);
  if (flags < 0 || ::fcntl(file.native(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(OsError{errno});
  return file;
}

std::expected<std::size_t, OsError> read_some(FileHandle& file, std::span<char> bytes) {
  const BreakableCall breakable;
  for (;;) {
    ssize_t got = ::read(file.native(), bytes.data(), bytes.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR || stop_pending()) return std::unexpected(OsError{errno});
  }
}

std::expected<void, OsError> rewind(FileHandle& file) {
  if (::lseek(file.native(), 0, SEEK_SET) != 0) return std::unexpected(OsError{errno});
  return {};
}

std::expected<void, OsError> seek(FileHandle& file, std::uint64_t offset) {
  if (::lseek(file.native(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(OsError{errno});
  return {};
}

std::expected<std::size_t, OsError> copy_some(FileHandle& from, FileHandle& to, std::size_t count) {
  for (;;) {
    ssize_t copied = ::copy_file_range(from.native(), nullptr, to.native(), nullptr, count, 0);
    if (copied >= 0) return static_cast<std::size_t>(copied);
    if (errno != EINTR) return std::unexpected(OsError{errno});
  }
}

bool cannot_copy_between(const OsError& error) {
  // Other file systems, files that are not regular (a device, a pipe), or
  // a system without the call.
  return error.code == EXDEV || error.code == EINVAL || error.code == EOPNOTSUPP ||
         error.code == ENOSYS;
}

namespace {

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint32_t>(info.st_mode & 0777)};
}

}  // namespace

std::expected<FileIdentity, OsError> file_identity(FileHandle& file) {
  struct stat info {};
  if (::fstat(file.native(), &info) != 0) return std::unexpected(OsError{errno});
  return identity_of(info);
}

std::expected<FileIdentity, OsError> file_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(OsError{errno});
  return identity_of(info);
}

std::expected<std::optional<std::uint64_t>, OsError> regular_file_size(FileHandle& file) {
  struct stat info {};
  if (::fstat(file.native(), &info) != 0) return std::unexpected(OsError{errno});
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<FileHandle, OsError> create_file(const std::string& path, std::uint32_t permissions) {
  return open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(permissions & 0777));
}

std::expected<FileHandle, OsError> open_for_overwriting(const std::string& path) {
  return open_regular(path, O_WRONLY);
}

std::expected<void, OsError> set_file_size(FileHandle& file, std::uint64_t size) {
  while (::ftruncate(file.native(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return std::unexpected(OsError{errno});
  }
  return {};
}

std::expected<void, OsError> sync_to_disk(FileHandle& file) {
  // The bytes, and the length only where it changed: what reading them back
  // needs.
  while (::fdatasync(file.native()) != 0) {
    if (errno != EINTR) return std::unexpected(OsError{errno});
  }
  return {};
}

std::expected<FileHandle, OsError> lock_file(const std::string& path) {
  // Opened for writing: on network file systems an exclusive lock needs it.
  auto opened = open_regular(path, O_WRONLY | O_CREAT, 0666);
  if (!opened) return opened;
  FileHandle file = std::move(*opened);
  while (::flock(file.native(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::unexpected(OsError{errno});
  }
  return file;
}

bool held_by_another(const OsError& error) { return error.code == EWOULDBLOCK; }

bool locks_unsupported(const OsError& error) {
  // A network file system without its lock service.
  return error.code == ENOLCK;
}

std::expected<FileHandle, OsError> create_shared_file(const std::string& path) {
  // POSIX files can always be read, written and removed by others while open.
  return create_file(path);
}

std::expected<std::size_t, OsError> write_some(FileHandle& file, std::span<const char> bytes) {
  for (;;) {
    ssize_t written = ::write(file.native(), bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno != EINTR) return std::unexpected(OsError{errno});
  }
}

}  // namespace encship::platform
