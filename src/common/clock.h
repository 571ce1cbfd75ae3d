#pragma once

// The time of day as the code reads it, handed in by the composition root, so that what depends
// on "now" (token expiry, time stamps) can be tested at a time of the test's choosing.

#include "common/time.h"

namespace kalvo::common {

class Clock {
public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
};

// The system's wall clock.
class SystemClock final : public Clock {
public:
  SystemTime now() const override;
};

} // namespace kalvo::common
