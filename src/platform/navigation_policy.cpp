#include "platform/navigation_policy.h"

#include "platform/app_context.h"

namespace kalvo::platform {
namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i])
      return false;
  }
  return true;
}

} // namespace

bool is_app_origin(std::string_view uri) {
  // The origin must end right after the host: "kalvo://localhost.example" or
  // "kalvo://localhost@example" name other hosts.
  if (!uri.starts_with(kAppOrigin))
    return false;
  auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_external_uri(std::string_view uri) {
  return starts_with_ascii_ci(uri, "https://") || starts_with_ascii_ci(uri, "http://") ||
         starts_with_ascii_ci(uri, "mailto:");
}

NavigationVerdict decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture) {
  if (kind == NavigationKind::load) {
    // Frames with inline documents (the message view) start as about:srcdoc or about:blank, and
    // files the page builds itself (an export) are blob addresses of its own origin.
    if (is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc")
      return NavigationVerdict::allow;
    if (uri.starts_with("blob:") && is_app_origin(uri.substr(5)))
      return NavigationVerdict::allow;
  }
  if (user_gesture && is_external_uri(uri))
    return NavigationVerdict::open_external;
  return NavigationVerdict::refuse;
}

} // namespace kalvo::platform
