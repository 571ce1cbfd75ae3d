/*
 * Turns a token endpoint response into the token record stored for an account, and that record
 * into compact JSON. The clock overload only converts its time to Unix seconds and hands over to
 * the integer one, which picks the refresh token, works out the expiry and fills the record. Its
 * one failure, a refresh token from neither source, is returned before any field is set.
 */
#include "records/google_oauth_records.h"

#include <chrono>
#include <limits>

namespace kalvo::records {

std::string write_google_oauth_secret(const GoogleOAuthSecret& secret) {
  return to_compact_json(secret);
}

Result<GoogleOAuthSecret>
make_google_oauth_secret(const std::string& client_id, const std::string& client_secret,
                         const std::optional<std::string>& previous_refresh_token,
                         const GoogleTokenResponse& response, std::int64_t now) {
  std::optional<std::string> refresh_token = response.refresh_token;
  if (!refresh_token)
    refresh_token = previous_refresh_token;
  if (!refresh_token)
    return fail("O Google não retornou um refresh token; revogue o acesso e conecte novamente.");

  // A missing lifetime is read as 0, so absent, zero and negative values share the default. With
  // `now` at 1'800'000'000 and a lifetime of 0, the expiry becomes 1'800'003'600.
  const std::int64_t lifetime =
      response.expires_in < 1 ? kDefaultGoogleTokenLifetimeSeconds : response.expires_in;
  // A lifetime near the top of the range would overflow; such a token simply never expires.
  const std::int64_t expires_at = now > std::numeric_limits<std::int64_t>::max() - lifetime
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : now + lifetime;

  GoogleOAuthSecret secret;
  secret.clientId = client_id;
  secret.clientSecret = client_secret;
  // Holds a value because of the early return above. The move empties only the local copy, so
  // `response` keeps its token.
  secret.refreshToken = std::move(*refresh_token);
  secret.accessToken = response.access_token;
  secret.expiresAt = expires_at;
  secret.scope = response.scope.value_or("");
  secret.tokenType = response.token_type.value_or("");
  return secret;
}

Result<GoogleOAuthSecret>
make_google_oauth_secret(const std::string& client_id, const std::string& client_secret,
                         const std::optional<std::string>& previous_refresh_token,
                         const GoogleTokenResponse& response, const common::Clock& clock) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return make_google_oauth_secret(client_id, client_secret, previous_refresh_token, response,
                                  static_cast<std::int64_t>(now));
}

KALVO_RECORD_FUNCTION_DEFINITIONS(google_token_response, GoogleTokenResponse);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_token_error, GoogleTokenError);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_oauth_secret, GoogleOAuthSecret);
KALVO_RECORD_FUNCTION_DEFINITIONS(gmail_profile_response, GmailProfileResponse);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_installed_client_secret, GoogleInstalledClientSecret);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_client_secret_file, GoogleClientSecretFile);

} // namespace kalvo::records
