/*
 * Sends one message in a straight line of steps, each returning its error at once, so a provider
 * is reached only after the earlier ones pass.
 */
#include "modules/sync/send_command.h"

#include <algorithm>

#include "modules/gmail_api/gmail_send.h"
#include "modules/settings/config_store.h"
#include "modules/smtp/sending.h"

namespace kalvo::sync {
namespace {

constexpr std::string_view kAccountMissing = "A conta não foi encontrada para o envio.";

} // namespace

Result<records::SendEmailResult>
send_smtp_message(const Context& context, const records::SendEmailRequest& request,
                  const std::function<Result<void>()>& before_sending) {
  KALVO_TRY(const records::AppConfig config, settings::load_app_config(context.google.settings));
  // `account` is an iterator into `config.accounts`, so `config` must stay alive and unchanged
  // until the send returns.
  const auto account = std::find_if(
      config.accounts.begin(), config.accounts.end(),
      [&](const records::MailAccount& candidate) { return candidate.id == request.accountId; });
  if (account == config.accounts.end())
    return fail(ErrorKind::not_found, std::string(kAccountMissing));
  KALVO_TRY(const smtp::PreparedMessage prepared,
            smtp::prepare_outgoing_message(*account, request, context.google.clock.now()));
  // An empty function is skipped because calling it would throw. Nothing here undoes what the hook
  // did if the provider then fails.
  if (before_sending)
    KALVO_CHECK(before_sending());
  if (records::is_google_oauth_account(*account))
    return gmail_api::send_gmail_message(context.google, *account, prepared.message, request,
                                         prepared.recipients);
  // Only accounts without Google OAuth get here.
  const smtp::Context smtp_context{.google = context.google, .tls_trust = context.tls_trust};
  return smtp::send_prepared_over_smtp(smtp_context, *account, request, prepared);
}

} // namespace kalvo::sync
