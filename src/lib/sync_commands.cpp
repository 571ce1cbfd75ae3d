/*
 * Serves one command that synchronises an account and one that lists the interval choices, each
 * answering with the text of its result. A missing account id or a failed synchronisation is
 * returned as the error.
 */
#include "lib/sync_commands.h"

#include "lib/module_contexts.h"
#include "modules/sync/sync_intervals.h"
#include "modules/sync/sync_worker.h"
#include "records/json/writer.h"
#include "records/sync_records.h"

namespace kalvo::lib {

Result<std::string> serve_run_sync_once(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto result, sync::sync_account_mailbox(sync_worker_context(context.services),
                                                          context.app.get(), account_id));
  return records::write_sync_result(result);
}

// Uses neither arguments nor services and has no step that fails.
Result<std::string> serve_sync_interval_options(const CommandItem&, CommandContext&) {
  std::string reply = records::json::new_reply_buffer();
  records::write_sync_interval_option_list(reply, sync::sync_interval_options());
  return reply;
}

} // namespace kalvo::lib
