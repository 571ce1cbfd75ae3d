/*
 * Runs tables of date texts through parse_rfc2822_date and compares each result, written back as
 * RFC 3339 text in UTC, with the expected text. The first test holds its own table; the second
 * takes its cases from header_test_cases.h. In both, a case without an expected time is one the
 * parser must refuse.
 */
#include "modules/mime/date.h"

#include "modules/mime/testing/header_test_cases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::mime {
namespace {

TEST(ParseRfc2822Date, ReadsDatesAndTheirOffsetsIntoUtc) {
  struct Case {
    std::string text;
    std::optional<std::string> utc;
  };
  // The expected time is the written one minus its offset: 10:52:37 at -0330 gives 14:22:37, and
  // 23:30 at -0100 on 31 December passes into the next year.
  std::vector<Case> cases = {
      {"Tue, 1 Jul 2003 10:52:37 +0200", "2003-07-01T08:52:37+00:00"},
      {"1 Jul 2003 10:52:37 -0330", "2003-07-01T14:22:37+00:00"},
      {"Wed, 31 Dec 2025 23:30:00 -0100", "2026-01-01T00:30:00+00:00"},
      {"Fri, 21 Nov 1997 09:55:06 GMT", "1997-11-21T09:55:06+00:00"},
      {"Mon, 5 Feb 2024 09:00 -0300", "2024-02-05T12:00:00+00:00"},
      {"Sat, 1 Jan 2261 00:00:00 +0000", "2261-01-01T00:00:00+00:00"},
      {"Fri, 1 Jan 3024 00:00:00 +0000", std::nullopt},
      {"Tue, 1 Jan 1600 00:00:00 +0000", std::nullopt},
      {"Tue, 01-Jul-2003 10:52:37 +0000", "2003-07-01T10:52:37+00:00"},
      {"2003-07-01 10:52:37", "2003-07-01T10:52:37+00:00"},
      {"Tue Jul  1 10:52:37 2003", "2003-07-01T10:52:37+00:00"},
      {"Tue, 1--Jul-2003 10:52:37 +0000", std::nullopt},
      {"Tue, 1-Jul- 10:52:37 +0000", std::nullopt},
      {"Tue, 30 Feb 2003 10:52:37 +0000", std::nullopt},
      {"", std::nullopt},
      {"ontem", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<common::SystemTime> time = parse_rfc2822_date(c.text);
    // ASSERT leaves the test at the first mismatch, so *c.utc is read only when both sides hold a
    // time.
    ASSERT_EQ(time.has_value(), c.utc.has_value());
    if (time) {
      EXPECT_EQ(common::format_rfc3339_utc(*time), *c.utc);
    }
  }
}

TEST(ParseRfc2822Date, ReadsGluedZonesOldFormsAndRefusesTimesItCannotRead) {
  for (const test_cases::DateCase& c : test_cases::kDates) {
    SCOPED_TRACE(c.name);
    std::optional<common::SystemTime> time = parse_rfc2822_date(c.text);
    ASSERT_EQ(time.has_value(), c.utc.has_value());
    if (time) {
      EXPECT_EQ(common::format_rfc3339_utc(*time), *c.utc);
    }
  }
}

} // namespace
} // namespace kalvo::mime
