#include "modules/settings/app_settings.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "common/build_settings.h"
#include "common/text.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/file_store.h"
#include "modules/settings/oauth_secret_store.h"
#include "records/json/writer.h"

namespace kalvo::settings {

using records::GoogleOAuthConfig;

namespace {

Result<GoogleOAuthConfig> builtin_defaults(const Context& context) {
  auto document =
      records::read_app_settings(builtin_default_settings_document(context.builtin_google_client));
  if (!document)
    return fail("default-settings.json incorporado é inválido: " + document.error());
  return std::move(document)->googleOAuth;
}

// The build's own client carries its secret with it: a section whose client id is the build's
// takes the build's secret, so that secret is never stored and never looked up.
bool uses_builtin_client(const GoogleOAuthConfig& section, const GoogleOAuthConfig& defaults) {
  return !common::is_blank(defaults.clientId) && !common::is_blank(defaults.clientSecret) &&
         common::trim(section.clientId) == common::trim(defaults.clientId);
}

// The section of a document without one: the records' default, with the context's built-in
// client (the records know only the build's own, the same one outside tests).
GoogleOAuthConfig missing_section_default(const Context& context) {
  GoogleOAuthConfig section = records::default_settings_google_oauth();
  section.clientId = context.builtin_google_client.clientId;
  return section;
}

Result<void> write_settings_file(const Context& context, const GoogleOAuthConfig& section) {
  const auto path = resolve_settings_path(context.environment);
  KALVO_CHECK(detail::create_private_dirs(path.parent_path()));
  records::AppSettings settings;
  settings.googleOAuth = section;
  settings.googleOAuth.clientSecret.clear();
  return detail::replace_file_atomically(path, records::to_pretty_json(settings),
                                         context.before_rename);
}

// Brings the stored secret in line with the one to keep, touching the store only when they
// differ.
Result<void> keep_secret_in_store(const Context& context, const std::string& secret) {
  auto stored = detail::read_oauth_secret(context.credentials, kOAuthClientSecretEntry);
  if (common::is_blank(secret)) {
    if (stored && !stored->has_value())
      return {};
    return detail::delete_oauth_secret(context.credentials, kOAuthClientSecretEntry);
  }
  if (stored && stored->has_value() && **stored == secret)
    return {};
  return detail::write_oauth_secret(context.credentials, kOAuthClientSecretEntry, secret);
}

// Whether a valid settings document names its section, in either spelling (or, in array form,
// has an element for it).
bool has_settings_section(std::string_view text) {
  auto value = records::json::parse_value(text);
  if (!value)
    return true;
  if (value->is_array())
    return !value->as_array().empty();
  return value->find("googleOAuth") != nullptr || value->find("googleOauth") != nullptr;
}

struct SettingsLoad {
  Result<GoogleOAuthConfig> section;
  // The failure came from reading or parsing the existing file.
  bool unreadable = false;
};

SettingsLoad load_settings(const Context& context, bool with_secret) {
  detail::ConfigFilesLock lock(context.environment);
  if (auto created = detail::create_private_dirs(resolve_app_data_dir(context.environment));
      !created)
    return {created.take_error()};
  const auto path = resolve_settings_path(context.environment);
  const bool missing = !detail::path_exists(path);
  std::string raw;
  if (!missing) {
    auto read = detail::read_utf8_file(path);
    if (!read)
      return {read.take_error(), true};
    raw = std::move(read).value();
  }
  const auto [rest, had_mark] = detail::skip_byte_order_marks(raw);
  const bool blank = common::is_blank(rest);

  GoogleOAuthConfig section = missing_section_default(context);
  bool missing_section = false;
  if (!blank) {
    auto parsed = records::read_app_settings(rest);
    if (!parsed)
      return {
          fail(fmt::format(
              "Arquivo {} inválido. Abra Configurações > Google Workspace e salve novamente: {}",
              path.string(), parsed.error())),
          true};
    section = std::move(parsed)->googleOAuth;
    // A document without the section took the built-in client, the build's secret included;
    // that completion is written out once, in the full form (the file never holds the secret,
    // so the secret itself cannot be what marks the file as complete).
    if (!has_settings_section(rest)) {
      section = missing_section_default(context);
      missing_section = true;
    }
  }
  auto defaults = builtin_defaults(context);
  if (!defaults)
    return {defaults.take_error()};

  bool rewrite = missing || blank || had_mark || missing_section;
  const std::string file_secret = std::exchange(section.clientSecret, std::string());
  if (!file_secret.empty())
    rewrite = true; // the file must lose it whatever happens to it below

  if (common::is_blank(section.clientId) && !common::is_blank(defaults->clientId)) {
    section.clientId = defaults->clientId;
    rewrite = true;
  }
  if (common::is_blank(section.redirectUri) && !common::is_blank(defaults->redirectUri)) {
    section.redirectUri = defaults->redirectUri;
    rewrite = true;
  }

  if (uses_builtin_client(section, *defaults)) {
    section.clientSecret = defaults->clientSecret;
  } else if (!common::is_blank(file_secret)) {
    section.clientSecret = file_secret;
    // A secret that cannot be moved stays in the file untouched rather than being lost; the
    // next load tries again.
    if (!detail::write_oauth_secret(context.credentials, kOAuthClientSecretEntry, file_secret))
      rewrite = false;
  } else if (with_secret) {
    auto stored = detail::read_oauth_secret(context.credentials, kOAuthClientSecretEntry);
    if (!stored)
      return {fail("Não foi possível ler o Client Secret OAuth do cofre de credenciais: " +
                   stored.error())};
    section.clientSecret = stored->value_or(std::string());
  }

  if (rewrite) {
    if (auto written = write_settings_file(context, section); !written)
      return {written.take_error()};
  }
  return {std::move(section)};
}

} // namespace

std::string builtin_default_settings_document(const common::BuiltinOAuthClient& client) {
  std::string document = "{\r\n  \"googleOAuth\": {\r\n    \"clientId\": ";
  records::json::write_json_escaped_string(document, client.clientId);
  document += ",\r\n    \"clientSecret\": ";
  records::json::write_json_escaped_string(document, client.clientSecret);
  document += ",\r\n    \"redirectUri\": ";
  records::json::write_json_escaped_string(document, records::default_redirect_uri());
  document += ",\r\n    \"enabled\": true\r\n  }\r\n}";
  return document;
}

Result<GoogleOAuthConfig> load_app_settings(const Context& context) {
  return load_settings(context, true).section;
}

Result<void> save_app_settings(const Context& context, const GoogleOAuthConfig& section) {
  detail::ConfigFilesLock lock(context.environment);
  KALVO_CHECK(detail::create_private_dirs(resolve_app_data_dir(context.environment)));
  KALVO_TRY(const auto defaults, builtin_defaults(context));
  if (!uses_builtin_client(section, defaults)) {
    if (auto kept = keep_secret_in_store(context, section.clientSecret); !kept)
      return fail("Não foi possível guardar o Client Secret OAuth no cofre de credenciais: " +
                  kept.error());
  }
  return write_settings_file(context, section);
}

Result<GoogleOAuthConfig> load_google_oauth_config(const Context& context) {
  KALVO_TRY(auto section, load_app_settings(context));
  if (common::is_blank(section.clientSecret))
    return fail("Client Secret OAuth não foi carregado do settings.json nem do "
                "default-settings.json incorporado.");
  return section;
}

records::GoogleOAuthSettingsView describe_google_oauth_settings(const Context& context,
                                                                const GoogleOAuthConfig& section) {
  return records::make_google_oauth_settings_view(
      section, resolve_settings_path(context.environment).string());
}

Result<records::GoogleOAuthSettingsView> google_oauth_settings(const Context& context) {
  KALVO_TRY(const auto section, load_google_oauth_config(context));
  return describe_google_oauth_settings(context, section);
}

Result<records::GoogleOAuthSettingsView>
save_google_oauth_settings(const Context& context, const GoogleOAuthConfig& input) {
  detail::ConfigFilesLock lock(context.environment);
  auto current = load_settings(context, true).section;
  GoogleOAuthConfig base;
  if (current) {
    base = std::move(current).value();
  } else {
    // An unreadable file (or store) must not lock the user out of fixing the settings: start
    // from the default section, keeping whatever secret is still known.
    auto defaults = builtin_defaults(context);
    base = defaults ? *defaults : missing_section_default(context);
    auto stored = detail::read_oauth_secret(context.credentials, kOAuthClientSecretEntry);
    base.clientSecret = stored && stored->has_value() ? **stored : std::string();
  }

  GoogleOAuthConfig section;
  section.clientId = common::trimmed(input.clientId);
  section.clientSecret = common::is_blank(input.clientSecret) ? base.clientSecret
                                                              : common::trimmed(input.clientSecret);
  section.redirectUri = common::is_blank(input.redirectUri) ? records::default_redirect_uri()
                                                            : common::trimmed(input.redirectUri);
  section.enabled = input.enabled;
  KALVO_CHECK(save_app_settings(context, section));
  return describe_google_oauth_settings(context, section);
}

namespace detail {

Result<void> prepare_app_settings(const Context& context) {
  auto loaded = load_settings(context, false);
  if (!loaded.section && !loaded.unreadable)
    return loaded.section.take_error();
  return {};
}

} // namespace detail

} // namespace kalvo::settings
