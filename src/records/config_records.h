#pragma once

// The configuration document "config.json" (AppConfig) with its sections, and the OAuth client
// settings file "settings.json" (AppSettings). A default-constructed section holds the values that
// its keys take when missing inside a present section; AppConfig{} is the default document, whose
// sections hold the whole-section defaults.

#include <cstdint>
#include <string>
#include <vector>

#include "records/account_records.h"
#include "records/defaults.h"
#include "records/rule_records.h"
#include "records/signature_records.h"

namespace kalvo::records {

struct ThemeConfig {
  std::string presetId;
  std::string mode = "system";
  std::string primaryColor = default_primary_color();
  std::string density = default_density();
  std::string backgroundImage;
  std::string logoPath;
  std::string customAppName = default_custom_app_name();
  friend bool operator==(const ThemeConfig&, const ThemeConfig&) = default;
};

struct GoogleOAuthConfig {
  std::string clientId;
  std::string clientSecret;
  std::string redirectUri = default_redirect_uri();
  bool enabled = false;
  friend bool operator==(const GoogleOAuthConfig&, const GoogleOAuthConfig&) = default;
};

struct GlobalSyncConfig {
  std::uint64_t defaultIntervalSeconds = 900;
  bool runOnStartup = true;
  friend bool operator==(const GlobalSyncConfig&, const GlobalSyncConfig&) = default;
};

struct NotificationConfig {
  bool enabled = true;
  std::string deliveryStyle = "desktop";
  bool showPreview = true;
  bool onlyUnread = true;
  friend bool operator==(const NotificationConfig&, const NotificationConfig&) = default;
};

struct UpdateConfig {
  bool enabled = true;
  std::string manifestUrl = default_manifest_url();
  std::uint64_t checkIntervalMinutes = 360;
  friend bool operator==(const UpdateConfig&, const UpdateConfig&) = default;
};

ThemeConfig default_theme();
GoogleOAuthConfig default_google_oauth();
NotificationConfig default_notifications();
UpdateConfig default_updates();
// The `sync` section of a document that has none.
GlobalSyncConfig default_global_sync();

struct AppConfig {
  std::string appName = "Kalvo";
  std::string companyName = "Velto";
  std::string version = default_version();
  ThemeConfig theme = default_theme();
  GoogleOAuthConfig googleOauth = default_google_oauth();
  GlobalSyncConfig sync = default_global_sync();
  NotificationConfig notifications = default_notifications();
  UpdateConfig updates = default_updates();
  std::vector<MailAccount> accounts;
  std::vector<MailRule> rules;
  std::vector<SignatureConfig> signatures;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The built-in client settings that "settings.json" takes when its section is missing.
GoogleOAuthConfig default_settings_google_oauth();

struct AppSettings {
  GoogleOAuthConfig googleOAuth = default_settings_google_oauth();
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

} // namespace kalvo::records
