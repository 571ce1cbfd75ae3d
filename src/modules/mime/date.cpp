#include "modules/mime/date.h"

#include "modules/mime/gmime_support.h"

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
  auto seconds = std::chrono::seconds(g_date_time_to_unix(date.get()));
  return common::SystemTime(seconds);
}

} // namespace kalvo::mime
