#pragma once

// The web view's own context menu. The page is an application, not a web site: going back or
// forward, stopping or reloading would lose the screen, so only the editing entries stay.

#include <cstddef>
#include <span>
#include <vector>

namespace kalvo::platform {

enum class PageMenuItem {
  back,
  forward,
  stop,
  reload,
  cut,
  copy,
  paste,
  select_all,
  separator,
  other, // anything else the web view offers (links, images, spelling, input methods)
};

// The positions of the entries to keep, in order: cut, copy, paste and select all where the web
// view offered them, with a separator only between two kept groups. Empty means no menu.
std::vector<std::size_t> kept_page_menu_items(std::span<const PageMenuItem> items);

} // namespace kalvo::platform
