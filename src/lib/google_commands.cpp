/*
 * Connects the Google commands to the google module. Each handler that takes arguments reads them
 * first and returns early on a bad one, then calls a single module function with a context made
 * from the application services and writes its result as JSON. Nothing is kept between calls here,
 * so building the authorization URL and completing the sign-in are separate commands, linked only
 * by what the caller sends.
 */
#include "lib/google_commands.h"

#include "lib/command_args.h"
#include "lib/module_contexts.h"
#include "modules/google/oauth_client.h"
#include "modules/google/sign_in.h"
#include "records/google_results.h"
#include "records/mail_results.h"

namespace kalvo::lib {

// Only the state may be left out; a missing client id or redirect URI fails before any URL is
// built.
Result<std::string> serve_build_google_oauth_url(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto client_id, read_text_arg(item, "clientId"));
  KALVO_TRY(const auto redirect_uri, read_text_arg(item, "redirectUri"));
  KALVO_TRY(const auto state, read_optional_text_arg(item, "state"));
  KALVO_TRY(const auto result, google::build_google_oauth_url(google_context(context.services),
                                                              client_id, redirect_uri, state));
  return records::write_google_oauth_url_result(result);
}

Result<std::string> serve_connect_google_account(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_google_account_connect_request_arg(item));
  KALVO_TRY(const auto result,
            google::connect_google_account(google_context(context.services), request));
  return records::write_google_connect_result(result);
}

// Differs from connect_google_account in the request it reads and the function it calls; both
// write the same kind of reply, so a caller can treat the results alike.
Result<std::string> serve_complete_google_oauth(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_google_oauth_connect_request_arg(item));
  KALVO_TRY(const auto result,
            google::complete_google_oauth(google_context(context.services), request));
  return records::write_google_connect_result(result);
}

// Replies with the configuration as it stands after the logout, so the caller need not ask for it
// again.
Result<std::string> serve_logout_google_account(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto config,
            google::logout_google_account(google_context(context.services), account_id));
  return records::write_app_config_reply(config);
}

Result<std::string> serve_test_google_account(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto result,
            google::test_google_account(google_context(context.services), account_id));
  return records::write_google_account_test_result(result);
}

// Ignores the item, as there are no arguments, and passes just the settings services: the status
// needs neither the network nor an account.
Result<std::string> serve_google_oauth_environment_status(const CommandItem&,
                                                          CommandContext& context) {
  return records::write_google_oauth_environment_status(
      google::google_oauth_environment_status(context.services.settings));
}

} // namespace kalvo::lib
