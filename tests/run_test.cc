// Black-box runs of the binary: what a failed or successful run leaves
// behind on standard error, in the exit status and in the folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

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

// A log.txt that is a named pipe would hold the run until something reads
// it, a device would keep nothing: the run ends at once, and says why.
TEST(UnopenableLog, NamedPipeOrDevice) {
  struct Case {
    const char* what;
    std::function<bool(const ScratchDir&)> make;  // false where the system cannot
  };
  const Case cases[] = {
      {"a named pipe", [](const ScratchDir& dir) { return make_fifo(dir / "log.txt"); }},
      {"a link to /dev/null",
       [](const ScratchDir& dir) {
         std::error_code error;
         if (!fs::exists("/dev/null", error)) return false;
         fs::create_symlink("/dev/null", dir / "log.txt", error);
         return !error;
       }},
  };
  for (const Case& k : cases) {
    ScratchDir dir;
    if (!k.make(dir)) continue;
    auto run = start_encship(dir.path());
    std::optional<RunOutput> ended = finish_within(*run, std::chrono::seconds(20));
    ASSERT_TRUE(ended) << k.what << ": the run still waits";
    EXPECT_EQ(ended->exit_status, 1) << k.what;
    EXPECT_EQ(ended->err, "Error: Message { text: \"log.txt is not a regular file\" }\n") << k.what;
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"log.txt"}) << k.what;
  }
}

TEST(UnopenableLog, ReadOnlyFileOrFolder) {
  if (auto why = unprivileged_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string denied =
      "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n";
  {
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    dir.write("log.txt", "earlier run\n");
    fs::permissions(dir / "log.txt",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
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
    const std::string first = "Error: " + os_error_form(kIsDirectory) + "\n\nstack backtrace:\n";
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

// Standard error closed, or a pipe that nobody reads: the report is lost,
// but the exit status still says that the run failed, and the report does
// not end up in a file that the run opened.
TEST(StandardError, BrokenOrClosed) {
  for (StandardError mode : {StandardError::BrokenPipe, StandardError::Closed}) {
    ScratchDir dir;
    RunOutput run =
        run_encship(dir.path(), {.env = {}, .unprivileged = false, .standard_error = mode});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(dir.read("log.txt").find("Error:"), std::string::npos);
    EXPECT_EQ(log_summary(dir.read("log.txt")),
              (std::vector<std::string>{
                  "ERROR Cannot read the configuration file " + (dir / "config.toml").string(),
                  "ERROR read_config() => " + os_error_form(kNoSuchFile)}));
  }
}

// Two runs started together in one folder: one does the work, the other
// ends at once and changes nothing. The first file is converted in place
// (twice would be double-encoded); the second source is held by a lease,
// which holds the working run in its opening until the test lets go.
TEST(OneRunPerFolder, SecondOfTwoRunsStartedTogetherChangesNothing) {
  ScratchDir dir;
  dir.write("config.toml",
            "[upload]\nhost = \"127.0.0.1\"\nport = 1\nuser = \"u\"\npassword = \"p\"\n"
            "[encodings]\nfrom = \"windows-1251\"\nto = \"utf-8\"\n"
            "[[file]]\nsource = 'b.txt'\nuploadpath = '/srv/b.txt'\ntmp = 'b.txt'\n"
            "[[file]]\nsource = 'a.txt'\nuploadpath = '/srv/a.txt'\ntmp = 'a.tmp'\n");
  dir.write("b.txt", "\xCF\xF0\xE8");
  dir.write("a.txt", "\xE0");
  FileLease lease(dir / "a.txt", true);
  if (!lease.held()) GTEST_SKIP() << "no file leases here";

  std::unique_ptr<StartedRun> runs[2] = {start_encship(dir.path()), start_encship(dir.path())};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!runs[0]->ended() && !runs[1]->ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int busy = runs[0]->ended() ? 0 : 1;
  lease.release();
  RunOutput refused = runs[busy]->finish();
  RunOutput worked = runs[1 - busy]->finish();

  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error: Message { text: \"Another run is in progress in this folder (log.txt is "
            "locked); nothing was changed\" }\n");
  EXPECT_EQ(worked.err, "Error: Message { text: \"Failed to connect to server\" }\n");
  EXPECT_EQ(dir.read("b.txt"), "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ(dir.read("a.tmp"), "\xD0\xB0");
  std::vector<std::string> log = log_summary(dir.read("log.txt"));
  log.resize(std::min<std::size_t>(log.size(), 5));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "INFO Configuration loaded", "INFO Converting from windows-1251 to utf-8",
                     "INFO Converted file b.txt to b.txt", "INFO Converted file a.txt to a.tmp",
                     "INFO Converted all files. Connecting to the server"}));
  EXPECT_EQ(dir.read("log.txt").find("Another run"), std::string::npos);
}

// A source and two files to convert, the first of them a few megabytes
// of windows-1251 text, so that converting it takes a while.
struct TwoFiles {
  ScratchDir dir;
  std::string first;

  TwoFiles() {
    dir.write("config.toml",
              "[upload]\nhost = \"127.0.0.1\"\nport = 1\nuser = \"u\"\npassword = \"p\"\n"
              "[encodings]\nfrom = \"windows-1251\"\nto = \"utf-8\"\n"
              "[[file]]\nsource = 'a.txt'\nuploadpath = '/srv/a.txt'\ntmp = 'a.tmp'\n"
              "[[file]]\nsource = 'b.txt'\nuploadpath = '/srv/b.txt'\ntmp = 'b.txt'\n");
    while (first.size() < (std::size_t{4} << 20)) first += "\xCF\xF0\xE8\xE2\xE5\xF2, abc\r\n";
    dir.write("a.txt", first);
    dir.write("b.txt", "\xCF\xF0\xE8");
  }

  // The first file as UTF-8.
  std::string first_converted() const {
    std::string utf8;
    for (std::size_t i = 0; i < first.size(); i += 13) utf8 += "Привет, abc\r\n";
    return utf8;
  }
};

// A request to stop during a conversion lets it finish: a file is never
// left half converted (in place least of all). The run ends before the next
// file, as a failed step would. A lease on the old `tmp` holds the run
// where it opens it; the test lets go and asks at once, while the run
// writes.
TEST(StopRequest, WaitsForTheConversionUnderWay) {
  TwoFiles files;
  const ScratchDir& dir = files.dir;
  dir.write("a.tmp", "old");
  FileLease lease(dir / "a.tmp", false);
  if (!lease.held()) GTEST_SKIP() << "no file leases here";

  auto run = start_encship(dir.path());
  ASSERT_TRUE(lease.wait_for_opener(std::chrono::seconds(20))) << "the run never opened a.tmp";
  lease.release();
  StoppedRun stopped = stop_and_finish(*run);
  if (!stopped.request) GTEST_SKIP() << "no stop request can be sent here";

  const std::string& name = *stopped.request;
  const std::string error =
      "Custom { kind: Interrupted, error: Text(\"stopped by " + name + "\") }";
  EXPECT_EQ(stopped.output.exit_status, 1);
  EXPECT_EQ(stopped.output.err, "Error: " + error + "\n");
  EXPECT_TRUE(dir.read("a.tmp") == files.first_converted());
  EXPECT_EQ(dir.read("b.txt"), "\xCF\xF0\xE8");
  EXPECT_EQ(log_summary(dir.read("log.txt")),
            (std::vector<std::string>{
                "INFO Configuration loaded", "INFO Converting from windows-1251 to utf-8",
                "INFO Converted file a.txt to a.tmp", "ERROR Stopped by " + name}));
}

// A file whose opening waits (held by another program, or on a network
// drive that does not answer) is no conversion under way yet: a request to
// stop ends the wait, and the run, at once, as it ends a wait for the
// server. Here a lease holds the opening for 45 s (the system's default
// time to break a lease), or until the test lets go.
TEST(StopRequest, EndsAWaitToOpenAFile) {
  struct Case {
    const char* held;
    bool against_readers;  // the source is opened for reading, a.tmp for writing
  };
  const Case cases[] = {{"a.txt", true}, {"a.tmp", false}};
  for (const Case& k : cases) {
    TwoFiles files;
    const ScratchDir& dir = files.dir;
    dir.write("a.tmp", "old");
    FileLease lease(dir / k.held, k.against_readers);
    if (!lease.held()) GTEST_SKIP() << "no file leases here";

    const auto started = std::chrono::steady_clock::now();
    auto run = start_encship(dir.path());
    ASSERT_TRUE(lease.wait_for_opener(std::chrono::seconds(20))) << k.held;
    std::this_thread::sleep_until(started + std::chrono::seconds(2));
    StoppedRun stopped = stop_and_finish(*run);
    if (!stopped.request) GTEST_SKIP() << "no stop request can be sent here";

    const std::string error = "Custom { kind: Interrupted, error: Text(\"stopped by " +
                              *stopped.request + " while waiting for a local file\") }";
    EXPECT_EQ(stopped.output.exit_status, 1) << k.held;
    EXPECT_EQ(stopped.output.err, "Error: " + error + "\n") << k.held;
    // Far sooner than the lease would have let it go.
    EXPECT_LT(stopped.after, std::chrono::seconds(15)) << k.held;
    EXPECT_TRUE(dir.read("a.tmp") == "old") << k.held;  // no megabytes in a failure
    EXPECT_EQ(dir.read("b.txt"), "\xCF\xF0\xE8") << k.held;
    EXPECT_EQ(log_summary(dir.read("log.txt")),
              (std::vector<std::string>{
                  "INFO Configuration loaded", "INFO Converting from windows-1251 to utf-8",
                  "ERROR Failed to convert a.txt to a.tmp", "ERROR convert_file() => " + error}))
        << k.held;
  }
}

}  // namespace
}  // namespace encship::testing
