/*
 * Checks the exact text of formatted times and the shape and distinctness of generated UUIDs.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/time.h"
#include "common/uuid.h"

namespace kalvo::common {
namespace {

TEST(Rfc3339, WritesUtcWithTheFractionDigitsTheValueNeeds) {
  using namespace std::chrono;
  const SystemTime base = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  struct Case {
    nanoseconds extra;
    const char* text;
  };
  // One case for each fraction width. 120 ms keeps its trailing zero as ".120", and 7 ns needs all
  // nine digits.
  const Case cases[] = {
      {nanoseconds{0}, "2026-01-02T03:04:05+00:00"},
      {milliseconds{120}, "2026-01-02T03:04:05.120+00:00"},
      {microseconds{1}, "2026-01-02T03:04:05.000001+00:00"},
      {nanoseconds{7}, "2026-01-02T03:04:05.000000007+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_rfc3339_utc(base + c.extra), c.text);
  EXPECT_EQ(format_rfc3339_utc(SystemTime{}), "1970-01-01T00:00:00+00:00");
}

TEST(Uuid, IsRandomVersion4) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, which carry
  // the variant bits.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

} // namespace
} // namespace kalvo::common
