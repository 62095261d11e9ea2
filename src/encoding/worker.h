// A second thread for the file conversion: reading, writing, and
// converting pieces of the source.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace encship {

// Runs one job at a time on a thread of its own, so that reading, writing
// and converting share two processors.
// The first job runs at once on the caller's thread: a file of one chunk
// starts no thread. So do all jobs without `threaded`, or where no thread
// can be had.
class Worker {
 public:
  explicit Worker(bool threaded) : threaded_(threaded) {}

  // Lets the job in hand finish first.
  ~Worker() {
    if (!thread_.joinable()) return;
    await_change(kJob);
    state_.store(kStopping, std::memory_order_release);
    state_.notify_all();
    thread_.join();
  }

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The job started before must have been waited for.
  void start(std::function<void()> job) {
    if (!thread_.joinable() && threaded_ && started_) {
      try {
        thread_ = std::thread([this] { serve(); });
      } catch (const std::system_error&) {
        threaded_ = false;
      }
    }
    started_ = true;
    if (!thread_.joinable()) {
      job();
      return;
    }
    job_ = std::move(job);
    state_.store(kJob, std::memory_order_release);
    state_.notify_all();
  }

  // Returns once the job started last has run; what it wrote is then
  // seen here, and what it threw is thrown here.
  void wait() {
    if (!thread_.joinable()) return;
    await_change(kJob);
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  enum State : int { kIdle, kJob, kStopping };

  // The state once it is no longer `from`. The other thread usually
  // changes it within a fraction of a millisecond: it is watched that long
  // before going to sleep, as a sleep and a wake-up through the system
  // cost more (measured: 5 to 10 % of a conversion on a virtual machine).
  int await_change(int from) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + kWatch;
    for (int turn = 1;; ++turn) {
      int now = state_.load(std::memory_order_acquire);
      if (now != from) return now;
      if (turn % 64 == 0 && Clock::now() > until) break;
      relax();
    }
    for (;;) {
      state_.wait(from, std::memory_order_acquire);
      int now = state_.load(std::memory_order_acquire);
      if (now != from) return now;
    }
  }

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  void serve() {
    while (await_change(kIdle) == kJob) {
      // Memory can run out here as on the caller's thread, where the step
      // fails with it.
      try {
        job_();
      } catch (...) {
        thrown_ = std::current_exception();
      }
      job_ = nullptr;
      state_.store(kIdle, std::memory_order_release);
      state_.notify_all();
    }
  }

  static constexpr std::chrono::microseconds kWatch{200};

  std::atomic<int> state_ = kIdle;
  std::function<void()> job_;  // set by start, cleared once run
  std::exception_ptr thrown_;
  bool threaded_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace encship
