/*
 * Checks the menu filter on plain lists of entry kinds, so no web view is needed.
 */
#include "platform/page_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::platform {
namespace {

using enum PageMenuItem;

TEST(PageMenuTest, KeepsOnlyTheEditingEntriesWithSeparatorsBetweenGroups) {
  struct Case {
    std::string name;
    std::vector<PageMenuItem> items;
    std::vector<std::size_t> kept;
  };
  // The kept numbers are positions in `items`, not a count of survivors. For copy, separator,
  // other, separator, paste the separator at 3 replaces the one at 1 before paste arrives, which
  // gives 0, 3, 4.
  const std::vector<Case> cases = {
      {"page background", {back, forward, stop, reload}, {}},
      {"selected text", {copy, separator, select_all}, {0, 1, 2}},
      {"editable field",
       {cut, copy, paste, separator, select_all, separator, other, other},
       {0, 1, 2, 3, 4}},
      {"navigation before editing",
       {back, forward, reload, separator, copy, separator, select_all},
       {4, 5, 6}},
      {"link and spelling only", {other, separator, other}, {}},
      {"double separators collapse", {copy, separator, other, separator, paste}, {0, 3, 4}},
      {"trailing separator dropped", {copy, separator}, {0}},
      {"empty menu", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kept_page_menu_items(c.items), c.kept) << c.name;
}

} // namespace
} // namespace kalvo::platform
