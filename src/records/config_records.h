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
#include "records/record.h"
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

template <> struct Record<ThemeConfig> {
  static constexpr std::string_view name = "ThemeConfig";
  static constexpr auto fields = Fields{
      defaulted("presetId", &ThemeConfig::presetId),
      defaulted("mode", &ThemeConfig::mode),
      defaulted("primaryColor", &ThemeConfig::primaryColor),
      defaulted("density", &ThemeConfig::density),
      defaulted("backgroundImage", &ThemeConfig::backgroundImage),
      defaulted("logoPath", &ThemeConfig::logoPath),
      defaulted("customAppName", &ThemeConfig::customAppName),
  };
};

template <> struct Record<GoogleOAuthConfig> {
  static constexpr std::string_view name = "GoogleOAuthConfig";
  static constexpr auto fields = Fields{
      defaulted("clientId", &GoogleOAuthConfig::clientId),
      defaulted("clientSecret", &GoogleOAuthConfig::clientSecret),
      defaulted("redirectUri", &GoogleOAuthConfig::redirectUri),
      defaulted("enabled", &GoogleOAuthConfig::enabled),
  };
};

template <> struct Record<GlobalSyncConfig> {
  static constexpr std::string_view name = "GlobalSyncConfig";
  static constexpr auto fields = Fields{
      defaulted("defaultIntervalSeconds", &GlobalSyncConfig::defaultIntervalSeconds),
      defaulted("runOnStartup", &GlobalSyncConfig::runOnStartup),
  };
};

template <> struct Record<NotificationConfig> {
  static constexpr std::string_view name = "NotificationConfig";
  static constexpr auto fields = Fields{
      defaulted("enabled", &NotificationConfig::enabled),
      defaulted("deliveryStyle", &NotificationConfig::deliveryStyle),
      defaulted("showPreview", &NotificationConfig::showPreview),
      defaulted("onlyUnread", &NotificationConfig::onlyUnread),
  };
};

template <> struct Record<UpdateConfig> {
  static constexpr std::string_view name = "UpdateConfig";
  static constexpr auto fields = Fields{
      defaulted("enabled", &UpdateConfig::enabled),
      defaulted("manifestUrl", &UpdateConfig::manifestUrl),
      defaulted("checkIntervalMinutes", &UpdateConfig::checkIntervalMinutes),
  };
};

template <> struct Record<AppConfig> {
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = Fields{
      defaulted("appName", &AppConfig::appName),
      defaulted("companyName", &AppConfig::companyName),
      defaulted("version", &AppConfig::version),
      defaulted("theme", &AppConfig::theme),
      defaulted("googleOauth", &AppConfig::googleOauth),
      defaulted("sync", &AppConfig::sync),
      defaulted("notifications", &AppConfig::notifications),
      defaulted("updates", &AppConfig::updates),
      defaulted("accounts", &AppConfig::accounts),
      defaulted("rules", &AppConfig::rules),
      defaulted("signatures", &AppConfig::signatures),
  };
};

// "settings.json" is written with "googleOAuth" and also read with "googleOauth".
template <> struct Record<AppSettings> {
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = Fields{
      defaulted("googleOAuth", &AppSettings::googleOAuth, "googleOauth"),
  };
};

// read_theme_config, read_theme_config_object, read_theme_config_array, read_theme_config_value,
// read_list_of_theme_config, read_list_of_theme_config_value, match_theme_config_field,
// write_theme_config, write_theme_config_pretty
KALVO_RECORD_FUNCTIONS(theme_config, ThemeConfig);

// read_google_oauth_config, read_google_oauth_config_object, read_google_oauth_config_array,
// read_google_oauth_config_value, read_list_of_google_oauth_config,
// read_list_of_google_oauth_config_value, match_google_oauth_config_field,
// write_google_oauth_config, write_google_oauth_config_pretty
KALVO_RECORD_FUNCTIONS(google_oauth_config, GoogleOAuthConfig);

// read_global_sync_config, read_global_sync_config_object, read_global_sync_config_array,
// read_global_sync_config_value, read_list_of_global_sync_config,
// read_list_of_global_sync_config_value, match_global_sync_config_field, write_global_sync_config,
// write_global_sync_config_pretty
KALVO_RECORD_FUNCTIONS(global_sync_config, GlobalSyncConfig);

// read_notification_config, read_notification_config_object, read_notification_config_array,
// read_notification_config_value, read_list_of_notification_config,
// read_list_of_notification_config_value, match_notification_config_field,
// write_notification_config, write_notification_config_pretty
KALVO_RECORD_FUNCTIONS(notification_config, NotificationConfig);

// read_update_config, read_update_config_object, read_update_config_array,
// read_update_config_value, read_list_of_update_config, read_list_of_update_config_value,
// match_update_config_field, write_update_config, write_update_config_pretty
KALVO_RECORD_FUNCTIONS(update_config, UpdateConfig);

// read_app_config, read_app_config_object, read_app_config_array, read_app_config_value,
// read_list_of_app_config, read_list_of_app_config_value, match_app_config_field, write_app_config,
// write_app_config_pretty
KALVO_RECORD_FUNCTIONS(app_config, AppConfig);

// read_app_settings, read_app_settings_object, read_app_settings_array, read_app_settings_value,
// read_list_of_app_settings, read_list_of_app_settings_value, match_app_settings_field,
// write_app_settings, write_app_settings_pretty
KALVO_RECORD_FUNCTIONS(app_settings, AppSettings);

// The default document, as "config.json" is written when it is missing.
AppConfig default_app_config();

} // namespace kalvo::records
