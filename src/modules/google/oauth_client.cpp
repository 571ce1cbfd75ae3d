#include "modules/google/oauth_client.h"

#include <fmt/format.h>

#include "common/text.h"
#include "common/time.h"
#include "modules/google/authorization.h"
#include "modules/google/pkce.h"
#include "modules/settings/app_settings.h"
#include "modules/settings/client_secret_file.h"
#include "modules/settings/data_folder.h"

namespace kalvo::google {

Error missing_google_client_id_error(const settings::Context& context) {
  return fail(ErrorKind::invalid_input,
              fmt::format("Configure GOOGLE_CLIENT_ID em {} antes de conectar Google.",
                          settings::resolve_settings_path(context.environment).string()));
}

Result<GoogleOAuthClient> load_google_oauth_client(const settings::Context& context,
                                                   std::string_view client_id_override,
                                                   std::string_view client_secret_override) {
  KALVO_TRY(const auto section, settings::load_google_oauth_config(context));
  if (!section.enabled && common::is_blank(client_id_override))
    return fail(ErrorKind::invalid_input,
                fmt::format("OAuth Google esta desativado em {}.",
                            settings::resolve_settings_path(context.environment).string()));

  GoogleOAuthClient client;
  if (!common::is_blank(client_id_override)) {
    client.clientId = std::string(client_id_override);
  } else if (!common::is_blank(section.clientId)) {
    client.clientId = common::trimmed(section.clientId);
  } else if (auto file = settings::find_google_client_secret_file(context.environment)) {
    client.clientId = std::move(file->clientId);
  } else {
    return missing_google_client_id_error(context);
  }
  client.clientSecret = !common::is_blank(client_secret_override)
                            ? std::string(client_secret_override)
                            : common::trimmed(section.clientSecret);
  client.redirectUri = !common::is_blank(section.redirectUri)
                           ? common::trimmed(section.redirectUri)
                           : std::string(kDefaultGoogleRedirectUri);
  return client;
}

Result<records::GoogleOAuthUrlResult>
build_google_oauth_url(const Context& context, std::string_view client_id,
                       std::string_view redirect_uri, const std::optional<std::string>& state) {
  KALVO_TRY(const auto client,
            load_google_oauth_client(context.settings, common::trim(client_id), ""));
  KALVO_CHECK(check_google_endpoint(context.endpoints.authorization));
  records::GoogleOAuthUrlResult result;
  result.state = state ? *state : new_uuid_string();
  result.redirectUri = common::is_blank(redirect_uri) ? std::string(kDefaultGoogleRedirectUri)
                                                      : common::trimmed(redirect_uri);
  result.authUrl = build_google_authorization_url(
      context.endpoints.authorization, GoogleAuthorizationRequest{
                                           .client_id = client.clientId,
                                           .redirect_uri = result.redirectUri,
                                           .state = result.state,
                                           .login_hint = std::nullopt,
                                           .code_challenge = generate_pkce_pair().challenge,
                                       });
  result.createdAt = common::format_rfc3339_utc(context.clock.now());
  return result;
}

} // namespace kalvo::google
