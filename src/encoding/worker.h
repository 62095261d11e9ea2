// A second thread for the file conversion's reading and writing.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace encship {

// Runs one job at a time on a thread of its own, so that reading and
// writing the files overlap with the conversion on another processor.
// The first job runs at once on the caller's thread: a file of one chunk
// starts no thread. So do all jobs without `threaded`, or where no thread
// can be had.
class Worker {
 public:
  explicit Worker(bool threaded) : threaded_(threaded) {}

  // Lets the job in hand finish first.
  ~Worker() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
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
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
    }
    wake_.notify_one();
  }

  // Returns once the job started last has run; what it wrote is then
  // seen here, and what it threw is thrown here.
  void wait() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !job_; });
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || job_; });
      if (!job_) return;
      std::function<void()> job = job_;
      lock.unlock();
      // Memory can run out here as on the caller's thread, where the step
      // fails with it.
      std::exception_ptr thrown;
      try {
        job();
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      thrown_ = thrown;
      job_ = nullptr;
      done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void()> job_;  // set until it has run
  std::exception_ptr thrown_;
  bool stopping_ = false;
  bool threaded_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace encship
