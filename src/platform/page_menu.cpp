/*
 * Filters a menu's entry kinds down to the positions worth keeping, in one pass that holds a
 * separator back until an editing entry follows.
 */
#include "platform/page_menu.h"

namespace kalvo::platform {

std::vector<std::size_t> kept_page_menu_items(std::span<const PageMenuItem> items) {
  std::vector<std::size_t> kept;
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t separator = none; // the latest one since the last kept entry
  for (std::size_t i = 0; i < items.size(); ++i) {
    switch (items[i]) {
    case PageMenuItem::cut:
    case PageMenuItem::copy:
    case PageMenuItem::paste:
    case PageMenuItem::select_all:
      // A separator before the first kept entry is dropped: back, separator, copy keeps only
      // position 2.
      if (separator != none && !kept.empty())
        kept.push_back(separator);
      separator = none;
      kept.push_back(i);
      break;
    case PageMenuItem::separator:
      separator = i;
      break;
    default:
      break;
    }
  }
  return kept;
}

} // namespace kalvo::platform
