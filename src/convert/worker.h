// A second thread for the file conversion: reading, writing, and
// converting pieces of the source.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process.h"

namespace encship {

// Runs one job at a time on a thread of its own, so that reading, writing
// and converting share two processors. The thread starts off the caller's
// processor: the two hand jobs back and forth and never run at the same
// time, so the system may leave them on one processor, taking turns
// (measured: passes half again as long in a fifth of the runs here).
// The first job runs at once on the caller's thread: a file of one chunk
// starts no thread. So do all jobs without `threaded`, or where no thread
// can be had.
class Worker {
 public:
  explicit Worker(bool threaded) : threaded_(threaded) {}

  // Lets the job in hand finish first.
  ~Worker() {
    if (!thread_.joinable()) return;
    await_idle();
    set_state(kStopping);
    thread_.join();
  }

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The job started before must have been waited for.
  void start(std::function<void()> job) {
    if (!thread_.joinable() && threaded_ && started_) {
      try {
        thread_ = std::thread([this, caller = platform::current_processor()] {
          platform::move_off_processor(caller);
          serve();
        });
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
    set_state(kPosted);
  }

  // Returns once the job started last has run; what it wrote is then
  // seen here, and what it threw is thrown here.
  void wait() {
    if (!thread_.joinable()) return;
    await_idle();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  // kPosted: a job waits for the thread; kRunning: the thread runs it.
  enum State : int { kIdle, kPosted, kRunning, kStopping };

  // Each side watches the state for a change a while before it sleeps,
  // as a sleep and a wake-up through the system cost more (measured: 5 to
  // 10 % of a conversion on a virtual machine) - but only while the other
  // side runs on another processor. Where both share one, watching keeps
  // the other from running at all (measured: a pass three times as long).
  // So the caller watches a job only once the thread has taken it, and
  // the thread watches for the next job only if it did not have to wake
  // the caller.
  static constexpr std::chrono::microseconds kWatch{200};
  // Long enough for a thread that watches to take a job just posted.
  static constexpr int kGlanceTurns = 64;

  void await_idle() {
    for (;;) {
      int now = state_.load(std::memory_order_acquire);
      if (now == kIdle) return;
      // A job still waiting for the thread gets only a glance.
      if (watched_change(now, now == kRunning)) continue;
      caller_asleep_.store(true);
      sleep_while(now);
      caller_asleep_.store(false);
    }
  }

  // Whether the state left `from` while watched: for kWatch where
  // `watch_long` (the other side runs elsewhere), else for a glance of
  // kGlanceTurns looks.
  bool watched_change(int from, bool watch_long) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + kWatch;
    for (int turn = 1;; ++turn) {
      if (state_.load(std::memory_order_acquire) != from) return true;
      if (turn % kGlanceTurns == 0 && (!watch_long || Clock::now() > until)) return false;
      relax();
    }
  }

  // The next job's state: kPosted or kStopping.
  int await_job(bool watch) {
    for (;;) {
      int now = state_.load(std::memory_order_acquire);
      if (now != kIdle) return now;
      if (watched_change(kIdle, watch)) continue;
      sleep_while(kIdle);
    }
  }

  // Sleeps until the state is no longer `from`. (Not atomic::wait: some
  // standard libraries' forms of it, without a futex, can miss a wake-up.)
  void sleep_while(int from) {
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait(lock, [&] { return state_.load(std::memory_order_acquire) != from; });
  }

  // Sets the state and wakes a side that sleeps on it. The lock taken in
  // between keeps a side that has just found the old state and is about
  // to sleep from missing the wake-up.
  void set_state(int state) {
    state_.store(state, std::memory_order_release);
    { std::lock_guard<std::mutex> lock(mutex_); }
    woken_.notify_all();
  }

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  void serve() {
    bool caller_awake = false;
    while (await_job(caller_awake) == kPosted) {
      state_.store(kRunning, std::memory_order_relaxed);
      // Memory can run out here as on the caller's thread, where the step
      // fails with it.
      try {
        job_();
      } catch (...) {
        thrown_ = std::current_exception();
      }
      job_ = nullptr;
      // A caller that slept may wake up on this processor.
      caller_awake = !caller_asleep_.load();
      set_state(kIdle);
    }
  }

  std::atomic<int> state_ = kIdle;
  std::atomic<bool> caller_asleep_ = false;
  std::mutex mutex_;  // only for sleeping and waking
  std::condition_variable woken_;
  std::function<void()> job_;  // set by start, cleared once run
  std::exception_ptr thrown_;
  bool threaded_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace encship
