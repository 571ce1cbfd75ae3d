/*
 * Reads the system clock, cast to nanoseconds because its tick varies by platform.
 */
#include "common/clock.h"

namespace kalvo::common {

SystemTime SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

} // namespace kalvo::common
