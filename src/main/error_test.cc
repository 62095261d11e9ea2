/*
 * Pins the exact text that run errors and configuration errors produce in their detailed form, and
 * the rule that decides whether a call stack is captured. The error tests build a value, render it
 * through detailed() or structured_form(), and compare the whole string, so a change in field
 * order, spacing or escaping fails them. The stack test passes its two optional switches in
 * directly.
 */
#include "main/error.h"

#include <gtest/gtest.h>

#include "system_codes.h"

namespace encship {
namespace {

TEST(RunError, DetailedFormOfEachCause) {
  EXPECT_EQ(RunError::message("Wrong encoding name").detailed(),
            R"x(Message { text: "Wrong encoding name" })x");
  // Single quotes are escaped as well as double quotes, even inside a double-quoted string.
  EXPECT_EQ(RunError::message(R"x(a "quoted" 'text')x").detailed(),
            R"x(Message { text: "a \"quoted\" \'text\'" })x");
  using testing::os_error_form;
  for (auto code : {testing::kNoSuchFile, testing::kConnectionRefused, testing::kIsDirectory})
    EXPECT_EQ(RunError::system(code.code).detailed(), os_error_form(code));
  EXPECT_EQ(RunError::wrapped(ErrorKind::WriteZero, "failed to write whole buffer").detailed(),
            R"x(Custom { kind: WriteZero, error: Text("failed to write whole buffer") })x");
  // A wrapped SshError keeps its own structured form inside Custom, whereas wrapped plain text
  // appears as Text("...").
  EXPECT_EQ(RunError::wrapped(ErrorKind::Other, SshError{-7, "Unable to send data"}).detailed(),
            R"x(Custom { kind: Other, error: SshError { code: -7, message: "Unable to send data" } })x");
  EXPECT_EQ(RunError::ssh(SshError{-18, "Authentication failed (username/password)"}).detailed(),
            R"x(SshError { code: -18, message: "Authentication failed (username/password)" })x");
}

TEST(RunError, ConfigurationCauseShowsEveryPart) {
  ConfigError missing = config_message("missing field `host`");
  missing.key_path = {"upload"};
  EXPECT_EQ(RunError::config(missing).detailed(),
            R"x(ConfigError { condition: Message, line: None, column: 0, message: "missing field `host`", key_path: ["upload"] })x");

  // Fields left unset still print, here as an empty message and an empty key_path.
  ConfigError escape;
  escape.condition = ConfigCondition::InvalidEscape;
  escape.character = U'd';
  escape.line = 13;
  escape.column = 13;
  EXPECT_EQ(structured_form(escape),
            R"x(ConfigError { condition: InvalidEscape('d'), line: Some(13), column: 13, message: "", key_path: [] })x");

  ConfigError wanted;
  wanted.condition = ConfigCondition::Wanted;
  wanted.expected = "newline";
  wanted.found = "an identifier";
  // Line zero must print as Some(0), distinct from the None of an error that has no line.
  wanted.line = 0;
  wanted.column = 4;
  EXPECT_EQ(structured_form(wanted),
            R"x(ConfigError { condition: Wanted { expected: "newline", found: "an identifier" }, line: Some(0), column: 4, message: "", key_path: [] })x");

  ConfigError repeated;
  repeated.condition = ConfigCondition::RepeatedTable;
  repeated.table = "upload";
  repeated.line = 8;
  repeated.key_path = {"upload"};
  EXPECT_EQ(structured_form(repeated),
            R"x(ConfigError { condition: RepeatedTable("upload"), line: Some(8), column: 0, message: "", key_path: ["upload"] })x");
}

// The first switch decides whenever it is set, and the second counts only when the first is
// absent. Only the exact text "0" turns capture off: an empty string and "00" both turn it on, and
// with neither set it stays off.
TEST(StackCapture, FirstSwitchWinsAndZeroMeansOff) {
  using S = std::optional<std::string>;
  EXPECT_FALSE(stack_capture_wanted(S{}, S{}));
  EXPECT_TRUE(stack_capture_wanted(S{"1"}, S{}));
  EXPECT_TRUE(stack_capture_wanted(S{""}, S{}));
  EXPECT_TRUE(stack_capture_wanted(S{"full"}, S{"0"}));
  EXPECT_FALSE(stack_capture_wanted(S{"0"}, S{"1"}));
  EXPECT_TRUE(stack_capture_wanted(S{}, S{"1"}));
  EXPECT_FALSE(stack_capture_wanted(S{}, S{"0"}));
  EXPECT_TRUE(stack_capture_wanted(S{}, S{"00"}));
}

}  // namespace
}  // namespace encship
