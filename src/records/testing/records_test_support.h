#pragma once

// Helpers of the record tests: the outcome of reading a text ("ok" or the error text) on the text
// path and on the value path, and a table of such cases checked in one loop.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "records/record.h"

namespace kalvo::records::testing {

template <class R> std::string text_outcome(std::string_view text) {
  auto record = read_whole_text<R>(text);
  return record ? "ok" : record.error();
}

template <class R> std::string value_outcome(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value)
    return "bad test input: " + value.error();
  auto record = read_value<R>(*value);
  return record ? "ok" : record.error();
}

struct OutcomeCase {
  const char* name;
  std::string (*read)(std::string_view);
  std::string_view text;
  std::string expected;
};

inline void expect_outcomes(const std::vector<OutcomeCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(c.read(c.text), c.expected) << c.name << ": " << c.text;
}

// Reads a text that the test knows to be valid.
template <class R> R must_read_text(std::string_view text) {
  auto record = read_whole_text<R>(text);
  EXPECT_TRUE(record.ok()) << text << ": " << (record ? "" : record.error());
  return record ? *record : R{};
}

template <class R> R must_read_value(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  if (!value)
    return R{};
  auto record = read_value<R>(*value);
  EXPECT_TRUE(record.ok()) << text << ": " << (record ? "" : record.error());
  return record ? *record : R{};
}

} // namespace kalvo::records::testing
