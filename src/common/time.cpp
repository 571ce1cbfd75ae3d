/*
 * Turns a nanosecond time point into fixed-width UTC text by splitting it into a calendar day and
 * a time of day, then adding the shortest fraction of 0, 3, 6 or 9 digits that loses nothing.
 */
#include "common/time.h"

#include <fmt/format.h>

namespace kalvo::common {

std::string format_rfc3339_utc(SystemTime time) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is never negative: one nanosecond before the
  // epoch gives 1969-12-31 and 23:59:59.999999999.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  const auto nanos = static_cast<long long>(clock.subseconds().count());
  std::string fraction;
  if (nanos == 0)
    fraction.clear();
  else if (nanos % 1'000'000 == 0)
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0)
    fraction = fmt::format(".{:06}", nanos / 1'000);
  else
    fraction = fmt::format(".{:09}", nanos);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     fraction);
}

std::string now_rfc3339_utc() {
  return format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

} // namespace kalvo::common
