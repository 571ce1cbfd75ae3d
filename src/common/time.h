#pragma once

// Times as the system stores and compares them: RFC 3339 texts of UTC with the offset "+00:00"
// and no fraction digits, or 3, 6 or 9 of them as the value needs
// ("2026-01-02T03:04:05.120+00:00").

#include <chrono>
#include <string>

namespace kalvo::common {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string format_rfc3339_utc(SystemTime time);
std::string now_rfc3339_utc();

} // namespace kalvo::common
