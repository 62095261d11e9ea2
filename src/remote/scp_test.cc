/*
 * Runs the SCP upload code against a channel in memory and checks both what it concludes and what
 * it wrote. A list of arrivals becomes the channel's script, hear_sink or send_to_sink works
 * through it, and the result is turned into text so that one string comparison covers success,
 * refusal and error alike. The quoting test instead hands its text to a real shell. Channels and
 * the sink's kept text carry state from call to call, so table cases build new ones.
 */
#include "remote/scp.h"

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "remote/channel_test_support.h"

namespace encship {
namespace {

using testing::FakeChannel;
using namespace std::string_literals;

// What a POSIX shell makes of the quoted text, as the remote shell would.
std::string through_shell(const std::string& text) {
  // printf repeats its format for each argument, so the bars count arguments: "with space" gives
  // "with space|", but split in two it would give "with|space|". Shell errors join the output,
  // where they spoil the comparison.
  const std::string command = "printf '%s|' " + shell_quoted(text) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[256];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

TEST(ShellQuoted, ReachesTheProgramAsOneUnchangedArgument) {
  if (auto why = testing::posix_shell_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // The texts try what could end the quotes or be expanded inside them; "it's", for one, is sent
  // as 'it'\''s'.
  for (const std::string text :
       {"plain", "with space", "it's", "''", "$HOME `id` $(id) ;rm -rf x", "-rf", "*?[a]",
        "line\nbreak", "back\\slash", "\"double\"", "~user", "Привет мир", ""}) {
    EXPECT_EQ(through_shell(text), text + "|") << text;
  }
}

FakeChannel scripted(const std::vector<FakeChannel::Arrival>& script) {
  FakeChannel channel;
  channel.script.assign(script.begin(), script.end());
  return channel;
}

// The answer as the tests name it: Ok, None, NotScp and the refusal, or
// the error.
std::string outcome(const Result<SinkAnswer>& answer, const SinkText& said) {
  // The detailed form carries the kind or code beside the message, so a right message under the
  // wrong code still fails.
  if (!answer) return answer.error().detailed();
  switch (*answer) {
    case SinkAnswer::None: return "None";
    case SinkAnswer::Ok: return "Ok";
    // `said` is a reference read only here, after both arguments are evaluated, so a hear_sink
    // call that fills it may stand in the same argument list.
    case SinkAnswer::NotScp: return "NotScp: " + said.refusal;
  }
  return "?";
}

// -28 is LIBSSH2_ERROR_SCP_PROTOCOL. The text goes in unescaped; the messages used here hold no
// quotes or backslashes.
std::string scp_error(const std::string& text) {
  return "SshError { code: -28, message: \"" + text + "\" }";
}

TEST(HearSink, AnswersRefusalsAndServersThatAreNoSink) {
  struct Case {
    std::string name;
    std::vector<FakeChannel::Arrival> script;
    // Decides how the same bytes are judged: a channel that ends unheard is UnexpectedEof when
    // false and NotScp when true. A line led by byte 1 or 2 is an error either way.
    bool first_word;
    std::string outcome;
  };
  // The s suffix keeps the zero byte: as a plain literal, "\0" would convert to an empty string.
  // In "\1scp" the octal escape ends at the s; a message starting with an octal digit would be
  // swallowed into it.
  const Case cases[] = {
      {"ready", {FakeChannel::output("\0"s)}, false, "Ok"},
      {"a refusal",
       {FakeChannel::output("\1scp: /x: No such file or directory\n")},
       false,
       scp_error("scp: /x: No such file or directory")},
      {"a fatal error",
       {FakeChannel::output("\2scp: protocol error\n")},
       false,
       scp_error("scp: protocol error")},
      {"a refusal split across reads",
       {FakeChannel::output("\1scp: /x: No su"), FakeChannel::output("ch file"),
        FakeChannel::output(" or directory\n")},
       false,
       scp_error("scp: /x: No such file or directory")},
      {"the line ends at its line feed",
       {FakeChannel::output("\1short\nlonger")},
       false,
       scp_error("short")},
      {"a refusal cut short by the end of the channel",
       {FakeChannel::output("\1scp: cut"), FakeChannel::end()},
       false,
       scp_error("scp: cut")},
      {"standard error is no answer",
       {FakeChannel::error_output("noise\n"), FakeChannel::output("\0"s)},
       false,
       "Ok"},
      {"the end without an answer, explained on standard error",
       {FakeChannel::error_output("Killed\r\n"), FakeChannel::end()},
       false,
       scp_error("Killed")},
      {"the end without an answer or a word",
       {FakeChannel::end()},
       false,
       "Custom { kind: UnexpectedEof, error: Text(\"no acknowledgement from the server\") }"},
      {"silence",
       {},
       false,
       "Custom { kind: TimedOut, error: Text(\"no progress from the server in 60 seconds while "
       "waiting for the answer\") }"},
      // A first word that is no SCP message: the server runs no sink here.
      {"a foreign first word",
       {FakeChannel::output("This service allows sftp connections only.\n")},
       true,
       "NotScp: This service allows sftp connections only."},
      {"a foreign first word in pieces",
       {FakeChannel::output("This service "),
        FakeChannel::output("allows sftp connections only.\r\n")},
       true,
       "NotScp: This service allows sftp connections only."},
      {"the end before the first word, explained on standard error",
       {FakeChannel::error_output("sh: 1: scp: not found\n"), FakeChannel::end()},
       true,
       "NotScp: sh: 1: scp: not found"},
      {"the end before the first word, without a word",
       {FakeChannel::end()},
       true,
       "NotScp: the server closed the SCP channel without a word"},
      // A sink's own refusal is SCP, and fails the file.
      {"a refusal as the first word",
       {FakeChannel::output("\1scp: /x: No such file or directory\n")},
       true,
       scp_error("scp: /x: No such file or directory")},
      // Past the first word a foreign line is a refusal like any other.
      {"a foreign line later", {FakeChannel::output("hello\n")}, false, scp_error("hello")},
  };
  for (const auto& c : cases) {
    FakeChannel channel = scripted(c.script);
    // New for each case because error_text accumulates: "Killed" from one case would otherwise
    // explain the silent end in the next, which expects UnexpectedEof.
    SinkText said;
    // The name of the wait appears in the timeout message, so the silence case depends on these
    // exact words.
    auto answer = hear_sink(channel, said, {"the answer"}, true, c.first_word);
    EXPECT_EQ(outcome(answer, said), c.outcome) << c.name;
    EXPECT_TRUE(channel.written.empty()) << c.name;
  }
}

TEST(HearSink, StandardErrorIsKept) {
  FakeChannel channel = scripted({FakeChannel::error_output("first "),
                                  FakeChannel::error_output("second"), FakeChannel::output("\0"s)});
  SinkText said;
  EXPECT_EQ(outcome(hear_sink(channel, said, {"the answer"}, true), said), "Ok");
  // The pieces are joined with nothing between them, and an Ok answer does not clear them.
  EXPECT_EQ(said.error_text.text(), "first second");
}

// Between writes the sink is heard without waiting, unless a refusal has
// begun: its rest is waited for.
TEST(HearSink, WithoutWaiting) {
  FakeChannel silent;
  SinkText said;
  EXPECT_EQ(outcome(hear_sink(silent, said, {"the message"}, false), said), "None");
  // None comes back from the first look, before any wait is created.
  EXPECT_EQ(silent.idle_rounds, 0);

  FakeChannel started = scripted({FakeChannel::output("k full\n")});
  // These bytes are there at the first look, while the script holds the rest. Having seen the 1,
  // hear_sink starts a wait despite `wait` being false, and joins "dis" and "k full".
  started.arrived[0] = "\1scp: /x: dis";
  EXPECT_EQ(outcome(hear_sink(started, said, {"the message"}, false), said),
            scp_error("scp: /x: disk full"));
}

LocalFile in_memory(const std::string& bytes) {
  LocalFile local;
  // The header announces this size, so it must equal the number of bytes held.
  local.size = bytes.size();
  local.whole = bytes;
  return local;
}

TEST(SendToSink, HeaderDataEndByteAndTheirAnswers) {
  const std::string header = "C0644 11 name.txt\n";
  const std::string sent = header + "hello world" + "\0"s;
  // At three bytes a write, the 18-byte header takes six writes and the data four (3, 3, 3, 2), so
  // write_all must resume where each one stopped.
  for (const std::size_t most_per_write : {FakeChannel::kNoLimit, std::size_t{3}}) {
    // One answer for the header and one for the file, as separate arrivals: hear_sink returns at a
    // leading zero byte and drops the rest of its block, so a joined pair would lose the second.
    FakeChannel channel = scripted({FakeChannel::output("\0"s), FakeChannel::output("\0"s)});
    channel.most_per_write = most_per_write;
    SinkText said;
    LocalFile local = in_memory("hello world");
    EXPECT_TRUE(send_to_sink(channel, said, local, "name.txt")) << most_per_write;
    EXPECT_EQ(channel.written, sent) << most_per_write;
    // Both answers were consumed, so the call did not return before the final acknowledgement.
    EXPECT_TRUE(channel.script.empty());
  }
}

TEST(SendToSink, RefusalsEndTheFile) {
  const std::string header = "C0644 11 name.txt\n";
  struct Case {
    std::string name;
    std::vector<FakeChannel::Arrival> script;
    // How many bytes the channel takes before it blocks: header.size() + 4 lets through the header
    // and "hell".
    std::size_t window;
    std::string written;
    std::string error;
  };
  // When the window is full, write_all listens without waiting and then idles. A refusal that
  // arrives ends the upload; with none, the timeout names the wait for the data, not the one for a
  // message.
  const Case cases[] = {
      {"the header refused",
       {FakeChannel::output("\1scp: /x/name.txt: Is a directory\n")},
       FakeChannel::kNoLimit,
       header,
       scp_error("scp: /x/name.txt: Is a directory")},
      // The server takes no more, and its sink says why.
      {"a refusal while the data waits for the window",
       {FakeChannel::output("\0"s),
        FakeChannel::output("\1scp: /x/name.txt: No space left on device\n")},
       header.size() + 4,
       header + "hell",
       scp_error("scp: /x/name.txt: No space left on device")},
      {"the file refused after its data",
       {FakeChannel::output("\0"s),
        FakeChannel::output("\1scp: /x/name.txt: No space left on device\n")},
       FakeChannel::kNoLimit,
       header + "hello world" + "\0"s,
       scp_error("scp: /x/name.txt: No space left on device")},
      {"a window that never opens",
       {FakeChannel::output("\0"s)},
       header.size() + 4,
       header + "hell",
       "Custom { kind: TimedOut, error: Text(\"no progress from the server in 60 seconds while "
       "waiting for the server to take the data of the file\") }"},
  };
  for (const auto& c : cases) {
    FakeChannel channel = scripted(c.script);
    channel.window = c.window;
    SinkText said;
    LocalFile local = in_memory("hello world");
    auto sent = send_to_sink(channel, said, local, "name.txt");
    // Must be ASSERT, since error() on a successful result is undefined.
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().detailed(), c.error) << c.name;
    EXPECT_EQ(channel.written, c.written) << c.name;
  }
}

TEST(SendToSink, GoesOnWhenTheWindowOpens) {
  const std::string header = "C0644 11 name.txt\n";
  // After "hell", room for 3 lets "o w" through, and room for 100 covers "orld" and the end byte.
  // Each look at the sink in between finds nothing, which must not end the upload.
  FakeChannel channel = scripted({FakeChannel::output("\0"s), FakeChannel::room(3),
                                  FakeChannel::room(100), FakeChannel::output("\0"s)});
  channel.window = header.size() + 4;
  SinkText said;
  LocalFile local = in_memory("hello world");
  EXPECT_TRUE(send_to_sink(channel, said, local, "name.txt"));
  EXPECT_EQ(channel.written, header + "hello world" + "\0"s);
}

}  // namespace
}  // namespace encship
