#pragma once

// A pool of threads for work that blocks (a command waiting minutes for the browser, a
// synchronisation waiting for a server). Threads start as the work needs them, up to a limit: each
// queued job gets a thread of its own while the limit allows, so one long job never delays
// another. All threads are joined by the destructor; none is ever detached.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvo::common {

class ThreadPool {
public:
  // What the destructor does with jobs that have not started: run them (each may owe an answer
  // that only it can give) or drop them (their captures are destroyed, which may answer for them).
  enum class AtShutdown { run_queued, drop_queued };

  ThreadPool(std::size_t max_threads, AtShutdown at_shutdown);
  // Waits for the running jobs (and, with run_queued, the queued ones) and joins every thread.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. A job should not throw; whatever it throws is reported on standard error and
  // dropped, and the pool goes on.
  void post(std::function<void()> job);

  // Waits until no job runs or is queued, at most `timeout` or until `deadline`. True when the
  // pool is idle.
  bool wait_idle(std::chrono::milliseconds timeout);
  bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

private:
  void work();

  const std::size_t max_threads_;
  const AtShutdown at_shutdown_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t waiting_ = 0; // threads blocked on wake_
  std::size_t running_ = 0; // jobs in progress
  bool stopping_ = false;
};

} // namespace kalvo::common
