#include "remote/key_file.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "core/notation.h"
#include "system_codes.h"

namespace encship {
namespace {

// The shape of a key in OpenSSH's format; the body is not read here.
const std::string kKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "QyNTUxOQAAACD1xR1j2KxAnGnWk3Fv8DbRgdkOF4Si4ZnnWfhTLqDR2QAAAJjnWyWH51sl\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

TEST(KeyTextFault, OnlyWhiteSpaceAfterTheKeysEnd) {
  const std::string pem =
      "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\n\r\nMIIEow==\r\n"
      "-----END RSA PRIVATE KEY-----\r\n";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {kKey, std::nullopt},
      {pem, std::nullopt},
      {kKey.substr(0, kKey.size() - 1), std::nullopt},  // no line end after the last line
      {kKey + "\n  \t\r\n\n", std::nullopt},
      {kKey + "junk", "line 5 follows the end of the key at line 4; only white space may"},
      {kKey + "\n\n \x01", "line 7 follows the end of the key at line 4; only white space may"},
      {kKey + kKey, "line 5 follows the end of the key at line 4; only white space may"},
      {pem + std::string(1000, 'x'),
       "line 6 follows the end of the key at line 5; only white space may"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----junk\n",
       "line 3, which ends the key, goes on after its closing `-----`"},
      // No end line: not a form known here, left to the key readers.
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n", std::nullopt},
      {"PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, fault] : cases) EXPECT_EQ(key_text_fault(text), fault) << text;
}

std::string custom(std::string_view kind, const std::string& text) {
  return "Custom { kind: " + std::string(kind) + ", error: Text(" + encship::quoted(text) + ") }";
}

// Anything but a regular file of at most 1 MiB is refused at once, with an
// error that names the file; so is a key with more after it.
TEST(ReadPrivateKeyFile, RegularFilesOfAtMostOneMebibyteHoldingOneKey) {
  using Dir = testing::ScratchDir;
  // The error for the path given; nothing where the file is read.
  using Expected = std::function<std::optional<std::string>(const std::string&)>;
  auto written = [](std::string bytes) {
    return [bytes](const Dir& dir) { return dir.write("key", bytes), (dir / "key").string(); };
  };
  const Expected read = [](const std::string&) { return std::nullopt; };
  const Expected too_large = [](const std::string& path) {
    return custom("InvalidData", "can't read the private key file `" + path +
                                     "`: it is larger than 1 MiB, more than any private key");
  };
  const Expected not_regular = [](const std::string& path) {
    return custom("InvalidInput", "can't read the private key file `" + path +
                                      "`: it is not a regular file (a named pipe or a device)");
  };
  auto system_error = [](const char* kind, testing::SystemCode code) -> Expected {
    return [=](const std::string& path) {
      return custom(
          kind, "can't read the private key file `" + path + "`: " + testing::os_error_text(code));
    };
  };
  struct Case {
    const char* what;
    // Makes the file and gives the path to read; empty where the system
    // cannot make it.
    std::function<std::string(const Dir&)> make;
    Expected error;
  };
  const Case cases[] = {
      {"a key", written(kKey), read},
      {"a key and white space up to 1 MiB",
       written(kKey + std::string(kMaxKeyFileSize - kKey.size(), '\n')), read},
      {"a byte more", written(kKey + std::string(kMaxKeyFileSize + 1 - kKey.size(), '\n')),
       too_large},
      {"2 MiB", written(std::string(2 * kMaxKeyFileSize, 'A')), too_large},
      {"a key and junk", written(kKey + "junk\n"),
       [](const std::string& path) {
         return custom("InvalidData",
                       "private key file `" + path +
                           "`: line 5 follows the end of the key at line 4; only white space may");
       }},
      {"a named pipe",
       [](const Dir& dir) { return testing::make_fifo(dir / "key") ? (dir / "key").string() : ""; },
       not_regular},
      {"the null device", [](const Dir&) { return std::string(testing::kNullDevice); },
       not_regular},
      {"/dev/zero",
       [](const Dir&) {
         std::error_code error;
         return std::filesystem::exists("/dev/zero", error) ? std::string("/dev/zero") : "";
       },
       not_regular},
      {"a folder", [](const Dir& dir) { return dir.path().string(); },
       system_error("Other", testing::kIsDirectory)},
      {"missing", [](const Dir& dir) { return (dir / "key").string(); },
       system_error("NotFound", testing::kNoSuchFile)},
  };
  for (const Case& k : cases) {
    Dir dir;
    const std::string path = k.make(dir);
    if (path.empty()) continue;  // no named pipes or /dev/zero here
    auto bytes = read_private_key_file(path);
    if (auto error = k.error(path)) {
      ASSERT_FALSE(bytes) << k.what;
      EXPECT_EQ(bytes.error().detailed(), *error) << k.what;
    } else {
      ASSERT_TRUE(bytes) << k.what << ": " << bytes.error().detailed();
      EXPECT_EQ(bytes->size(), std::filesystem::file_size(path)) << k.what;
    }
  }
}

}  // namespace
}  // namespace encship
