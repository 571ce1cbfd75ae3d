#pragma once

// The OAuth client of a sign-in or a refresh, resolved from "settings.json", the user's
// client-secret file and per-call overrides; and the command build_google_oauth_url.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/google/context.h"
#include "modules/settings/context.h"
#include "records/google_results.h"

namespace kalvo::google {

struct GoogleOAuthClient {
  std::string clientId;
  std::string clientSecret;
  std::string redirectUri;
};

// The overrides are trimmed texts; "" means none. A client-id override also lets a sign-in go
// ahead when the settings switch Google sign-in off. Fails with the settings' own error, with
// "OAuth Google esta desativado em {path}." or with missing_google_client_id_error.
Result<GoogleOAuthClient> load_google_oauth_client(const settings::Context& context,
                                                   std::string_view client_id_override,
                                                   std::string_view client_secret_override);

// "Configure GOOGLE_CLIENT_ID em {path} antes de conectar Google.", {path} being "settings.json"
// in the data folder.
Error missing_google_client_id_error(const settings::Context& context);

// Command build_google_oauth_url: an authorization URL for the client (clientId trimmed as the
// override), `state` unchanged when given (else a new UUID), the redirect address trimmed (else
// the loopback default; the settings' address is not used) and a fresh PKCE challenge whose
// verifier is dropped.
Result<records::GoogleOAuthUrlResult>
build_google_oauth_url(const Context& context, std::string_view client_id,
                       std::string_view redirect_uri, const std::optional<std::string>& state);

} // namespace kalvo::google
