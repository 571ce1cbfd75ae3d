#include "platform/web_memory.h"

namespace kalvo::platform {

WebMemoryLimits web_memory_limits() {
  // WebKit measures the process by its private anonymous memory: about 60 MB for the mail screen
  // once painted, 110-125 MB through a day of use. Above 100 MB it drops its caches at each poll
  // (cheap); above 130 MB, what the day of use leaves behind, also its compiled code and garbage.
  WebMemoryLimits limits;
  limits.limit_mb = 200;
  limits.conservative = 0.5;
  limits.strict = 0.65;
  limits.poll_seconds = 30;
  return limits;
}

MemoryPressureSettingsPtr memory_pressure_settings(const WebMemoryLimits& limits) {
  MemoryPressureSettingsPtr pressure(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), limits.limit_mb);
  // The strict threshold first: WebKit refuses a conservative one above the strict one in force.
  webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), limits.strict);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), limits.conservative);
  webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), limits.kill);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), limits.poll_seconds);
  return pressure;
}

GObjectPtr<WebKitWebContext> new_page_web_context() {
  const MemoryPressureSettingsPtr pressure = memory_pressure_settings(web_memory_limits());
  GObjectPtr<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure.get(), nullptr)));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

} // namespace kalvo::platform
