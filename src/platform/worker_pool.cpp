#include "platform/worker_pool.h"

#include <cstdio>
#include <exception>

namespace kalvo::platform {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // Dropped outside the lock (their captures may post elsewhere) and before the joins, so that a
  // dropped request is answered without waiting for the slow ones still running.
  dropped.clear();
  for (auto& thread : threads_)
    thread.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return;
    queue_.push_back(std::move(job));
    if (waiting_ < queue_.size() && threads_.size() < max_threads_)
      threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

bool WorkerPool::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0 && queue_.empty(); });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (stopping_)
      return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kalvo: a command job failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "kalvo: a command job failed\n");
    }
    job = nullptr; // its captures go before the pool counts it as done
    lock.lock();
    --running_;
    if (running_ == 0 && queue_.empty())
      idle_.notify_all();
  }
}

} // namespace kalvo::platform
