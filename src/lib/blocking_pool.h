#pragma once

// The pool for blocking work of the asynchronous commands. Threads are started on demand, so a
// long synchronisation never delays another one, and are all joined when the pool is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvo::lib {

class BlockingPool {
public:
  explicit BlockingPool(std::size_t max_threads = 64) : max_threads_(max_threads) {}
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. A job that throws is a programmer error: the job is expected to
  // catch what it can report (the command layer does).
  void submit(std::function<void()> job);

  // Waits until no job runs or is queued, at most `timeout`. True when the pool is idle.
  bool wait_idle(std::chrono::milliseconds timeout);

private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

} // namespace kalvo::lib
