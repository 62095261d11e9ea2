#include "platform/stop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "platform/file.h"
#include "platform/net.h"

namespace encship::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends the process that a death test runs in, saying why when it fails.
[[noreturn]] void end_check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(ok ? 0 : 1);
}

#define CHECK_OR_END(condition) \
  if (!(condition)) end_check(false, #condition)

// Each in a process of its own: the handlers stay for the rest of a process.
TEST(StopRequests, RecordedTakenOnceAndWakingWaits) {
  EXPECT_EXIT(
      {
        catch_stop_requests();
        CHECK_OR_END(!stop_pending() && !take_stop_request() && !stop_taken());
        int pair[2];
        CHECK_OR_END(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
        Socket quiet(pair[0]);

        // A request that came before a wait ends it at once.
        ::raise(SIGTERM);
        CHECK_OR_END(stop_pending());
        auto started = Clock::now();
        auto ready = wait_socket(quiet, true, false, 10s);
        CHECK_OR_END(ready && !*ready && Clock::now() - started < 1s);
        CHECK_OR_END(take_stop_request() == std::optional<std::string>("SIGTERM"));
        CHECK_OR_END(!take_stop_request() && !stop_pending() && stop_taken());

        // Once taken, waits wait again.
        started = Clock::now();
        ready = wait_socket(quiet, true, false, 200ms);
        CHECK_OR_END(ready && !*ready && Clock::now() - started >= 150ms);

        // A request during a wait ends it.
        std::thread later([] {
          std::this_thread::sleep_for(200ms);
          ::kill(::getpid(), SIGINT);
        });
        started = Clock::now();
        ready = wait_socket(quiet, true, false, 10s);
        later.join();
        CHECK_OR_END(ready && !*ready && Clock::now() - started < 5s);
        CHECK_OR_END(take_stop_request() == std::optional<std::string>("SIGINT"));
        ::raise(SIGHUP);
        CHECK_OR_END(take_stop_request() == std::optional<std::string>("SIGHUP"));
        end_check(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

using ReadResult = std::expected<std::size_t, OsError>;

// Sends the request from a thread that keeps it off itself, after a while.
std::thread ask_later(int signal) {
  return std::thread([signal] {
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::this_thread::sleep_for(200ms);
    ::kill(::getpid(), signal);
  });
}

// A read that waits (on a pipe that nothing writes to) ends when a request
// comes, on whichever thread it waits; one that a signal interrupts without
// a request waits on.
TEST(StopRequests, BreakOffAReadThatWaits) {
  EXPECT_EXIT(
      {
        catch_stop_requests();
        int ends[2];
        CHECK_OR_END(::pipe2(ends, O_CLOEXEC) == 0);
        FileHandle reading(ends[0]);
        FileHandle writing(ends[1]);
        char byte = 0;

        // On the thread that gets the request.
        std::thread asker = ask_later(SIGTERM);
        auto started = Clock::now();
        auto got = read_some(reading, std::span<char>(&byte, 1));
        asker.join();
        CHECK_OR_END(!got && interrupted_by_stop(got.error()) && Clock::now() - started < 5s);
        CHECK_OR_END(take_stop_request() == std::optional<std::string>("SIGTERM"));

        // On another thread, while the request comes to this one (or to it).
        ReadResult other;
        started = Clock::now();
        std::thread reader([&] { other = read_some(reading, std::span<char>(&byte, 1)); });
        std::this_thread::sleep_for(200ms);
        ::kill(::getpid(), SIGINT);
        reader.join();
        CHECK_OR_END(!other && interrupted_by_stop(other.error()) && Clock::now() - started < 5s);
        CHECK_OR_END(take_stop_request() == std::optional<std::string>("SIGINT"));

        // A signal without a request: the read goes on until a byte comes.
        std::thread signaller([&, main = ::pthread_self()] {
          std::this_thread::sleep_for(200ms);
          ::pthread_kill(main, SIGRTMIN);
          std::this_thread::sleep_for(200ms);
          CHECK_OR_END(write_some(writing, std::span<const char>("x", 1)) == 1u);
        });
        got = read_some(reading, std::span<char>(&byte, 1));
        signaller.join();
        CHECK_OR_END(got == 1u && byte == 'x' && !stop_pending());
        end_check(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

// An opening that waits (here for a lease that the process holds itself,
// as a program that shares the file would) ends when a request comes.
TEST(StopRequests, BreakOffAnOpeningThatWaits) {
  testing::ScratchDir dir;
  dir.write("leased", "x");
  const std::string path = (dir / "leased").string();
  EXPECT_EXIT(
      {
        catch_stop_requests();
        ::signal(SIGIO, SIG_IGN);
        const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (holder < 0 || ::fcntl(holder, F_SETLEASE, F_WRLCK) != 0)
          end_check(true, "");  // no leases here: nothing to wait for
        std::thread asker = ask_later(SIGHUP);
        const auto started = Clock::now();
        auto file = open_for_reading(path);
        asker.join();
        // The lease would hold the opening for 45 s by default.
        CHECK_OR_END(!file && interrupted_by_stop(file.error()) && Clock::now() - started < 10s);
        CHECK_OR_END(take_stop_request() == std::optional<std::string>("SIGHUP"));
        end_check(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

// A process started with a signal ignored (nohup) keeps ignoring it.
TEST(StopRequests, SignalsIgnoredAtTheStartStayIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        catch_stop_requests();
        ::raise(SIGHUP);
        CHECK_OR_END(!stop_pending());
        ::raise(SIGINT);
        CHECK_OR_END(take_stop_request() == std::optional<std::string>("SIGINT"));
        end_check(true, "");
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace encship::platform
