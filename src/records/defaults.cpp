/*
 * Supplies fallback values at two levels: single texts that member initialisers use for a missing
 * key, and whole sections for a document that lacks them.
 */
#include "records/defaults.h"

#include "common/build_settings.h"
#include "common/builtin_client.h"
#include "records/account_records.h"
#include "records/config_records.h"

namespace kalvo::records {

std::string default_density() {
  return "comfortable";
}
std::string default_version() {
  return common::kAppVersion;
}
std::string default_custom_app_name() {
  return "Kalvo";
}
std::string default_provider() {
  return "manual";
}
std::string default_security() {
  return "sslTls";
}
std::string default_primary_color() {
  return "#176b45";
}
std::string default_redirect_uri() {
  return "http://127.0.0.1:17832/oauth/google/callback";
}
std::string default_match_mode() {
  return "all";
}
std::string default_signature_offset() {
  return "0";
}
std::string default_operator() {
  return "contains";
}
std::string default_logo_width() {
  return "180";
}
std::string default_manifest_url() {
  return common::kUpdateManifestUrl;
}

ServerSettings default_server_settings() {
  return ServerSettings{};
}
AuthSettings default_auth() {
  return AuthSettings{};
}

// A missing theme section gets this preset, while a present one without `presetId` keeps the empty
// text.
ThemeConfig default_theme() {
  ThemeConfig theme;
  theme.presetId = "velto";
  return theme;
}
GoogleOAuthConfig default_google_oauth() {
  return GoogleOAuthConfig{};
}
NotificationConfig default_notifications() {
  return NotificationConfig{};
}
UpdateConfig default_updates() {
  return UpdateConfig{};
}
// No `sync` section gives `runOnStartup` false, but an empty one gives the member default true;
// the interval is 900 either way.
GlobalSyncConfig default_global_sync() {
  GlobalSyncConfig sync;
  sync.runOnStartup = false;
  return sync;
}

// `clientSecret` stays empty and `redirectUri` keeps its member default; only these two members
// differ from a default-constructed section.
GoogleOAuthConfig default_settings_google_oauth() {
  GoogleOAuthConfig oauth;
  oauth.clientId = common::builtin_google_client().clientId;
  oauth.enabled = true;
  return oauth;
}

} // namespace kalvo::records
