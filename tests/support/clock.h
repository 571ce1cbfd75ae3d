#pragma once

// A clock that stands still at the time the test gives it.

#include <atomic>

#include "common/clock.h"

namespace kalvo::test_support {

class FixedClock final : public common::Clock {
public:
  explicit FixedClock(common::SystemTime time) : time_(time) {}
  common::SystemTime now() const override { return time_.load(); }
  void set(common::SystemTime time) { time_.store(time); }

private:
  std::atomic<common::SystemTime> time_;
};

} // namespace kalvo::test_support
