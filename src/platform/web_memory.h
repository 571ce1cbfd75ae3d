#pragma once

// What the window's web processes may keep in memory. The page is one single-page application
// served from the program itself: it never navigates, so WebKit's page cache and its memory cache
// of other sites' resources only grow. Left to its defaults, the web process measures itself
// against the machine's whole memory and so never releases its caches or compiled code however
// long the window stays open.

#include "platform/gobject_ptr.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace kalvo::platform {

// The web process's own memory watch: above `conservative` × `limit_mb` it lets its caches go,
// above `strict` × `limit_mb` also its compiled code and garbage, each `poll_seconds`.
struct WebMemoryLimits {
  unsigned limit_mb = 0;
  double conservative = 0;
  double strict = 0;
  // Above this fraction the web process ends itself; 0 never, since ending it loses the page.
  double kill = 0;
  double poll_seconds = 0;
};

WebMemoryLimits web_memory_limits();

struct MemoryPressureSettingsFree {
  void operator()(WebKitMemoryPressureSettings* settings) const {
    webkit_memory_pressure_settings_free(settings);
  }
};
using MemoryPressureSettingsPtr =
    std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree>;

// WebKit's settings for `limits`.
MemoryPressureSettingsPtr memory_pressure_settings(const WebMemoryLimits& limits);

// The web context of the window's page, with the cache model and memory limits above. The limits
// reach only web processes started afterwards, so this must come before the first web view loads.
GObjectPtr<WebKitWebContext> new_page_web_context();

} // namespace kalvo::platform
