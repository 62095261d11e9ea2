// Files: reading whole or a part at a time, creating or truncating, writing,
// copying between files, and what tells files apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "platform/os_error.h"

namespace encship::platform {

// An open file, closed when the handle goes out of scope.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool is_open() const { return fd_ >= 0; }
  int native() const { return fd_; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// The text of the invalid-input error for a path that holds a zero byte:
// no system call can be given such a path, so callers refuse it first.
inline constexpr const char* kPathWithNulText = "file name contained an unexpected NUL byte";

// The path as the system resolves it against the working folder, for
// messages that say where a file was looked for; the path itself when the
// working folder cannot be told.
std::string absolute_path(const std::string& path);

// Every opening here but open_for_reading_at_once opens a regular file or
// nothing, without waiting for the other end of a named pipe: a named pipe,
// a device or a socket fails at once with the error that not_regular_file()
// tells, a folder with the system's own error for a folder where a file
// belongs. An opening or a read that waits all the same (for a network
// drive, for another program to let go of the file) gives way to a
// request to stop (stop.h: interrupted_by_stop).
bool not_regular_file(const OsError& error);

// Reads the whole file as bytes. The path must not contain a zero byte.
std::expected<std::string, OsError> read_whole_file(const std::string& path);

// Opens an existing file for reading.
std::expected<FileHandle, OsError> open_for_reading(const std::string& path);

// Like open_for_reading, but a named pipe opens at once, where opening it
// for reading would wait for a writer, maybe for ever (later reads wait as
// usual), and a folder opens on every system. For files that must be
// regular, checked once they are open.
std::expected<FileHandle, OsError> open_for_reading_at_once(const std::string& path);

// Reads from the present position to the end of the file.
std::expected<std::string, OsError> read_to_end(FileHandle& file);

// Reads from the present position to the end of the file, but no more
// than `limit` bytes: a device such as /dev/zero has no end.
std::expected<std::string, OsError> read_at_most(FileHandle& file, std::size_t limit);

// One read of up to bytes.size() bytes; an interrupted read is repeated.
// Returns the number of bytes read, zero only at the end of the file.
std::expected<std::size_t, OsError> read_some(FileHandle& file, std::span<char> bytes);

// Goes back to the start of the file, to read it again.
std::expected<void, OsError> rewind(FileHandle& file);

// Goes to `offset` bytes from the start of the file, where the next read or
// write begins; a write there beyond the end makes the file longer.
std::expected<void, OsError> seek(FileHandle& file, std::uint64_t offset);

// Copies up to `count` bytes from the present position of `from` to the
// present position of `to` inside the system, without passing them through
// the program; an interrupted copy is repeated. Returns the number of bytes
// copied, zero only at the end of `from`.
std::expected<std::size_t, OsError> copy_some(FileHandle& from, FileHandle& to, std::size_t count);

// Whether a failed copy_some means only that the system cannot copy
// between these two files, so that reading and writing must do instead.
bool cannot_copy_between(const OsError& error);

// What tells one file from another, whatever names lead to it.
struct FileIdentity {
  bool regular = false;  // a regular file, whose bytes can be read again
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t permissions = 0;  // who may read and write it, for files made from it

  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

std::expected<FileIdentity, OsError> file_identity(FileHandle& file);

// The identity of the file that the path leads to (links followed).
std::expected<FileIdentity, OsError> file_identity(const std::string& path);

// The present length of a regular file; nothing for a pipe or a device,
// whose length is known only once it has been read.
std::expected<std::optional<std::uint64_t>, OsError> regular_file_size(FileHandle& file);

// Creates the file for writing, or truncates an existing one. A file it
// creates gets `permissions` (as in FileIdentity), less what the process
// masks; an existing file keeps its own.
std::expected<FileHandle, OsError> create_file(const std::string& path,
                                               std::uint32_t permissions = 0666);

// Opens an existing file to write over it from its start: nothing is
// created, and nothing is cut until set_file_size says so.
std::expected<FileHandle, OsError> open_for_overwriting(const std::string& path);

// Cuts the file to `size` bytes (or extends it with zero bytes).
std::expected<void, OsError> set_file_size(FileHandle& file, std::uint64_t size);

// Returns once the bytes written to the file so far are on its disk. On a
// network drive that is when the server has taken them: a full disk there
// may show only now.
std::expected<void, OsError> sync_to_disk(FileHandle& file);

// Takes an exclusive lock on the file (created if absent, its bytes left
// alone) that other processes see, held while the handle stays open and
// not passed to child processes. Others may still read, write and remove
// the file: the lock only keeps a second locker out.
std::expected<FileHandle, OsError> lock_file(const std::string& path);

// Whether a failed lock_file means that another process holds the lock.
bool held_by_another(const OsError& error);

// Whether a failed lock_file means that the file system keeps no locks.
bool locks_unsupported(const OsError& error);

// Like create_file, for the log: readable and writable by other programs.
std::expected<FileHandle, OsError> create_shared_file(const std::string& path);

// One write of as many of the bytes as the system takes; an interrupted
// write is repeated. Returns the number of bytes written, possibly zero.
std::expected<std::size_t, OsError> write_some(FileHandle& file, std::span<const char> bytes);

}  // namespace encship::platform
