/*
 * Checks the text layout of log lines and how a Logger opens, filters and writes its file. The
 * layout tests call format_line with fixed times and thread ids, while the fixture tests drive a
 * Logger through a hand-moved clock and read its file back from a scratch directory. Elapsed times
 * are therefore exact, and only the thread id has to be taken from the running process.
 */
#include "log/logger.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "platform/process.h"
#include "system_codes.h"

namespace encship::log {
namespace {

using namespace std::chrono_literals;

TEST(LogLine, Layout) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    Level level;
    const char* expected;
  };
  // Milliseconds are cut, not rounded: 59 s + 999999999 ns gives 59.999, not a minute. Two digits
  // are only the minimum width for hours, so 100 h and 1234 h widen the field.
  const Case cases[] = {
      {0ns, Level::Info, "[00:00:00.000] (1a2c) INFO   Configuration loaded\n"},
      {1250ms, Level::Warn, "[00:00:01.250] (1a2c) WARN   Configuration loaded\n"},
      {59s + 999999999ns, Level::Error, "[00:00:59.999] (1a2c) ERROR  Configuration loaded\n"},
      {61min + 1s + 7ms, Level::Debug, "[01:01:01.007] (1a2c) DEBUG  Configuration loaded\n"},
      {99h + 59min + 59s, Level::Trace, "[99:59:59.000] (1a2c) TRACE  Configuration loaded\n"},
      {100h + 2min + 3s + 4ms, Level::Info, "[100:02:03.004] (1a2c) INFO   Configuration loaded\n"},
      {1234h, Level::Info, "[1234:00:00.000] (1a2c) INFO   Configuration loaded\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_line(c.elapsed, 0x1a2c, c.level, "Configuration loaded"), c.expected);
}

TEST(LogLine, MultiLineMessageKeepsContinuationLinesBare) {
  EXPECT_EQ(format_line(2ms, 0xff, Level::Debug, "Config {\n    x: 1\n}"),
            "[00:00:00.002] (ff) DEBUG  Config {\n    x: 1\n}\n");
}

class LoggerTest : public ::testing::Test {
 protected:
  // Starts away from zero, so a line shows the right time only if the instant of opening is
  // subtracted. The logger's clock reads this member through `this`, so advancing it moves the
  // log's time.
  std::chrono::nanoseconds now_ = 5s;
  Logger logger_{[this] { return now_; }};
  encship::testing::ScratchDir dir_;
  std::string path_ = (dir_ / "log.txt").string();

  std::string contents() const { return dir_.read("log.txt"); }
  std::string head() const { return fmt::format("({:x})", platform::current_thread_id()); }
};

TEST_F(LoggerTest, DropsLinesBeforeTheFirstOpening) {
  EXPECT_FALSE(logger_.enabled(Level::Error));
  // Calls write without the enabled() check, so it is the closed sink that drops the line here,
  // not the level.
  logger_.write(Level::Error, "lost");
  ASSERT_TRUE(logger_.open(path_, Level::Debug));
  EXPECT_EQ(contents(), "");
}

TEST_F(LoggerTest, FiltersByMaximumLevel) {
  ASSERT_TRUE(logger_.open(path_, Level::Info));
  EXPECT_TRUE(logger_.enabled(Level::Error));
  EXPECT_TRUE(logger_.enabled(Level::Warn));
  EXPECT_TRUE(logger_.enabled(Level::Info));
  EXPECT_FALSE(logger_.enabled(Level::Debug));
  EXPECT_FALSE(logger_.enabled(Level::Trace));
  ASSERT_TRUE(logger_.open(path_, Level::Debug));
  EXPECT_TRUE(logger_.enabled(Level::Debug));
  EXPECT_FALSE(logger_.enabled(Level::Trace));
}

TEST_F(LoggerTest, ReopeningEmptiesTheFileAndRestartsTheClock) {
  ASSERT_TRUE(logger_.open(path_, Level::Debug));
  now_ += 1500ms;
  logger_.write(Level::Debug, "first");
  EXPECT_EQ(contents(), "[00:00:01.500] " + head() + " DEBUG  first\n");

  // This second falls before the reopening and must not show: the start moves to 7.5 s, the write
  // comes at 7.52 s, hence 00.020.
  now_ += 1s;
  ASSERT_TRUE(logger_.open(path_, Level::Info));
  now_ += 20ms;
  logger_.write(Level::Info, "second");
  EXPECT_EQ(contents(), "[00:00:00.020] " + head() + " INFO   second\n");
}

TEST_F(LoggerTest, FailedOpeningChangesNothing) {
  ASSERT_TRUE(logger_.open(path_, Level::Debug));
  // The parent directory does not exist, so the file cannot be created.
  auto failed = logger_.open((dir_ / "missing" / "log.txt").string(), Level::Info);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, testing::kNoSuchPath.code);
  EXPECT_TRUE(logger_.enabled(Level::Debug));
  now_ += 3s;
  logger_.write(Level::Debug, "still here");
  EXPECT_EQ(contents(), "[00:00:03.000] " + head() + " DEBUG  still here\n");
}

TEST_F(LoggerTest, EmptiesALogLeftByAnEarlierRun) {
  dir_.write("log.txt", "old line\n");
  ASSERT_TRUE(logger_.open(path_, Level::Debug));
  EXPECT_EQ(contents(), "");
}

TEST_F(LoggerTest, LineIsInTheFileWhenTheCallReturns) {
  ASSERT_TRUE(logger_.open(path_, Level::Debug));
  logger_.write(Level::Warn, "a\nb");
  // Read while the logger still holds the file open, so the line cannot be waiting for a close.
  EXPECT_EQ(contents(), "[00:00:00.000] " + head() + " WARN   a\nb\n");
}

}  // namespace
}  // namespace encship::log
