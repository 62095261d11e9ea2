#include "platform/file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "binary_run.h"

namespace encship::platform {
namespace {

using Opening = std::function<std::expected<FileHandle, OsError>(const std::string&)>;

// Every way the program opens a file, but the one for config.toml, which
// checks what it opened itself.
const std::pair<const char*, Opening> kOpenings[] = {
    {"open_for_reading", [](const std::string& path) { return open_for_reading(path); }},
    {"create_file", [](const std::string& path) { return create_file(path); }},
    {"open_for_overwriting", [](const std::string& path) { return open_for_overwriting(path); }},
    {"lock_file", [](const std::string& path) { return lock_file(path); }},
    {"create_shared_file", [](const std::string& path) { return create_shared_file(path); }},
};

// A socket bound to a path in the folder, which stays while the test runs.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A named pipe with nothing at its other end, a device or a socket is
// refused at once by every opening, with the error that says so; a folder
// with the system's own error. None of them waits.
TEST(RegularFilesOnly, EveryOpeningRefusesWhatIsNoRegularFile) {
  testing::ScratchDir dir;
  ASSERT_TRUE(testing::make_fifo(dir / "fifo"));
  BoundSocket socket((dir / "socket").string());
  ASSERT_TRUE(socket.bound());
  const std::string refused[] = {(dir / "fifo").string(), "/dev/null", "/dev/zero",
                                 (dir / "socket").string()};
  for (const auto& [name, open] : kOpenings) {
    for (const std::string& path : refused) {
      auto file = open(path);
      ASSERT_FALSE(file) << name << " " << path;
      EXPECT_TRUE(not_regular_file(file.error()))
          << name << " " << path << ": " << error_description(file.error().code);
    }
    auto folder = open(dir.path().string());
    ASSERT_FALSE(folder) << name;
    EXPECT_EQ(folder.error().code, EISDIR) << name;
    EXPECT_FALSE(not_regular_file(folder.error())) << name;
  }
}

// Regular files open as before: reads and writes wait as usual on them.
TEST(RegularFilesOnly, RegularFilesOpenForReadsThatWait) {
  testing::ScratchDir dir;
  const std::string path = (dir / "a.txt").string();
  for (const auto& [name, open] : kOpenings) {
    dir.write("a.txt", "abc");
    auto file = open(path);
    ASSERT_TRUE(file) << name << ": " << error_description(file.error().code);
    EXPECT_EQ(::fcntl(file->native(), F_GETFL) & O_NONBLOCK, 0) << name;
  }
  auto read = read_whole_file(path);
  EXPECT_EQ(read, "");  // create_shared_file truncated it last
  auto missing = open_for_reading((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace encship::platform
