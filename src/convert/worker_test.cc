#include "convert/worker.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace encship {
namespace {

// Jobs run in the order started, the first on the caller's thread and the
// rest on one other; each wait sees what the job wrote, also where the job
// or the next start comes late enough for the other side to sleep.
TEST(Worker, RunsJobsInTurn) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  {
    Worker worker(true);
    for (int job = 0; job < 4; ++job) {
      worker.start([&, job] {
        if (job == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        order.push_back(job);
        threads.push_back(std::this_thread::get_id());
      });
      worker.wait();
      if (job == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  ASSERT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads[0], caller);
  EXPECT_NE(threads[1], caller);
  EXPECT_EQ(threads[2], threads[1]);
  EXPECT_EQ(threads[3], threads[1]);
}

TEST(Worker, UnthreadedRunsEveryJobAtOnce) {
  const std::thread::id caller = std::this_thread::get_id();
  Worker worker(false);
  for (int job = 0; job < 3; ++job) {
    std::thread::id ran;
    worker.start([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, caller);
  }
}

// What a job on the thread throws (memory running out) reaches the
// caller at the next wait, and the worker goes on.
TEST(Worker, WaitThrowsWhatTheJobThrew) {
  Worker worker(true);
  worker.start([] {});
  worker.wait();
  worker.start([] { throw std::bad_alloc(); });
  EXPECT_THROW(worker.wait(), std::bad_alloc);
  bool ran = false;
  worker.start([&] { ran = true; });
  worker.wait();
  EXPECT_TRUE(ran);
}

// Going away lets a job in hand finish rather than leave it running.
TEST(Worker, EndsAfterTheJobInHand) {
  std::atomic<bool> finished = false;
  {
    Worker worker(true);
    worker.start([] {});
    worker.wait();
    worker.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace encship
