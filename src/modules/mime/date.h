#pragma once

#include "common/time.h"

#include <optional>
#include <string_view>

namespace kalvo::mime {

// An RFC 2822 date and time (obsolete forms included), converted to UTC; none when the text
// cannot be read as one or lies beyond the years 1678 to 2261 that a time can hold.
std::optional<common::SystemTime> parse_rfc2822_date(std::string_view text);

} // namespace kalvo::mime
