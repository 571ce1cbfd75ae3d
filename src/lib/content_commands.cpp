/*
 * Turns each content or attachment command into one call of the sync module. A handler reads its
 * arguments by their JSON names, builds a sync context from the application services, and writes
 * the module's result as the reply text. The first step that fails ends the handler with that
 * error, so a bad argument stops the command before the module is called.
 */
#include "lib/content_commands.h"

#include "lib/command_args.h"
#include "lib/module_contexts.h"
#include "modules/sync/attachments.h"
#include "modules/sync/content_refresh.h"
#include "records/mail_results.h"
#include "records/send_requests.h"

namespace kalvo::lib {

// Besides the sync context this one passes the shared message locks, which the other handlers here
// do not need.
Result<std::string> serve_refresh_message_content(const CommandItem& item,
                                                  CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto message_id, read_text_arg(item, "messageId"));
  KALVO_TRY(const auto message,
            sync::refresh_message_content(sync_context(context.services),
                                          context.services.message_locks, account_id, message_id));
  return records::write_cached_message_reply(message);
}

// Takes no account id. An unknown message is not an error: the reply is then "[]".
Result<std::string> serve_list_message_attachments(const CommandItem& item,
                                                   CommandContext& context) {
  KALVO_TRY(const auto message_id, read_text_arg(item, "messageId"));
  KALVO_TRY(const auto rows,
            sync::list_message_attachments(sync_context(context.services), message_id));
  return records::write_cached_attachment_list(rows);
}

Result<std::string> serve_download_message_attachments(const CommandItem& item,
                                                       CommandContext& context) {
  KALVO_TRY(const auto request, extract_download_attachments_request_arg(item));
  KALVO_TRY(const auto result,
            sync::download_message_attachments(sync_context(context.services), request));
  return records::write_attachment_download_result(result);
}

// Reads the same request as the download, but the reply carries the content itself: 9 bytes of
// file become 12 Base64 characters.
Result<std::string> serve_prepare_compose_attachments(const CommandItem& item,
                                                      CommandContext& context) {
  KALVO_TRY(const auto request, extract_download_attachments_request_arg(item));
  KALVO_TRY(const auto prepared,
            sync::prepare_compose_attachments(sync_context(context.services), request));
  return records::write_outgoing_attachment_list(prepared);
}

} // namespace kalvo::lib
