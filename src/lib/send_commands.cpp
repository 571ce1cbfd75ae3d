/*
 * Turns the arguments of a send, a connection test or a signature request into typed values, hands
 * them to the module that does the work and writes its result as the reply text. KALVO_TRY ends a
 * command at its first error, so arguments that cannot be read never lead to a connection. Nothing
 * is kept between calls.
 */
#include "lib/send_commands.h"

#include "lib/command_args.h"
#include "lib/connection_tests.h"
#include "lib/module_contexts.h"
#include "modules/settings/signature.h"
#include "modules/sync/send_command.h"
#include "records/mail_results.h"

namespace kalvo::lib {

Result<std::string> serve_send_smtp_message(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_send_email_request_arg(item));
  KALVO_TRY(const auto result, sync::send_smtp_message(sync_context(context.services), request));
  return records::write_send_email_result(result);
}

// The request carries the server to test; only the trusted roots come from the services, so no
// saved account is looked up here.
Result<std::string> serve_test_imap_connection(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_connection_test_request_arg(item));
  KALVO_TRY(const auto result, test_imap_connection(context.services.tls_trust, request));
  return records::write_connection_test_result(result);
}

Result<std::string> serve_test_smtp_connection(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_connection_test_request_arg(item));
  KALVO_TRY(const auto result, test_smtp_connection(context.services.tls_trust, request));
  return records::write_connection_test_result(result);
}

Result<std::string> serve_render_signature_for_account(const CommandItem& item,
                                                       CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto rendered,
            settings::render_signature_for_account(context.services.settings, account_id));
  return records::write_rendered_signature(rendered);
}

} // namespace kalvo::lib
