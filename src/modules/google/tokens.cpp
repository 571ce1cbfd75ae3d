/*
 * Gets Google OAuth tokens by posting forms to the token endpoint and reading the answers as token
 * records. Both grants, the code exchange and the refresh, go through post_google_token_request,
 * so they share one endpoint check, one set of limits and one error wording.
 * get_google_access_token starts from the account's record in the credential store and returns its
 * token while that lasts; otherwise it refreshes the token and writes the new record back before
 * returning.
 */
#include "modules/google/tokens.h"

#include "common/text.h"
#include "modules/auth/account_secrets.h"
#include "modules/auth/vault.h"
#include "modules/google/google_answer.h"
#include "modules/google/oauth_client.h"
#include "modules/settings/app_settings.h"

namespace kalvo::google {
namespace {

constexpr std::string_view kOAuthContext = "OAuth Google";

} // namespace

std::int64_t unix_seconds_now(const common::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
}

Result<records::GoogleTokenResponse>
post_google_token_request(const Context& context, const std::vector<net::FormField>& fields) {
  // Checked before the request is built, so a refused address fails while the code and the client
  // secret are still unsent.
  KALVO_CHECK(check_google_endpoint(context.endpoints.token));
  KALVO_TRY(const auto response,
            context.http.send(detail::google_request(
                net::http_post_form(context.endpoints.token, fields), context.token_limits)));
  return detail::read_google_answer(
      response, kOAuthContext, kOAuthContext,
      [](std::string_view body) { return records::read_google_token_response(body); });
}

Result<records::GoogleTokenResponse>
exchange_google_authorization_code(const Context& context, std::string_view client_id,
                                   std::string_view client_secret, std::string_view redirect_uri,
                                   std::string_view code, std::string_view code_verifier) {
  KALVO_TRY(const auto section, settings::load_google_oauth_config(context.settings));
  std::string id = common::trimmed(client_id);
  if (id.empty())
    id = common::trimmed(section.clientId);
  // Only the id is required after the fallback. A secret that is still empty goes out as an empty
  // field.
  if (id.empty())
    return missing_google_client_id_error(context.settings);
  std::string secret = common::trimmed(client_secret);
  if (secret.empty())
    secret = common::trimmed(section.clientSecret);
  return post_google_token_request(context, {
                                                {"client_id", std::move(id)},
                                                {"client_secret", std::move(secret)},
                                                {"code", std::string(code)},
                                                {"code_verifier", std::string(code_verifier)},
                                                {"redirect_uri", std::string(redirect_uri)},
                                                {"grant_type", "authorization_code"},
                                            });
}

Result<std::string> get_google_access_token(const Context& context,
                                            const records::MailAccount& account) {
  auto& store = context.settings.credentials;
  const std::string key = auth::account_google_oauth_key(account);
  KALVO_TRY(const std::string text, auth::read_account_secret(store, key));
  auto stored = records::read_google_oauth_secret(text);
  if (!stored)
    return fail(ErrorKind::invalid_input,
                "Token OAuth antigo ou inválido; conecte o Google novamente.");
  // The comparison is strict: a token that expires at now + 91 is returned, one at now + 90 is
  // refreshed.
  if (stored->expiresAt > unix_seconds_now(context.clock) + kAccessTokenRefreshMarginSeconds)
    return std::move(stored->accessToken);

  if (common::is_blank(stored->clientId))
    return fail(ErrorKind::invalid_input, "Token OAuth sem Client ID; conecte o Google novamente.");
  // A stored record without its secret takes the configured one, but only for the same client.
  std::string secret = stored->clientSecret;
  if (common::is_blank(secret)) {
    secret.clear();
    // A failure to load the configured client is not passed on; the refresh then goes out without
    // a secret.
    auto configured = load_google_oauth_client(context.settings, "", "");
    if (configured && configured->clientId == stored->clientId)
      secret = std::move(configured->clientSecret);
  }
  std::vector<net::FormField> fields{
      {"client_id", stored->clientId},
      {"refresh_token", stored->refreshToken},
      {"grant_type", "refresh_token"},
  };
  if (!common::is_blank(secret))
    fields.push_back({"client_secret", secret});
  KALVO_TRY(const auto response, post_google_token_request(context, fields));
  // The stored refresh token goes in as the fallback for an answer that brings none. The secret
  // used here is recorded too, so one taken from the settings is in the record at the next
  // refresh.
  KALVO_TRY(auto renewed,
            records::make_google_oauth_secret(stored->clientId, secret, stored->refreshToken,
                                              response, context.clock));
  // A failed write fails the whole call, even though Google has already issued the new token.
  KALVO_CHECK(auth::write_vault_secret(store, key, records::write_google_oauth_secret(renewed)));
  return std::move(renewed.accessToken);
}

} // namespace kalvo::google
