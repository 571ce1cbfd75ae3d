#pragma once

// Waiting in tests without bare sleeps: on a condition with a deadline, polled or signalled.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kalvo::test_support {

// The one bound of every wait on a condition in the tests: a peer starting, a window answering.
// A wait ends as soon as its condition holds; only a fault should reach this, however busy the
// machine (the suite runs on two loaded cores too).
inline constexpr std::chrono::seconds kWaitLimit{60};

// One short pause between two polls of a condition.
void pause_briefly();

// Polls `done` until it answers true or `timeout` passes; answers the last result.
template <class Predicate> bool eventually(std::chrono::milliseconds timeout, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    pause_briefly();
  }
}

// A one-shot signal between threads: one side calls open(), the other waits for it with a
// deadline. Waiting after it opened returns at once.
class Gate {
public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

} // namespace kalvo::test_support
