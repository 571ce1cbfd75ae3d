/*
 * Connects, tests and signs out Google accounts, and reports whether an OAuth client is set up.
 * Both sign-ins share sign_in_through_browser, which yields a token record in memory; they then
 * ask Gmail for the address, write the record to the credential store and edit the configuration
 * last. That order means a failure in an earlier step leaves the configuration untouched. The
 * account id ties the two stores together, since the credential key is derived from it and saved
 * as the account's secretRef. Errors end a command at the step where they occur.
 */
#include "modules/google/sign_in.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/auth/account_secrets.h"
#include "modules/auth/vault.h"
#include "modules/google/authorization.h"
#include "modules/google/gmail_profile.h"
#include "modules/google/google_accounts.h"
#include "modules/google/oauth_client.h"
#include "modules/google/pkce.h"
#include "modules/google/tokens.h"
#include "modules/settings/app_settings.h"
#include "modules/settings/client_secret_file.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "records/google_oauth_records.h"

namespace kalvo::google {
namespace {

// The browser half of both sign-ins, up to the new token record. Nothing is stored yet.
Result<records::GoogleOAuthSecret>
sign_in_through_browser(const Context& context, std::string_view client_id,
                        std::string_view client_secret, std::string_view redirect_uri,
                        const std::optional<std::string>& login_hint) {
  // Blank overrides trim to "", which counts as none, so the settings then decide.
  KALVO_TRY(const auto client, load_google_oauth_client(context.settings, common::trim(client_id),
                                                        common::trim(client_secret)));
  // Before anything is opened: the code and the tokens must not travel in the clear.
  KALVO_CHECK(check_google_endpoints(context.endpoints));
  // A redirect address in the request goes before the client's own; a blank one counts as not
  // given.
  const std::string_view requested = common::trim(redirect_uri);
  // The listener has to exist before the URL is built, because the URL carries the redirect
  // address that the listener reports, and before the browser opens, so that the callback finds
  // it.
  KALVO_TRY(auto listener,
            open_oauth_callback_listener(requested.empty() ? std::string_view(client.redirectUri)
                                                           : requested));
  // State and PKCE pair are new for each attempt. The state ties the callback to this request, and
  // the challenge goes out in the URL while the verifier stays here until the exchange.
  const std::string state = new_uuid_string();
  const PkcePair pkce = generate_pkce_pair();
  const std::string url = build_google_authorization_url(context.endpoints.authorization,
                                                         GoogleAuthorizationRequest{
                                                             .client_id = client.clientId,
                                                             .redirect_uri = listener.redirect_uri,
                                                             .state = state,
                                                             .login_hint = login_hint,
                                                             .code_challenge = pkce.challenge,
                                                         });
  // The socket moves into the wait, but the listener's path and redirect address remain in use,
  // the latter in the exchange below.
  KALVO_TRY(const std::string code,
            wait_for_oauth_callback(std::move(listener.socket), listener.path, state, url,
                                    context.open_browser, context.sign_in_wait));
  // OAuth requires the same redirect address here as in the authorization request, so it comes
  // from the listener and not from the settings or the request.
  KALVO_TRY(const auto response,
            exchange_google_authorization_code(context, client.clientId, client.clientSecret,
                                               listener.redirect_uri, code, pkce.verifier));
  return records::make_google_oauth_secret(client.clientId, client.clientSecret, std::nullopt,
                                           response, context.clock);
}

// Both sign-ins store through here, under the key that they also write to secretRef; the two must
// agree for the token to be found again.
Result<void> store_token_record(const Context& context, const std::string& key,
                                const records::GoogleOAuthSecret& secret) {
  return auth::write_vault_secret(context.settings.credentials, key,
                                  records::write_google_oauth_secret(secret));
}

} // namespace

// The account is identified by the address Gmail reports, not by anything the user typed; the
// login hint merely goes along to the sign-in. For a known address the old id and thus the old key
// are reused, so connecting again replaces the token record instead of adding an account.
Result<records::GoogleConnectResult>
connect_google_account(const Context& context,
                       const records::GoogleAccountConnectRequest& request) {
  KALVO_TRY(const auto secret,
            sign_in_through_browser(context, request.clientId, request.clientSecret,
                                    request.redirectUri, request.loginHint));
  KALVO_TRY(const auto profile, fetch_gmail_profile(context, secret.accessToken));
  const std::string email = common::trimmed(profile.emailAddress);
  // Without an address there is no telling which account this is, so nothing is stored.
  if (email.empty())
    return fail(ErrorKind::protocol, "O Google não retornou o e-mail da conta.");

  // This copy serves to choose the id, which is needed for the key before the token can be
  // written. `known` points into it, so it must outlive that use.
  KALVO_TRY(const auto current, settings::load_app_config(context.settings));
  const records::MailAccount* known = find_google_account_by_email(current, email);
  const std::string account_id = known ? known->id : new_uuid_string();
  const std::string key = auth::google_oauth_entry_key(account_id);
  // Written before the configuration, so that an account is not saved with a secretRef whose
  // record could not be stored.
  KALVO_CHECK(store_token_record(context, key, secret));

  // The address stands in for a missing name only; a name given as "" is kept.
  const std::string display_name = request.displayName.value_or(email);
  // The edit works on the document it is handed, not on the copy read above, so other changes
  // saved in between aren't overwritten with old values.
  KALVO_TRY(auto config, settings::update_app_config(
                             context.settings, [&](records::AppConfig& document) -> Result<void> {
                               upsert_google_account(document, account_id, display_name, email,
                                                     key);
                               return {};
                             }));
  return records::GoogleConnectResult{
      .accountId = account_id,
      .secretRef = key,
      .expiresAt = secret.expiresAt,
      .config = std::move(config),
      .message = fmt::format("{} conectada com OAuth Google e PKCE.", email),
  };
}

// Unlike connect_google_account, this needs an existing account and never adds one. Id and address
// are checked first, so that an incomplete request fails before a browser is opened.
Result<records::GoogleConnectResult>
complete_google_oauth(const Context& context, const records::GoogleOAuthConnectRequest& request) {
  const std::string account_id = common::trimmed(request.accountId);
  if (account_id.empty())
    return fail(ErrorKind::invalid_input, "Salve a conta antes de conectar o OAuth Google.");
  const std::string requested_email = common::trimmed(request.accountEmail);
  if (requested_email.empty())
    return fail(ErrorKind::invalid_input, "Informe o e-mail da conta antes de conectar o Google.");

  KALVO_TRY(const auto secret,
            sign_in_through_browser(context, request.clientId, request.clientSecret,
                                    request.redirectUri, requested_email));
  KALVO_TRY(const auto profile, fetch_gmail_profile(context, secret.accessToken));
  std::string email = common::trimmed(profile.emailAddress);
  // The account was named by the caller, so a profile without an address is no failure here: the
  // requested one takes its place.
  if (email.empty())
    email = requested_email;
  const std::string key = auth::google_oauth_entry_key(account_id);
  KALVO_CHECK(store_token_record(context, key, secret));

  KALVO_TRY(auto config, settings::update_app_config(
                             context.settings, [&](records::AppConfig& document) -> Result<void> {
                               records::MailAccount* account =
                                   find_account_by_id(document, request.accountId);
                               // The account is looked up after the browser step, during which it
                               // may have been removed; the edit then fails instead of creating it
                               // again.
                               if (!account)
                                 return fail(ErrorKind::not_found,
                                             "A conta não foi encontrada após o login do Google.");
                               account->provider = "google";
                               account->email = email;
                               account->auth.method = "oauth";
                               account->auth.username = email;
                               account->auth.secretRef = key;
                               // The client's id and secret were passed into the token record, so
                               // the account's own copies are cleared from the configuration.
                               account->auth.googleClientId.reset();
                               account->auth.googleClientSecret.reset();
                               // A user name that is already set is kept for IMAP and SMTP; a
                               // blank one gets the address, as OAuth mail login needs a user.
                               if (common::is_blank(account->imap.username))
                                 account->imap.username = email;
                               if (common::is_blank(account->smtp.username))
                                 account->smtp.username = email;
                               merge_default_folders(*account);
                               return {};
                             }));
  return records::GoogleConnectResult{
      .accountId = request.accountId,
      .secretRef = key,
      .expiresAt = secret.expiresAt,
      .config = std::move(config),
      .message = "OAuth Google com PKCE conectado e token salvo no chaveiro do sistema.",
  };
}

// The token record goes first and the configuration second. If the deletion fails, the account
// keeps its secretRef and stays as it was, so the sign-out can be tried again.
Result<records::AppConfig> logout_google_account(const Context& context,
                                                 std::string_view account_id) {
  constexpr const char* kMissing = "A conta do Google não foi encontrada para sair.";
  KALVO_TRY(const auto current, settings::load_app_config(context.settings));
  const records::MailAccount* account = find_account_by_id(current, account_id);
  if (!account)
    return fail(ErrorKind::not_found, kMissing);
  auto deleted = auth::delete_account_secret(context.settings.credentials,
                                             auth::account_google_oauth_key(*account));
  // A record that is already gone is what a sign-out wants, so not_found passes and the account is
  // still disabled.
  if (!deleted && deleted.error_kind() != ErrorKind::not_found)
    return deleted.take_error();
  return settings::update_app_config(
      context.settings, [&](records::AppConfig& document) -> Result<void> {
        // Looked up again because `account` points into the earlier copy, while the edit must
        // change the document that gets saved.
        records::MailAccount* stored = find_account_by_id(document, account_id);
        if (!stored)
          return fail(ErrorKind::not_found, kMissing);
        stored->auth.secretRef.reset();
        stored->enabled = false;
        return {};
      });
}

// A missing account, token or profile is returned as an error. The label count and the expiry are
// extras: if either can't be read, its field keeps its default and the test still succeeds.
Result<records::GoogleAccountTestResult> test_google_account(const Context& context,
                                                             std::string_view account_id) {
  KALVO_TRY(const auto config, settings::load_app_config(context.settings));
  const records::MailAccount* account = find_account_by_id(config, account_id);
  if (!account)
    return fail(ErrorKind::not_found, "A conta do Google não foi encontrada para o teste.");
  records::GoogleAccountTestResult result;
  result.accountId = account->id;
  // An account of another kind is an answer, not an error: the result carries an explanation and
  // returns before `ok` and `connected` are set, without any call to Google.
  if (!records::is_google_oauth_account(*account)) {
    result.email = account->email;
    result.detail = "A conta selecionada não usa OAuth do Google.";
    return result;
  }
  KALVO_TRY(const std::string token, get_google_access_token(context, *account));
  KALVO_TRY(auto profile, fetch_gmail_profile(context, token));
  if (auto labels = fetch_gmail_labels(context, token))
    result.labelsCount = *labels;
  // Read after the refresh above, which may have renewed the record.
  if (auto expires = auth::load_account_google_oauth_secret(context.settings.credentials, *account))
    result.expiresAt = *expires;
  // Moves the address out of the profile, from which only the two totals are read afterwards.
  result.email = std::move(profile.emailAddress);
  result.connected = true;
  result.ok = true;
  result.detail = "Gmail API conectada.";
  result.messagesTotal = profile.messagesTotal;
  result.threadsTotal = profile.threadsTotal;
  return result;
}

// Looks at the settings and at a client-secret file and combines them per value: an id from the
// settings and a secret from the file count as both configured. A failed settings load isn't
// passed on; the file is still searched.
records::GoogleOAuthEnvironmentStatus
google_oauth_environment_status(const settings::Context& context) {
  records::GoogleOAuthConfig section;
  if (auto loaded = settings::load_google_oauth_config(context)) {
    section = std::move(loaded).value();
  } else {
    section.redirectUri = std::string(kDefaultGoogleRedirectUri);
    section.enabled = false;
  }
  // A file found for the configured id is preferred; failing that, the search is repeated without
  // an id.
  auto file = settings::find_google_client_secret_file(context.environment, section.clientId);
  if (!file)
    file = settings::find_google_client_secret_file(context.environment);

  records::GoogleOAuthEnvironmentStatus status;
  // Values made of blanks count as missing, in the settings as in the file.
  status.clientIdConfigured =
      !common::is_blank(section.clientId) || (file && !common::is_blank(file->clientId));
  status.clientSecretConfigured =
      !common::is_blank(section.clientSecret) || (file && !common::is_blank(file->clientSecret));
  status.scope = std::string(kGoogleMailScope);
  const std::string path = settings::resolve_settings_path(context.environment).string();
  // The text depends on the id and the file; a missing secret shows in clientSecretConfigured
  // alone.
  if (!status.clientIdConfigured)
    status.detail = fmt::format("Configure o Client ID em {} antes de conectar Google.", path);
  else if (file)
    status.detail = fmt::format("OAuth Google configurado em {} e arquivo local {}.", path,
                                file->path.string());
  else
    status.detail = fmt::format("OAuth Google configurado em {}.", path);
  return status;
}

} // namespace kalvo::google
