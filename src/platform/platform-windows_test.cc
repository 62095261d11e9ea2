// The Windows side of the platform layer, run under Wine by the tests.
// Winsock's header before windows.h, which would bring in the old one.
#include <winsock2.h>

#include <windows.h>

#include <expected>
#include <filesystem>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace encship::platform {
namespace {

using namespace std::chrono_literals;

TEST(WindowsErrors, CodesMapToTheirClasses) {
  const std::pair<int, ErrorKind> cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
      {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
      {WSAHOST_NOT_FOUND, ErrorKind::NotFound},
      {ERROR_ACCESS_DENIED, ErrorKind::PermissionDenied},
      {WSAECONNREFUSED, ErrorKind::ConnectionRefused},
      {WSAECONNRESET, ErrorKind::ConnectionReset},
      {WSAECONNABORTED, ErrorKind::ConnectionAborted},
      {WSAENOTCONN, ErrorKind::NotConnected},
      {WSAEADDRINUSE, ErrorKind::AddrInUse},
      {WSAEADDRNOTAVAIL, ErrorKind::AddrNotAvailable},
      {ERROR_BROKEN_PIPE, ErrorKind::BrokenPipe},
      {ERROR_ALREADY_EXISTS, ErrorKind::AlreadyExists},
      {ERROR_FILE_EXISTS, ErrorKind::AlreadyExists},
      {WSAEWOULDBLOCK, ErrorKind::WouldBlock},
      {ERROR_INVALID_PARAMETER, ErrorKind::InvalidInput},
      {WSAETIMEDOUT, ErrorKind::TimedOut},
      {WSAEINTR, ErrorKind::Interrupted},
      {ERROR_DISK_FULL, ErrorKind::Other},
  };
  for (auto [code, kind] : cases) EXPECT_EQ(error_kind_of(code), kind) << code;
}

// The text is the system's, whatever its wording, without the line end
// that FormatMessageW appends.
TEST(WindowsErrors, DescriptionIsTheSystemsText) {
  const int codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, WSAECONNREFUSED};
  for (int code : codes) {
    wchar_t buffer[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(code), 0, buffer, 512, nullptr);
    ASSERT_GT(length, 0u) << code;
    std::string expected = to_utf8(std::wstring_view(buffer, length));
    while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back())))
      expected.pop_back();
    EXPECT_EQ(error_description(code), expected);
    EXPECT_FALSE(expected.empty());
  }
}

TEST(WideText, RoundTripsAndRefusesBrokenUtf8) {
  const std::string text = "C:\\data\\отчёт 𝄞.txt";
  auto wide = to_wide(text);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, L"C:\\data\\отчёт 𝄞.txt");
  EXPECT_EQ(to_utf8(*wide), text);
  EXPECT_FALSE(to_wide("\xFF"));
}

// Files with names beyond ASCII, opened through the wide calls; relative
// paths stay relative to the working folder.
TEST(WindowsFiles, NonAsciiNamesAndRelativePaths) {
  testing::ScratchDir dir;
  const std::string name = (dir.path() / "").string() + "отчёт.txt";
  {
    auto file = create_file(name);
    ASSERT_TRUE(file) << file.error().code;
    ASSERT_EQ(write_some(*file, std::span<const char>("abc\r\n", 5)), 5u);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / std::filesystem::path(u8"отчёт.txt")));
  EXPECT_EQ(read_whole_file(name), "abc\r\n");

  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto relative = read_whole_file("отчёт.txt");
  std::filesystem::current_path(before);
  EXPECT_EQ(relative, "abc\r\n");

  auto missing = read_whole_file(name + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

// A folder where a file belongs is told as a folder, not as "access
// denied"; its identity can still be taken.
TEST(WindowsFiles, FolderOpenedAsAFile) {
  testing::ScratchDir dir;
  const std::string folder = dir.path().string();
  const std::expected<FileHandle, OsError> opened[] = {
      open_for_reading(folder), create_file(folder), open_for_overwriting(folder),
      lock_file(folder), create_shared_file(folder)};
  for (const auto& file : opened) {
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, 336);
    EXPECT_EQ(error_kind_of(file.error().code), ErrorKind::Other);
  }
  auto identity = file_identity(folder);
  ASSERT_TRUE(identity) << identity.error().code;
  EXPECT_FALSE(identity->regular);
}

// A named pipe or a device (NUL) is refused by every opening, at once and
// with the error that says so: reading a pipe could wait for ever, NUL
// keeps nothing. Nothing connects to the pipe.
TEST(WindowsFiles, PipesAndDevicesOpenedAsFiles) {
  const std::wstring pipe =
      L"\\\\.\\pipe\\encship-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE server = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
  const std::string refused[] = {to_utf8(pipe), "NUL", "\\\\.\\NUL", "\\\\?\\pipe\\x"};
  for (const std::string& path : refused) {
    const std::expected<FileHandle, OsError> opened[] = {open_for_reading(path), create_file(path),
                                                         open_for_overwriting(path),
                                                         lock_file(path), create_shared_file(path)};
    for (const auto& file : opened) {
      ASSERT_FALSE(file) << path;
      EXPECT_TRUE(not_regular_file(file.error())) << path << ": " << file.error().code;
    }
  }
  // The pipe's one instance still takes a client.
  HANDLE client = ::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);
  ::CloseHandle(server);
}

// Paths go to the system in the \\?\ form, after Windows' own
// normalisation, so that their length does not matter.
TEST(WindowsPaths, NormalisedIntoTheLongForm) {
  wchar_t folder[4096];
  DWORD length = ::GetCurrentDirectoryW(4096, folder);
  ASSERT_GT(length, 0u);
  std::wstring here(folder, length);
  if (!here.ends_with(L'\\')) here += L'\\';
  const std::pair<std::string, std::wstring> cases[] = {
      {"C:\\data\\report.txt", L"\\\\?\\C:\\data\\report.txt"},
      {"C:/data/./old/../отчёт.txt", L"\\\\?\\C:\\data\\отчёт.txt"},
      {"C:\\data\\report.txt. . ", L"\\\\?\\C:\\data\\report.txt"},
      {"\\\\server\\share\\a.txt", L"\\\\?\\UNC\\server\\share\\a.txt"},
      {"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {"\\\\.\\NUL", L"\\\\.\\NUL"},
      {"report.txt", L"\\\\?\\" + here + L"report.txt"},
      {"sub\\..\\report.txt", L"\\\\?\\" + here + L"report.txt"},
  };
  for (const auto& [path, wide] : cases) EXPECT_EQ(to_wide_path(path), wide) << path;
  EXPECT_FALSE(to_wide_path("\xFF"));
  EXPECT_EQ(absolute_path("config.toml"), to_utf8(here) + "config.toml");
  EXPECT_EQ(absolute_path("C:/data/../config.toml"), "C:\\config.toml");
}

// A path of more than 300 characters, absolute and relative to the working
// folder, through every way the program opens files.
TEST(WindowsPaths, BeyondMaxPath) {
  testing::ScratchDir dir;
  std::string relative;
  for (int i = 0; i < 12; ++i) relative += "папка-с-длинным-именем-" + std::to_string(i) + "\\";
  std::filesystem::create_directories(dir.path() / testing::utf8_path(relative));
  relative += "отчёт.txt";
  const std::string absolute = (dir.path() / "").string() + relative;
  ASSERT_GT(to_wide(absolute)->size(), 300u);
  ASSERT_GT(to_wide(relative)->size(), 300u);

  {
    auto file = create_file(absolute);
    ASSERT_TRUE(file) << file.error().code;
    ASSERT_EQ(write_some(*file, std::span<const char>("abc", 3)), 3u);
  }
  EXPECT_EQ(read_whole_file(absolute), "abc");
  auto overwrite = open_for_overwriting(absolute);
  ASSERT_TRUE(overwrite) << overwrite.error().code;
  EXPECT_TRUE(lock_file(absolute + ".lock"));
  auto identity = file_identity(absolute);
  ASSERT_TRUE(identity) << identity.error().code;

  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto read = read_whole_file(relative);
  auto same = file_identity(relative);
  std::filesystem::current_path(before);
  EXPECT_EQ(read, "abc");
  ASSERT_TRUE(same) << same.error().code;
  EXPECT_TRUE(same->same_file(*identity));
}

TEST(WindowsFiles, IdentityAndSharing) {
  testing::ScratchDir dir;
  const std::string a = (dir / "a.txt").string();
  const std::string b = (dir / "b.txt").string();
  dir.write("a.txt", "1234");
  dir.write("b.txt", "");
  auto file = open_for_reading(a);
  ASSERT_TRUE(file);
  auto same = file_identity(a);
  auto other = file_identity(b);
  ASSERT_TRUE(same && other);
  EXPECT_TRUE(file_identity(*file)->same_file(*same));
  EXPECT_FALSE(same->same_file(*other));
  EXPECT_TRUE(same->regular);
  EXPECT_EQ(*regular_file_size(*file), std::optional<std::uint64_t>(4));

  // The log may be read, written and deleted by others while it is open.
  auto log = create_shared_file((dir / "log.txt").string());
  ASSERT_TRUE(log);
  ASSERT_EQ(write_some(*log, std::span<const char>("x\n", 2)), 2u);
  EXPECT_EQ(dir.read("log.txt"), "x\n");
  std::error_code removed;
  EXPECT_TRUE(std::filesystem::remove(dir / "log.txt", removed)) << removed.message();
}

// The folder lock keeps a second locker out, and nobody else: the locked
// log can still be written, read and truncated through other handles.
TEST(WindowsFiles, LockKeepsOnlyASecondLockerOut) {
  testing::ScratchDir dir;
  const std::string log = (dir / "log.txt").string();
  auto lock = lock_file(log);
  ASSERT_TRUE(lock) << lock.error().code;
  auto second = lock_file(log);
  ASSERT_FALSE(second);
  EXPECT_TRUE(held_by_another(second.error())) << second.error().code;

  auto writer = create_shared_file(log);
  ASSERT_TRUE(writer);
  ASSERT_EQ(write_some(*writer, std::span<const char>("line\n", 5)), 5u);
  EXPECT_EQ(read_whole_file(log), "line\n");
  ASSERT_TRUE(set_file_size(*writer, 2));
  EXPECT_EQ(read_whole_file(log), "li");

  lock->close();
  EXPECT_TRUE(lock_file(log));
}

// What converting in place asks of a file: bytes written beyond its end at
// their place, then the file cut back to its old length, or its start
// written over.
TEST(WindowsFiles, WritesBeyondTheEndAndCutsBack) {
  testing::ScratchDir dir;
  dir.write("a.txt", "abc");
  auto file = open_for_overwriting((dir / "a.txt").string());
  ASSERT_TRUE(file);
  ASSERT_TRUE(seek(*file, 5));
  ASSERT_EQ(write_some(*file, std::span<const char>("xy", 2)), 2u);
  ASSERT_TRUE(sync_to_disk(*file));
  EXPECT_EQ(dir.read("a.txt"), std::string("abc\0\0xy", 7));
  ASSERT_TRUE(set_file_size(*file, 3));
  EXPECT_EQ(dir.read("a.txt"), "abc");
  ASSERT_TRUE(rewind(*file));
  ASSERT_EQ(write_some(*file, std::span<const char>("d", 1)), 1u);
  EXPECT_EQ(dir.read("a.txt"), "dbc");
}

TEST(WindowsProcess, EnvironmentAndClock) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ENCSHIP_TEST_VALUE", L"знач"));
  EXPECT_EQ(get_environment("ENCSHIP_TEST_VALUE"), std::optional<std::string>("знач"));
  ::SetEnvironmentVariableW(L"ENCSHIP_TEST_VALUE", nullptr);
  EXPECT_EQ(get_environment("ENCSHIP_TEST_VALUE"), std::nullopt);
  auto first = monotonic_now();
  ::Sleep(20);
  EXPECT_GE(monotonic_now() - first, 15ms);
  EXPECT_EQ(current_thread_id(), ::GetCurrentThreadId());
}

// A listener on 127.0.0.1 that never accepts.
class Listener {
 public:
  explicit Listener(int backlog) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, backlog) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

SocketAddress loopback(std::uint16_t port) {
  SocketAddress address;
  address.bytes = {127, 0, 0, 1};
  address.port = port;
  return address;
}

TEST(WindowsSockets, ConnectsNotInheritedAndRefuses) {
  Listener listener(4);
  auto socket = connect_socket(loopback(listener.port()), 5s);
  ASSERT_TRUE(socket) << socket.error().error.code;
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(socket->native()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  // Blocking again: a receive with nothing to read would block, so a
  // non-blocking socket would fail at once with WSAEWOULDBLOCK.
  u_long pending = 0;
  EXPECT_EQ(::ioctlsocket(static_cast<SOCKET>(socket->native()), FIONREAD, &pending), 0);

  listener.close();
  auto refused = connect_socket(loopback(listener.port()), 5s);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().timed_out);
  EXPECT_EQ(refused.error().error.code, WSAECONNREFUSED);
}

TEST(WindowsSockets, GivesUpAfterTheLimit) {
  Listener listener(0);
  std::vector<Socket> queued;
  bool timed_out = false;
  for (int i = 0; i < 8 && !timed_out; ++i) {
    auto socket = connect_socket(loopback(listener.port()), 1s);
    if (socket) {
      queued.push_back(std::move(*socket));
    } else {
      timed_out = socket.error().timed_out;
    }
  }
  EXPECT_TRUE(timed_out);
}

TEST(WindowsSockets, ResolverErrorsAreWinsockCodes) {
  auto found = resolve_host("localhost", 22);
  ASSERT_TRUE(found);
  ASSERT_FALSE(found->empty());
  EXPECT_EQ((*found)[0].port, 22);
  auto unknown = resolve_host("no-such-host.invalid", 22);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(error_kind_of(unknown.error().code), ErrorKind::NotFound) << unknown.error().code;
}

}  // namespace
}  // namespace encship::platform
