/*
 * Runs queries through collect_query_pairs and compares the whole map, so an extra or missing pair
 * fails as well. The cases centre on malformed input, which must still give a result, as there is
 * no error to return.
 */
#include "modules/google/query.h"

#include <gtest/gtest.h>

namespace kalvo::google {
namespace {

TEST(CollectQueryPairs, DecodesFormEncoding) {
  struct Case {
    std::string name;
    std::string query;
    QueryPairs expected;
  };
  // "%zz%4" covers both ways an escape can be bad: digits that aren't hexadecimal, and a text that
  // ends too early.
  const std::vector<Case> cases{
      {"plus is a blank, %2F a slash",
       "code=4%2F0Ab+c&state=s",
       {{"code", "4/0Ab c"}, {"state", "s"}}},
      {"later pair replaces earlier", "a=1&a=2", {{"a", "2"}}},
      {"name without = and empty pieces", "&flag&&b=", {{"flag", ""}, {"b", ""}}},
      {"value keeps further =", "a=b=c", {{"a", "b=c"}}},
      {"encoded name", "error%5Fdescription=x", {{"error_description", "x"}}},
      {"bad escapes stay as they are", "a=%zz%4&b=%", {{"a", "%zz%4"}, {"b", "%"}}},
      {"UTF-8 decoded", "m=n%C3%A3o", {{"m", "não"}}},
      {"invalid UTF-8 replaced", "m=a%FFb", {{"m", "a\uFFFDb"}}},
      {"empty query", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collect_query_pairs(c.query), c.expected) << c.name;
}

TEST(GetQueryParam, TellsAMissingNameFromAnEmptyValue) {
  const auto pairs = collect_query_pairs("code=&state=x");
  // The result is an optional, so this passes only if the name was found with an empty value; a
  // missing name would compare unequal.
  EXPECT_EQ(get_query_param(pairs, "code"), "");
  EXPECT_EQ(get_query_param(pairs, "state"), "x");
  EXPECT_EQ(get_query_param(pairs, "error"), std::nullopt);
}

} // namespace
} // namespace kalvo::google
