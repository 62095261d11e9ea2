#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwctype>

#include "platform/file.h"
#include "platform/stop.h"
#include "platform/stop_native.h"
#include "platform/wide.h"
#include "platform/windows_codes.h"

namespace encship::platform {

// The handle is kept as a C run-time descriptor (_open_osfhandle), so that
// FileHandle looks the same on every system; the calls below go to the
// Windows handle underneath.
namespace {

// What other programs may do with a file while it is open here: everything,
// as on POSIX systems.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile take a 32-bit length.
constexpr std::size_t kMaxTransfer = 1u << 30;

HANDLE handle_of(const FileHandle& file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(file.native()));
}

// The code given for a path that leads to neither a file on a disk nor a
// folder (a named pipe, a device such as NUL or CON); callers name the file
// in an error of their own.
constexpr int kNotRegularFile = ERROR_NOT_SUPPORTED;

// What a path is opened as: a file on a disk, anything but a folder (for a
// check of its own), or also a folder (for its identity).
enum class Expect { RegularFile, File, FileOrFolder };

// Whether the path names a named pipe: opening it would connect to the
// program at its other end, so it is refused unopened.
bool in_pipe_namespace(const std::wstring& path) {
  if (path.size() < 9 || path[0] != L'\\' || path[1] != L'\\' || path[3] != L'\\') return false;
  if (path[2] != L'.' && path[2] != L'?') return false;
  std::wstring name = path.substr(4, 5);
  for (wchar_t& c : name) c = static_cast<wchar_t>(::towlower(c));
  return name == L"pipe\\";
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::expected<FileHandle, OsError> open_path(const std::string& path, DWORD access,
                                             DWORD disposition, DWORD flags,
                                             Expect expect = Expect::RegularFile) {
  auto wide = to_wide_path(path);
  if (!wide) return std::unexpected(OsError{ERROR_NO_UNICODE_TRANSLATION});
  // Before anything asks the system about it, which may connect to it.
  if (expect == Expect::RegularFile && in_pipe_namespace(*wide))
    return std::unexpected(OsError{kNotRegularFile});
  // CreateFileW refuses a folder with "access denied", which sends the
  // user looking for a permission problem: a folder is told as such.
  if (expect != Expect::FileOrFolder && is_folder(*wide))
    return std::unexpected(OsError{kDirectoryNotSupported});
  // No security attributes: child processes do not inherit the handle.
  // Opening a named pipe never waits for it; opening a file can, for a
  // network drive or for another program to let go of it.
  HANDLE handle = INVALID_HANDLE_VALUE;
  int failure = 0;
  {
    const BreakableCall breakable;
    handle = ::CreateFileW(wide->c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) failure = last_error();
  }
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(OsError{failure});
  // A pipe or a device is only known once open; reading it could wait for
  // ever, or never end.
  if (expect == Expect::RegularFile && ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return std::unexpected(OsError{kNotRegularFile});
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return std::unexpected(OsError{ERROR_TOO_MANY_OPEN_FILES});
  }
  return FileHandle(fd);
}

}  // namespace

bool not_regular_file(const OsError& error) { return error.code == kNotRegularFile; }

void FileHandle::close() {
  if (fd_ >= 0) {
    ::_close(fd_);  // closes the Windows handle too
    fd_ = -1;
  }
}

std::string absolute_path(const std::string& path) {
  auto wide = to_wide(path);
  if (!wide) return path;
  return to_utf8(full_path(*wide));
}

std::expected<FileHandle, OsError> open_for_reading(const std::string& path) {
  return open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

std::expected<FileHandle, OsError> open_for_reading_at_once(const std::string& path) {
  // Opening a pipe never waits here; the backup flag lets a folder be
  // opened too, as on POSIX systems.
  return open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, Expect::File);
}

std::expected<std::size_t, OsError> read_some(FileHandle& file, std::span<char> bytes) {
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
  DWORD code = ERROR_SUCCESS;
  {
    const BreakableCall breakable;
    if (!::ReadFile(handle_of(file), bytes.data(), wanted, &got, nullptr)) code = ::GetLastError();
  }
  if (code == ERROR_SUCCESS) return got;
  // The writing end of a pipe closed: its end of file.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
  return std::unexpected(OsError{static_cast<int>(code)});
}

std::expected<void, OsError> rewind(FileHandle& file) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(handle_of(file), zero, nullptr, FILE_BEGIN))
    return std::unexpected(OsError{last_error()});
  return {};
}

std::expected<void, OsError> seek(FileHandle& file, std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN))
    return std::unexpected(OsError{last_error()});
  return {};
}

std::expected<std::size_t, OsError> copy_some(FileHandle&, FileHandle&, std::size_t) {
  // No copy between two open handles here; the caller reads and writes.
  return std::unexpected(OsError{ERROR_NOT_SUPPORTED});
}

bool cannot_copy_between(const OsError& error) { return error.code == ERROR_NOT_SUPPORTED; }

namespace {

std::expected<FileIdentity, OsError> identity_of(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    // A pipe or a device: nothing else leads to it, so it gets an identity
    // of its own.
    return FileIdentity{false, ~std::uint64_t{0}, reinterpret_cast<std::uintptr_t>(handle), 0666};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(OsError{last_error()});
  // Windows has no permission bits; the read-only attribute is their part
  // that carries over.
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return FileIdentity{
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0, info.dwVolumeSerialNumber,
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, read_only ? 0444u : 0666u};
}

}  // namespace

std::expected<FileIdentity, OsError> file_identity(FileHandle& file) {
  return identity_of(handle_of(file));
}

std::expected<FileIdentity, OsError> file_identity(const std::string& path) {
  // Attributes only; the backup flag lets a folder be opened too.
  auto file = open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                        Expect::FileOrFolder);
  if (!file) return std::unexpected(file.error());
  return file_identity(*file);
}

std::expected<std::optional<std::uint64_t>, OsError> regular_file_size(FileHandle& file) {
  HANDLE handle = handle_of(file);
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return std::unexpected(OsError{last_error()});
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<FileHandle, OsError> create_file(const std::string& path, std::uint32_t permissions) {
  // Of the permissions only "nobody may write" has a Windows form.
  const DWORD attributes =
      (permissions & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  return open_path(path, GENERIC_WRITE, CREATE_ALWAYS, attributes);
}

std::expected<FileHandle, OsError> open_for_overwriting(const std::string& path) {
  return open_path(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

std::expected<void, OsError> set_file_size(FileHandle& file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end))
    return std::unexpected(OsError{last_error()});
  return {};
}

std::expected<void, OsError> sync_to_disk(FileHandle& file) {
  if (!::FlushFileBuffers(handle_of(file))) return std::unexpected(OsError{last_error()});
  return {};
}

std::expected<FileHandle, OsError> lock_file(const std::string& path) {
  auto file = open_path(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!file) return file;
  // Windows locks keep everyone out of the bytes they cover, so the lock
  // covers one byte far beyond anything the file will hold: readers and
  // writers of the file pass, a second locker does not.
  OVERLAPPED beyond{};
  beyond.Offset = 0xFFFFFFFE;
  beyond.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(handle_of(*file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &beyond))
    return std::unexpected(OsError{last_error()});
  return file;
}

bool held_by_another(const OsError& error) { return error.code == ERROR_LOCK_VIOLATION; }

bool locks_unsupported(const OsError& error) {
  // A network share whose server keeps no locks.
  return error.code == ERROR_NOT_SUPPORTED || error.code == ERROR_INVALID_FUNCTION;
}

std::expected<FileHandle, OsError> create_shared_file(const std::string& path) {
  // Every file here is opened with read, write and delete shared.
  return create_file(path);
}

std::expected<std::size_t, OsError> write_some(FileHandle& file, std::span<const char> bytes) {
  DWORD written = 0;
  DWORD count = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
  if (!::WriteFile(handle_of(file), bytes.data(), count, &written, nullptr))
    return std::unexpected(OsError{last_error()});
  return written;
}

}  // namespace encship::platform
