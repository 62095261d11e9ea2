/*
 * Pins the exact one-line text of a ConfigError for four conditions. The first case goes through
 * run_error and its detailed text, the others call structured_form directly.
 */
#include "config/config_error.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

TEST(ConfigError, RunErrorShowsEveryPart) {
  ConfigError missing = config_message("missing field `host`");
  missing.key_path = {"upload"};
  EXPECT_EQ(
      run_error(missing).detailed(),
      R"x(ConfigError { condition: Message, line: None, column: 0, message: "missing field `host`", key_path: ["upload"] })x");

  ConfigError escape;
  escape.condition = ConfigCondition::InvalidEscape;
  escape.character = U'd';
  escape.line = 13;
  escape.column = 13;
  EXPECT_EQ(
      structured_form(escape),
      R"x(ConfigError { condition: InvalidEscape('d'), line: Some(13), column: 13, message: "", key_path: [] })x");

  ConfigError wanted;
  wanted.condition = ConfigCondition::Wanted;
  wanted.expected = "newline";
  wanted.found = "an identifier";
  wanted.line = 0;
  wanted.column = 4;
  EXPECT_EQ(
      structured_form(wanted),
      R"x(ConfigError { condition: Wanted { expected: "newline", found: "an identifier" }, line: Some(0), column: 4, message: "", key_path: [] })x");

  // The table name belongs to the condition and key_path prints separately, so "upload" shows
  // twice; the untouched column stays 0.
  ConfigError repeated;
  repeated.condition = ConfigCondition::RepeatedTable;
  repeated.table = "upload";
  repeated.line = 8;
  repeated.key_path = {"upload"};
  EXPECT_EQ(
      structured_form(repeated),
      R"x(ConfigError { condition: RepeatedTable("upload"), line: Some(8), column: 0, message: "", key_path: ["upload"] })x");
}

}  // namespace
}  // namespace encship
