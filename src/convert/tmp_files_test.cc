/*
 * Runs check_tmp_files over a table of entry lists, against real files, hard links and a folder,
 * and compares the exact error text. The table's relative names resolve only while the scratch
 * folder is the current directory, so the loop runs between a switch to it and a switch back.
 */
#include "convert/tmp_files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "system_codes.h"

namespace encship {
namespace {

using testing::ScratchDir;

std::string outcome(const Result<void>& result) {
  return result ? "success" : result.error().detailed();
}

std::string message(const std::string& text) { return "Message { text: \"" + text + "\" }"; }

// Entries as (source, tmp) names in one folder, where a.txt, b.txt and
// old.tmp exist, link.txt is a hard link to a.txt, old-link.tmp one to
// old.tmp, and folder a folder.
struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;  // the message text, empty for success
};

TEST(CheckTmpFiles, OneTmpPerSourceAndOnlyRegularFiles) {
  const std::string null_device = testing::kNullDevice;
  // Messages count entries from 1, and the check stops at the first entry at fault: in the last
  // case entry 2's folder is reported before entry 3 can clash with entry 1 over `x.tmp`.
  const Case cases[] = {
      {"no entries", {}, ""},
      {"a tmp each", {{"a.txt", "a.tmp"}, {"b.txt", "b.tmp"}}, ""},
      {"in place", {{"a.txt", "a.txt"}, {"b.txt", "old.tmp"}}, ""},
      {"one source into one tmp twice", {{"a.txt", "x.tmp"}, {"a.txt", "x.tmp"}}, ""},
      {"one source by two names into one tmp",
       {{"a.txt", "old.tmp"}, {"link.txt", "old-link.tmp"}},
       ""},
      {"two sources into one new tmp",
       {{"a.txt", "a.tmp"}, {"b.txt", "x.tmp"}, {"c.txt", "x.tmp"}},
       "[[file]] entries 2 and 3 convert different sources (`b.txt`, `c.txt`) into the same tmp "
       "`x.tmp`"},
      {"two sources into one existing tmp by two names",
       {{"a.txt", "old.tmp"}, {"b.txt", "old-link.tmp"}},
       "[[file]] entries 1 and 2 convert different sources (`a.txt`, `b.txt`) into the same tmp "
       "(`old.tmp`, `old-link.tmp`)"},
      {"a source converted in place, then another into it",
       {{"a.txt", "a.txt"}, {"b.txt", "link.txt"}},
       "[[file]] entries 1 and 2 convert different sources (`a.txt`, `b.txt`) into the same tmp "
       "(`a.txt`, `link.txt`)"},
      {"a device",
       {{"a.txt", "a.tmp"}, {"b.txt", null_device}},
       "[[file]] entry 2 has the tmp `" + null_device + "`, which is not a regular file"},
      {"a folder",
       {{"a.txt", "folder"}},
       "[[file]] entry 1 has the tmp `folder`, which is not a regular file"},
      {"the first fault in entry order",
       {{"a.txt", "x.tmp"}, {"b.txt", "folder"}, {"c.txt", "x.tmp"}},
       "[[file]] entry 2 has the tmp `folder`, which is not a regular file"},
  };
  ScratchDir dir;
  dir.write("a.txt", "a");
  dir.write("b.txt", "b");
  dir.write("old.tmp", "old");
  // Two names for one file: their texts differ, so only the file identity can show them to be the
  // same. `x.tmp` and `c.txt` are never created and so are compared by text.
  std::filesystem::create_hard_link(dir / "a.txt", dir / "link.txt");
  std::filesystem::create_hard_link(dir / "old.tmp", dir / "old-link.tmp");
  std::filesystem::create_directory(dir / "folder");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const Case& k : cases) {
    std::vector<File> files;
    // The middle value is the same throughout, as the check reads only `source` and `tmp`.
    for (const auto& [source, tmp] : k.entries) files.push_back(File{source, "/srv/in/x", tmp});
    EXPECT_EQ(outcome(check_tmp_files(files)), k.error.empty() ? "success" : message(k.error))
        << k.what;
  }
  // A failed EXPECT_EQ does not leave the test, so a failing case still gets here.
  std::filesystem::current_path(before);
  EXPECT_EQ(dir.read("old.tmp"), "old");
  // Several cases name this tmp, yet the check only looks paths up.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.tmp"));
}

}  // namespace
}  // namespace encship
