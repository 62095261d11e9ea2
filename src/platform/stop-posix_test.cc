#include "platform/stop.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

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
