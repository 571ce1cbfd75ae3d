#include "modules/mime/date.h"

#include "modules/mime/gmime_support.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace kalvo::mime {
namespace {

struct DateTimeUnref {
  void operator()(GDateTime* date) const { g_date_time_unref(date); }
};

} // namespace

std::optional<common::SystemTime> parse_rfc2822_date(std::string_view text) {
  detail::parser_options();
  std::string owned(text);
  std::unique_ptr<GDateTime, DateTimeUnref> date(g_mime_utils_header_decode_date(owned.c_str()));
  if (!date)
    return std::nullopt;
  // Times are held in nanoseconds since 1970: a date beyond their reach (1678 to 2261) cannot be
  // stored, and counts as unreadable.
  constexpr std::int64_t kReach =
      std::numeric_limits<common::SystemTime::rep>::max() / 1'000'000'000 - 1;
  std::int64_t seconds = g_date_time_to_unix(date.get());
  if (seconds < -kReach || seconds > kReach)
    return std::nullopt;
  return common::SystemTime(std::chrono::seconds(seconds));
}

} // namespace kalvo::mime
