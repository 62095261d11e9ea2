/*
 * Runs the SFTP client against a FakeChannel instead of a server: each test scripts the server's
 * answers as raw packets, calls one step of the upload, and compares both its result and the bytes
 * the client wrote. The builders here frame packets for either side. The client's output is cut
 * into requests by PacketReader itself, so its own tests come first and a break in it shows up in
 * the later ones too. Every new SftpClient numbers its requests from 1, so the ids in a script
 * must follow the order in which the client asks.
 */
#include "remote/sftp.h"

#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "remote/channel_test_support.h"
#include "remote/wire.h"

namespace encship {
namespace {

using testing::FakeChannel;
using namespace std::string_literals;

// The packet types of SFTP version 3. They travel as one byte, and fmt prints a std::uint8_t as a
// number, so the expected texts start with "101" or "3" and not with a character.
constexpr std::uint8_t kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kWrite = 6, kFsetstat = 10,
                       kRemove = 13, kRename = 18, kExtended = 200, kStatus = 101, kHandle = 102;

// A packet as either side frames it: length, type, id (none for INIT and
// VERSION), body.
std::string packet(std::uint8_t type, std::optional<std::uint32_t> id, std::string_view body) {
  std::string bytes;
  // The length counts everything after itself. For handle(1, "h1") the body is a 4-byte length and
  // 2 characters, so it says 1 + 4 + 6 = 11 and the packet takes 15 bytes.
  put_u32(bytes, static_cast<std::uint32_t>(1 + (id ? 4 : 0) + body.size()));
  bytes += static_cast<char>(type);
  if (id) put_u32(bytes, *id);
  bytes += body;
  return bytes;
}

// An answer in full: the code, a text and an empty language tag. Cases that need a shorter or
// broken status build it with packet() directly.
std::string status(std::uint32_t id, std::uint32_t code, std::string_view text = "") {
  std::string body;
  put_u32(body, code);
  put_string(body, text);
  put_string(body, "");
  return packet(kStatus, id, body);
}

std::string handle(std::uint32_t id, std::string_view value) {
  std::string body;
  put_string(body, value);
  return packet(kHandle, id, body);
}

// The extensions are name and data pairs that run to the end of the body with no count before
// them, so a reader knows of the last one only by running out of bytes.
std::string version(const std::vector<std::pair<std::string, std::string>>& extensions) {
  std::string body;
  put_u32(body, 3);
  for (const auto& [name, data] : extensions) {
    put_string(body, name);
    put_string(body, data);
  }
  return packet(kVersion, std::nullopt, body);
}

// Flattens the three results of next() into one comparable text. A packet without an id shows the
// default 0, so a VERSION reads "2 0 ...".
std::string outcome(const Result<std::optional<Packet>>& next) {
  if (!next) return next.error().detailed();
  if (!*next) return "none";
  return fmt::format("{} {} {}", (*next)->type, (*next)->id, (*next)->body);
}

const std::string kMalformed =
    "Custom { kind: InvalidData, error: Text(\"malformed answer from the SFTP server\") }";

// Every packet that the pieces hold, in order, read after each piece.
std::vector<std::string> packets_in(const std::vector<std::string>& pieces) {
  PacketReader reader;
  std::vector<std::string> read;
  for (const auto& piece : pieces) {
    reader.append(piece);
    // One piece may complete several packets, so the reader is drained before the next piece is
    // appended.
    for (;;) {
      auto next = reader.next();
      // An empty optional means only that more bytes are needed. A packet still incomplete after
      // the last piece therefore adds nothing to the result and shows up as a missing entry.
      if (next && !*next) break;
      read.push_back(outcome(next));
      // After a bad length nobody can tell where the next packet starts, so reading stops with the
      // error as the last entry.
      if (!next) return read;
    }
  }
  return read;
}

TEST(PacketReader, WholeSplitAndSeveralPacketsPerRead) {
  // The s suffix keeps the zero bytes; a plain literal would end at the first of them and leave
  // the body empty.
  const std::string a = packet(kStatus, 1, "\0\0\0\0"s);
  const std::string b = packet(kHandle, 2, "h");
  const std::string v = packet(kVersion, std::nullopt, "\0\0\0\3"s);
  const std::vector<std::string> both = {"101 1 "s + "\0\0\0\0"s, "102 2 h"};
  EXPECT_EQ(packets_in({a, b}), both);
  EXPECT_EQ(packets_in({a + b}), both);
  // The first cut falls inside the length of the 13-byte `a`. The second falls after 7 bytes of
  // `b`: its length, its type and half of its id.
  EXPECT_EQ(packets_in({a.substr(0, 3), a.substr(3) + b.substr(0, 7), b.substr(7)}), both);
  std::vector<std::string> bytes;
  for (char c : a + b) bytes.emplace_back(1, c);
  EXPECT_EQ(packets_in(bytes), both);
  // VERSION carries no id: its body follows the type.
  EXPECT_EQ(packets_in({v + a}), (std::vector<std::string>{"2 0 "s + "\0\0\0\3"s, both[0]}));
}

TEST(PacketReader, MalformedLengths) {
  std::string too_long;
  // The length says 1048577, and only one byte follows it. Waiting for the rest would give no
  // entry at all, so the case passes only if the length alone is refused.
  put_u32(too_long, (1 << 20) + 1);
  const std::string fine = packet(kStatus, 1, "\0\0\0\0"s);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"no type", "\0\0\0\0"s},
           {"too long for an answer, told before the rest arrives", too_long + "\x65"},
           {"no room for an id", "\0\0\0\1\x65"s},
           {"no room for an id after a fine packet", fine + "\0\0\0\3\x65\0\0"s},
       }) {
    // Only the last entry is compared, because a good packet ahead of the bad one is still
    // delivered. The check for an empty result keeps back() from being called on nothing.
    std::vector<std::string> read = packets_in({bytes});
    ASSERT_FALSE(read.empty()) << name;
    EXPECT_EQ(read.back(), kMalformed) << name;
  }
}

// The packets that the client wrote, each as "type id body".
std::vector<std::string> requests(const std::string& written) { return packets_in({written}); }

// Each string is scripted as an output of its own, so a case chooses how its answers are cut: two
// strings for one split packet, one joined string for two packets together.
FakeChannel scripted(const std::vector<std::string>& answers) {
  FakeChannel channel;
  for (const auto& answer : answers) channel.script.push_back(FakeChannel::output(answer));
  return channel;
}

TEST(StartSftp, ReadsTheExtensionsOfVersion) {
  const std::string posix_rename = "posix-rename@openssh.com";
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    bool allowed;
    std::string outcome;  // "posix-rename", "plain rename", or the error
  };
  // An extension counts only with the data "1"; its name with "2" leaves the plain rename. The cut
  // at 9 bytes falls right after the version number (4 length, 1 type, 4 version), before the
  // first extension. In the case without data, the name "x" is whole but the body ends after it.
  const Case cases[] = {
      {"offered",
       {version({{"statvfs@openssh.com", "2"}, {posix_rename, "1"}})},
       true,
       "posix-rename"},
      {"offered, not allowed", {version({{posix_rename, "1"}})}, false, "plain rename"},
      {"none offered", {version({})}, true, "plain rename"},
      {"another version of it", {version({{posix_rename, "2"}})}, true, "plain rename"},
      {"in pieces",
       {version({{posix_rename, "1"}}).substr(0, 9), version({{posix_rename, "1"}}).substr(9)},
       true,
       "posix-rename"},
      {"an extension without its data",
       {packet(kVersion, std::nullopt, "\0\0\0\3\0\0\0\1x"s)},
       true,
       kMalformed},
      {"no version number", {packet(kVersion, std::nullopt, "")}, true, kMalformed},
      {"a status instead", {status(0, 8, "no")}, true, kMalformed},
      {"silence",
       {},
       true,
       "Custom { kind: TimedOut, error: Text(\"no progress from the server in 60 seconds while "
       "waiting for the SFTP server to start\") }"},
  };
  for (const auto& c : cases) {
    FakeChannel channel = scripted(c.answers);
    SftpClient sftp(channel);
    auto started = start_sftp(sftp, c.allowed);
    const std::string got = !started            ? started.error().detailed()
                            : sftp.posix_rename ? "posix-rename"
                                                : "plain rename";
    EXPECT_EQ(got, c.outcome) << c.name;
    // INIT is all that may be written here, whatever the answer was: no request follows it, even
    // after a bad VERSION.
    EXPECT_EQ(channel.written, packet(kInit, std::nullopt, "\0\0\0\3"s)) << c.name;
  }
}

// A channel that ends is told apart from one that stays silent: UnexpectedEof here, TimedOut in
// the silence case above.
TEST(StartSftp, TheEndOfTheChannel) {
  FakeChannel channel{FakeChannel::end()};
  SftpClient sftp(channel);
  auto started = start_sftp(sftp, true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().detailed(),
            "Custom { kind: UnexpectedEof, error: Text(\"the SFTP server ended the session\") }");
}

// The path, the open flags, then the attributes. 0x1a is write (0x02), create (0x08) and truncate
// (0x10), so a leftover temporary file is emptied; the 4 says that the permissions are the one
// attribute that follows.
std::string open_body(const std::string& path) {
  std::string body;
  put_string(body, path);
  put_u32(body, 0x1a);
  put_u32(body, 4);
  put_u32(body, 0644);
  return body;
}

TEST(OpenRemote, HandleOrStatus) {
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    std::string outcome;  // the handle, or the error
  };
  // The server's own text wins over the client's name for the code: code 3 with a text shows that
  // text, while code 2 without one becomes "No such file".
  const auto refusal = [](const std::string& text) {
    return "SshError { code: -31, message: \"sftp: open /in/a.txt.part: " + text + "\" }";
  };
  const Case cases[] = {
      {"a handle", {handle(1, "h1")}, "h1"},
      {"in pieces", {handle(1, "h1").substr(0, 5), handle(1, "h1").substr(5)}, "h1"},
      {"refused",
       {status(1, 3, "Permission denied by policy")},
       refusal("Permission denied by policy")},
      // Servers of the first versions sent the code alone.
      {"refused without a text", {packet(kStatus, 1, "\0\0\0\2"s)}, refusal("No such file")},
      {"refused with an unknown code", {status(1, 77)}, refusal("Unknown error")},
      // Answers to requests that were given up on are passed over.
      {"answers to other ids first", {status(7, 0) + handle(9, "old"), handle(1, "h1")}, "h1"},
      {"a handle without its string", {packet(kHandle, 1, "\0\0\0\5h"s)}, kMalformed},
      {"a status without its code", {packet(kStatus, 1, "\0\0"s)}, kMalformed},
      {"another type", {packet(104, 1, "")}, kMalformed},
  };
  for (const auto& c : cases) {
    FakeChannel channel = scripted(c.answers);
    SftpClient sftp(channel);
    auto opened = open_remote(sftp, "/in/a.txt.part");
    EXPECT_EQ(opened ? *opened : opened.error().detailed(), c.outcome) << c.name;
    // One open request with id 1 goes out in every case, so neither a refusal nor a malformed
    // answer makes the client ask again.
    EXPECT_EQ(requests(channel.written),
              std::vector<std::string>{fmt::format("{} 1 {}", kOpen, open_body("/in/a.txt.part"))})
        << c.name;
  }
}

// The content sits in `whole`, so no file on disk is needed; `size` is taken from the same bytes
// and agrees with them.
LocalFile in_memory(const std::string& bytes) {
  LocalFile local;
  local.size = bytes.size();
  local.whole = bytes;
  return local;
}

std::string string_field(std::string_view text) {
  std::string bytes;
  put_string(bytes, text);
  return bytes;
}

std::string write_body(std::string_view handle, std::uint64_t offset, std::string_view data) {
  std::string body = string_field(handle);
  put_u64(body, offset);
  put_string(body, data);
  return body;
}

// The attributes have the same form as at the end of open_body, but follow a handle instead of a
// path.
std::string mode_body(std::string_view handle) {
  std::string body = string_field(handle);
  put_u32(body, 4);
  put_u32(body, 0644);
  return body;
}

// The requests of one file: its data in two writes, the mode, the close,
// and the rename, each answered; with or without posix-rename.
TEST(WriteAndRename, TheRequestsOfOneFile) {
  // Five bytes more than one write carries: 65541 bytes go as 65536 at offset 0 and 5 at offset
  // 65536.
  const std::string data(64 * 1024 + 5, 'x');
  const std::string part = "/in/a.txt.part", path = "/in/a.txt";
  for (const bool posix_rename : {true, false}) {
    // All the answers to the writes in one piece, in another order.
    std::vector<std::string> answers = {status(2, 0) + status(1, 0), status(3, 0), status(4, 0)};
    if (posix_rename) {
      answers.push_back(status(5, 0));
    } else {
      // Without posix-rename the destination is removed first. On a first upload there is none, so
      // "No such file" must not stop the rename that follows as request 6.
      answers.push_back(status(5, 2, "No such file"));
      answers.push_back(status(6, 0));
    }
    FakeChannel channel = scripted(answers);
    SftpClient sftp(channel);
    sftp.posix_rename = posix_rename;
    LocalFile local = in_memory(data);
    std::optional<std::string> h = "h1";
    EXPECT_TRUE(write_and_rename(sftp, h, local, part, path)) << posix_rename;
    // The handle is given up once its close was asked, so that a cleanup after a later failure
    // does not close it twice.
    EXPECT_FALSE(h);
    std::vector<std::string> expected = {
        fmt::format("{} 1 {}", kWrite, write_body("h1", 0, data.substr(0, 64 * 1024))),
        fmt::format("{} 2 {}", kWrite, write_body("h1", 64 * 1024, data.substr(64 * 1024))),
        fmt::format("{} 3 {}", kFsetstat, mode_body("h1")),
        fmt::format("{} 4 {}", kClose, string_field("h1")),
    };
    if (posix_rename) {
      expected.push_back(fmt::format(
          "{} 5 {}", kExtended,
          string_field("posix-rename@openssh.com") + string_field(part) + string_field(path)));
    } else {
      expected.push_back(fmt::format("{} 5 {}", kRemove, string_field(path)));
      expected.push_back(fmt::format("{} 6 {}", kRename, string_field(part) + string_field(path)));
    }
    EXPECT_EQ(requests(channel.written), expected) << posix_rename;
  }
}

TEST(WriteAndRename, Refusals) {
  const std::string part = "/in/a.txt.part", path = "/in/a.txt";
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    bool handle_left;  // the handle still open after the failure
    std::string error;
  };
  // The five bytes of text fit one write, so the ids are 1 for the write, 2 for the mode, 3 for
  // the close and 4 for the rename. A refused close already leaves no handle, since the handle is
  // reset when the close is asked and not when it is confirmed.
  const Case cases[] = {
      {"a write",
       {status(1, 4, "Failure")},
       true,
       "SshError { code: -31, message: \"sftp: write /in/a.txt.part: Failure\" }"},
      {"the close",
       {status(1, 0), status(2, 0), status(3, 4, "Disk full")},
       false,
       "SshError { code: -31, message: \"sftp: close /in/a.txt.part: Disk full\" }"},
      {"the rename",
       {status(1, 0), status(2, 0), status(3, 0), status(4, 3, "Permission denied")},
       false,
       "SshError { code: -31, message: \"sftp: rename /in/a.txt.part to /in/a.txt: Permission "
       "denied\" }"},
      {"an answer that is no status", {handle(1, "h")}, true, kMalformed},
  };
  for (const auto& c : cases) {
    FakeChannel channel = scripted(c.answers);
    SftpClient sftp(channel);
    sftp.posix_rename = true;
    LocalFile local = in_memory("text\n");
    std::optional<std::string> h = "h1";
    auto written = write_and_rename(sftp, h, local, part, path);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().detailed(), c.error) << c.name;
    EXPECT_EQ(h.has_value(), c.handle_left) << c.name;
  }
}

// remove_temporary returns nothing, so the requests it wrote are the whole evidence: the close as
// 1, then the removal as 2.
TEST(RemoveTemporary, ClosesTheHandleThenRemoves) {
  FakeChannel channel = scripted({status(1, 0), status(2, 0)});
  SftpClient sftp(channel);
  remove_temporary(sftp, "h1", "/in/a.txt.part");
  EXPECT_EQ(
      requests(channel.written),
      (std::vector<std::string>{fmt::format("{} 1 {}", kClose, string_field("h1")),
                                fmt::format("{} 2 {}", kRemove, string_field("/in/a.txt.part"))}));
}

}  // namespace
}  // namespace encship
