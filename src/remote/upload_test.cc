/*
 * Checks shell_quoted against a real POSIX shell: the quoted text goes through printf and must
 * come back unchanged. Without such a shell the test is skipped.
 */
#include "remote/upload.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "binary_run.h"

namespace encship {
namespace {

// What a POSIX shell makes of the quoted text, as the remote shell would.
std::string through_shell(const std::string& text) {
  // The bar marks where each argument ends: "with space" split in two would print with|space|
  // instead of with space|. Complaints of the shell join the output and fail the comparison.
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
  for (const std::string text :
       {"plain", "with space", "it's", "''", "$HOME `id` $(id) ;rm -rf x", "-rf", "*?[a]",
        "line\nbreak", "back\\slash", "\"double\"", "~user", "Привет мир", ""}) {
    EXPECT_EQ(through_shell(text), text + "|") << text;
  }
}

}  // namespace
}  // namespace encship
