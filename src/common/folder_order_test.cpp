/*
 * Checks the folder order in two ways: a table of pairs compared directly, and a stable sort of a
 * short list. The table holds several pairs in both directions, because a strict order must answer
 * false both ways for texts that differ only in case.
 */
#include "common/folder_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kalvo::common {
namespace {

TEST(CompareFolderOptions, LowersAsciiLettersOnlyThenComparesUnsignedBytes) {
  struct Case {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool a_first;
  };
  // "Ágora" sorts before "ágora" because their second bytes are 0x81 and 0xA1, and "a.b" before
  // "a/b" because 0x2E is below 0x2F.
  const Case cases[] = {
      {"lowered before comparing", "alpha", "Zeta", true},
      {"and not the other way", "Zeta", "alpha", false},
      {"equal but for case", "A", "a", false},
      {"equal but for case, reversed", "a", "A", false},
      {"a prefix sorts first", "Pasta", "pasta/2024", true},
      {"the longer never first", "pasta/2024", "Pasta", false},
      {"equal texts", "Inbox", "Inbox", false},
      {"empty before anything", "", "a", true},
      {"non-ASCII after every ASCII letter", "zzz", "Ágora", true},
      {"non-ASCII bytes keep their case", "Ágora", "ágora", true},
      {"a byte above 0x7f is not negative", "\xc3\x81", "~", false},
      {"punctuation by its byte", "a.b", "a/b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_folder_options(c.a, c.b), c.a_first) << c.name;
}

// "A" stays ahead of "a" only because it comes first in the input.
TEST(CompareFolderOptions, AStableSortKeepsTheOrderOfEqualTexts) {
  std::vector<std::string> paths = {"b", "Ágora", "A", "Zeta", "a", "alpha"};
  std::stable_sort(paths.begin(), paths.end(), compare_folder_options);
  EXPECT_EQ(paths, (std::vector<std::string>{"A", "a", "alpha", "b", "Zeta", "Ágora"}));
}

} // namespace
} // namespace kalvo::common
