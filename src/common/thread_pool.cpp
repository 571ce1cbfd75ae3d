#include "common/thread_pool.h"

#include <cstdio>
#include <exception>

namespace kalvo::common {

ThreadPool::ThreadPool(std::size_t max_threads, AtShutdown at_shutdown)
    : max_threads_(max_threads ? max_threads : 1), at_shutdown_(at_shutdown) {}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (at_shutdown_ == AtShutdown::drop_queued)
      dropped.swap(queue_);
  }
  wake_.notify_all();
  // Dropped outside the lock (their captures may post elsewhere) and before the joins, so that a
  // dropped job's captures answer for it without waiting for the slow jobs still running.
  dropped.clear();
  for (auto& thread : threads_)
    thread.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return;
    queue_.push_back(std::move(job));
    // A thread woken for an earlier job still counts as waiting until it takes it, so compare
    // with the queue: each queued job needs a thread of its own.
    if (waiting_ < queue_.size() && threads_.size() < max_threads_)
      threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

bool ThreadPool::wait_idle(std::chrono::milliseconds timeout) {
  return wait_idle_until(std::chrono::steady_clock::now() + timeout);
}

bool ThreadPool::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return running_ == 0 && queue_.empty(); });
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty())
      return; // stopping, and nothing left that must run
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kalvo: a background job failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "kalvo: a background job failed\n");
    }
    job = nullptr; // its captures go before the pool counts it as done
    lock.lock();
    --running_;
    if (running_ == 0 && queue_.empty())
      idle_.notify_all();
  }
}

} // namespace kalvo::common
