/*
 * Pins the exact text of detailed() for each kind of cause, and the rule that decides from two
 * switches whether stacks are captured. The comparisons take in the whole string, so they hold
 * only while capture is off in the environment of the test process.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include "system_codes.h"

namespace encship {
namespace {

TEST(RunError, DetailedFormOfEachCause) {
  EXPECT_EQ(RunError::message("Wrong encoding name").detailed(),
            R"x(Message { text: "Wrong encoding name" })x");
  EXPECT_EQ(RunError::message(R"x(a "quoted" 'text')x").detailed(),
            R"x(Message { text: "a \"quoted\" \'text\'" })x");
  using testing::os_error_form;
  for (auto code : {testing::kNoSuchFile, testing::kConnectionRefused, testing::kIsDirectory})
    EXPECT_EQ(RunError::system(code.code).detailed(), os_error_form(code));
  EXPECT_EQ(RunError::wrapped(ErrorKind::WriteZero, "failed to write whole buffer").detailed(),
            R"x(Custom { kind: WriteZero, error: Text("failed to write whole buffer") })x");
  EXPECT_EQ(RunError::record({"Thing { a: 1 }"}).detailed(), "Thing { a: 1 }");
  EXPECT_EQ(RunError::wrapped(ErrorKind::Other, RecordCause{"Thing { a: 1 }"}).detailed(),
            "Custom { kind: Other, error: Thing { a: 1 } }");
}

TEST(StackCapture, FirstSwitchWinsAndZeroMeansOff) {
  using S = std::optional<std::string>;
  EXPECT_FALSE(stack_capture_wanted(S{}, S{}));
  EXPECT_TRUE(stack_capture_wanted(S{"1"}, S{}));
  // Set but empty still counts as set, unlike the missing value above.
  EXPECT_TRUE(stack_capture_wanted(S{""}, S{}));
  EXPECT_TRUE(stack_capture_wanted(S{"full"}, S{"0"}));
  EXPECT_FALSE(stack_capture_wanted(S{"0"}, S{"1"}));
  EXPECT_TRUE(stack_capture_wanted(S{}, S{"1"}));
  EXPECT_FALSE(stack_capture_wanted(S{}, S{"0"}));
  // Only the exact text "0" switches off; the value is not read as a number.
  EXPECT_TRUE(stack_capture_wanted(S{}, S{"00"}));
}

}  // namespace
}  // namespace encship
