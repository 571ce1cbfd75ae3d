#include "platform/web_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvo::platform {
namespace {

// WebKit's setters refuse a value out of their range with a critical message and keep the one
// before, so a threshold could be silently lost; the settings read back must be the limits.
TEST(WebMemoryTest, TheWebProcessLimitsReachWebKitWhole) {
  const WebMemoryLimits limits = web_memory_limits();
  // The page's process is never ended for its memory: that would lose the window's page.
  EXPECT_EQ(limits.kill, 0);
  EXPECT_LT(limits.conservative, limits.strict);

  std::string criticals;
  const guint handler = g_log_set_handler(
      nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer out) {
        *static_cast<std::string*>(out) += std::string(message) + "\n";
      },
      &criticals);
  const MemoryPressureSettingsPtr settings = memory_pressure_settings(limits);
  g_log_remove_handler(nullptr, handler);
  EXPECT_EQ(criticals, "");

  EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(settings.get()), limits.limit_mb);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(settings.get()),
                   limits.conservative);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(settings.get()),
                   limits.strict);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings.get()), 0);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(settings.get()),
                   limits.poll_seconds);
}

} // namespace
} // namespace kalvo::platform
