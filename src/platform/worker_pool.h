#pragma once

// A small pool of threads for the page's commands, so that a command that blocks (a sign-in that
// waits minutes for the browser) never holds the window's thread. Threads start as work needs
// them, up to a limit, and are all joined by the destructor.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvo::platform {

class WorkerPool {
public:
  explicit WorkerPool(std::size_t max_threads);
  // Drops the jobs not yet started and joins every thread, waiting for running jobs to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job. A job must not throw; whatever it throws is reported and dropped.
  void post(std::function<void()> job);

  // Waits until no job runs or is queued, at most `timeout`. True when the pool is idle.
  bool wait_idle(std::chrono::milliseconds timeout);

private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t waiting_ = 0; // threads blocked on wake_
  std::size_t running_ = 0; // jobs in progress
  bool stopping_ = false;
};

} // namespace kalvo::platform
