#pragma once

// The results of the start-up and OAuth-settings commands, with their compact writers.

#include <string>

#include "records/config_records.h"
#include "records/record.h"

namespace kalvo::settings {

struct InitializeAppResult {
  std::string dataDir;
  std::string configPath;
  std::string databasePath;
  records::AppConfig config;
};

// The OAuth client settings as the settings screen shows them. clientSecret is always "": the
// stored secret never travels to the page.
struct GoogleOAuthSettingsView {
  std::string clientId;
  std::string clientSecret;
  std::string redirectUri;
  bool enabled = false;
  std::string settingsPath;
  bool configured = false;
};

} // namespace kalvo::settings

namespace kalvo::records {

template <> struct Record<settings::InitializeAppResult> {
  static constexpr std::string_view name = "InitializeAppResult";
  static constexpr auto fields = std::tuple{
      required("dataDir", &settings::InitializeAppResult::dataDir),
      required("configPath", &settings::InitializeAppResult::configPath),
      required("databasePath", &settings::InitializeAppResult::databasePath),
      required("config", &settings::InitializeAppResult::config),
  };
};

template <> struct Record<settings::GoogleOAuthSettingsView> {
  static constexpr std::string_view name = "GoogleOAuthSettingsView";
  static constexpr auto fields = std::tuple{
      required("clientId", &settings::GoogleOAuthSettingsView::clientId),
      required("clientSecret", &settings::GoogleOAuthSettingsView::clientSecret),
      required("redirectUri", &settings::GoogleOAuthSettingsView::redirectUri),
      required("enabled", &settings::GoogleOAuthSettingsView::enabled),
      required("settingsPath", &settings::GoogleOAuthSettingsView::settingsPath),
      required("configured", &settings::GoogleOAuthSettingsView::configured),
  };
};

static_assert(detail::check_table<settings::InitializeAppResult>());
static_assert(detail::check_table<settings::GoogleOAuthSettingsView>());

} // namespace kalvo::records

namespace kalvo::settings {

// The compact JSON replies of initialize_app and of the two OAuth-settings commands.
inline std::string write_initialize_app_result(const InitializeAppResult& result) {
  return records::to_compact_json(result);
}
inline std::string write_google_oauth_settings_view(const GoogleOAuthSettingsView& view) {
  return records::to_compact_json(view);
}

} // namespace kalvo::settings
