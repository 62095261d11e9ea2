// Black-box runs of the binary: what a failed or successful run leaves
// behind on standard error, in the exit status and in the folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "system_codes.h"

namespace encship::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folder_entries(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UnopenableLog, DirectoryNamedLogTxt) {
  ScratchDir dir;
  fs::create_directory(dir / "log.txt");
  RunOutput run = run_encship(dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: " + os_error_form(kIsDirectory) + "\n");
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"log.txt"});
  EXPECT_TRUE(fs::is_empty(dir / "log.txt"));
}

TEST(UnopenableLog, ReadOnlyFileOrFolder) {
  if (auto why = unprivileged_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string denied =
      "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n";
  {
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    dir.write("log.txt", "earlier run\n");
    fs::permissions(dir / "log.txt", fs::perms::owner_read | fs::perms::group_read |
                                         fs::perms::others_read);
    RunOutput run = run_encship(dir.path(), {.env = {}, .unprivileged = true});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, denied);
    EXPECT_EQ(dir.read("log.txt"), "earlier run\n");
  }
  {
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    dir.write("config.toml", "");
    RunOutput run = run_encship(dir.path(), {.env = {}, .unprivileged = true});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, denied);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"config.toml"});
  }
}

TEST(StackListing, FollowsTheErrorWhenSwitchedOn) {
  for (const char* name : {"ENCSHIP_ERROR_BACKTRACE", "ENCSHIP_BACKTRACE"}) {
    ScratchDir dir;
    fs::create_directory(dir / "log.txt");
    RunOutput run = run_encship(dir.path(), {.env = {{name, "1"}}, .unprivileged = false});
    EXPECT_EQ(run.exit_status, 1);
    const std::string first =
        "Error: " + os_error_form(kIsDirectory) + "\n\nstack backtrace:\n";
    ASSERT_EQ(run.err.substr(0, first.size()), first) << name;
    EXPECT_NE(run.err.find("encship::run()"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
  }
}

TEST(StackListing, StaysOffForZero) {
  const std::map<std::string, std::string> settings[] = {
      {{"ENCSHIP_BACKTRACE", "0"}},
      {{"ENCSHIP_ERROR_BACKTRACE", "0"}, {"ENCSHIP_BACKTRACE", "1"}},
  };
  for (const auto& env : settings) {
    ScratchDir dir;
    fs::create_directory(dir / "log.txt");
    RunOutput run = run_encship(dir.path(), {.env = env, .unprivileged = false});
    EXPECT_EQ(run.err, "Error: " + os_error_form(kIsDirectory) + "\n");
  }
}

}  // namespace
}  // namespace encship::testing
