/*
 * Serves the commands that save or remove a mail account and store its token. Each one reads its
 * arguments from the request, hands them to the settings or auth module together with the shared
 * services in the context, and turns the result into the reply text. The two account commands
 * answer with the whole configuration, so both end in the same writer.
 */
#include "lib/account_commands.h"

#include "lib/command_args.h"
#include "modules/auth/account_secrets.h"
#include "modules/settings/accounts.h"
#include "records/json/writer.h"
#include "records/mail_results.h"

namespace kalvo::lib {

Result<std::string> serve_upsert_mail_account(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto input, extract_mail_account_input_arg(item));
  KALVO_TRY(const auto config, settings::upsert_mail_account(context.services.settings, input));
  return records::write_app_config_reply(config);
}

Result<std::string> serve_remove_mail_account(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto config,
            settings::remove_mail_account(context.services.settings, account_id));
  return records::write_app_config_reply(config);
}

Result<std::string> serve_store_oauth_token(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto token, read_text_arg(item, "token"));
  KALVO_TRY(const auto key,
            auth::store_oauth_token(context.services.settings.credentials, account_id, token));
  std::string reply = records::json::new_reply_buffer();
  // The reply must itself be JSON, so the key goes out as an escaped string.
  records::json::write_json_escaped_string(reply, key);
  return reply;
}

} // namespace kalvo::lib
