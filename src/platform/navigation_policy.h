#pragma once

// Which addresses the web view may load. The page is a local application: it stays on its own
// origin, and a link the user follows to the web or to a mail address opens outside the view.

#include <string_view>

namespace kalvo::platform {

enum class NavigationKind {
  load,       // a frame of the page loads an address
  new_window, // the page asks for a new window (target="_blank", window.open)
};

enum class NavigationVerdict {
  allow,
  refuse,
  open_external, // refused in the view and handed to the desktop's default handler
};

// True for an address on the page's own origin, kalvo://localhost.
bool is_app_origin(std::string_view uri);

NavigationVerdict decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture);

// True for the addresses the desktop may open for the user: http, https and mailto.
bool is_external_uri(std::string_view uri);

} // namespace kalvo::platform
