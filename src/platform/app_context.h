#pragma once

// The fixed data the desktop layer runs the application from: identity, the window "main", the
// page's content security policy and the embedded interface. Built once at start-up; reads nothing
// and cannot fail.

#include "platform/embedded_asset.h"

#include <span>
#include <string>
#include <string_view>

namespace kalvo::platform {

// The page's origin. Everything the page loads of its own comes from here.
inline constexpr std::string_view kAppScheme = "kalvo";
inline constexpr std::string_view kAppOrigin = "kalvo://localhost";

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier; // reverse-domain; desktop file and notifications go under it
  std::string package_name;
  std::string authors;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page; // path under the site root
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  std::string content_security_policy;
  std::span<const EmbeddedAsset> assets;
};

// The content security policy sent with every response of the page's origin.
std::string content_security_policy();

// Who the application is: its names, version and identifier.
AppIdentity app_identity();

AppContext build_app_context(std::span<const EmbeddedAsset> assets);

} // namespace kalvo::platform
