/*
 * Serves the commands that change cached mail through one template, with each public function
 * naming only its extractor and its sync body. The template reads the request from the item,
 * builds a sync context over the services, calls the body and writes the configuration it returns
 * as the reply. The message locks belong to the services, so commands served with the same
 * services share them.
 */
#include "lib/message_commands.h"

#include "lib/module_contexts.h"
#include "modules/sync/message_commands.h"
#include "records/mail_results.h"

#include <type_traits>

namespace kalvo::lib {
namespace {

// Reads the request with `extract`, runs `body` and writes the saved configuration. A command on
// one message is handed the process's registry of messages being changed.
template <auto extract, auto body>
Result<std::string> serve(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract(item));
  const sync::Context session = sync_context(context.services);
  // Chosen at compile time from the body's signature. The other branch is discarded without being
  // instantiated, so a body with no parameter for the locks still compiles, and a body that gains
  // one is handed them without a change here.
  if constexpr (std::is_invocable_v<decltype(body), const sync::Context&, sync::MessageLocks&,
                                    decltype(request)>) {
    KALVO_TRY(const auto config, body(session, context.services.message_locks, request));
    return records::write_app_config_reply(config);
  } else {
    KALVO_TRY(const auto config, body(session, request));
    return records::write_app_config_reply(config);
  }
}

} // namespace

Result<std::string> serve_delete_message(const CommandItem& item, CommandContext& context) {
  return serve<extract_delete_message_request_arg, sync::delete_message>(item, context);
}

Result<std::string> serve_mark_message_read(const CommandItem& item, CommandContext& context) {
  return serve<extract_message_read_request_arg, sync::mark_message_read>(item, context);
}

Result<std::string> serve_set_message_important(const CommandItem& item, CommandContext& context) {
  return serve<extract_message_important_request_arg, sync::set_message_important>(item, context);
}

Result<std::string> serve_move_message_to_folder(const CommandItem& item, CommandContext& context) {
  return serve<extract_move_message_request_arg, sync::move_message_to_folder>(item, context);
}

Result<std::string> serve_empty_trash(const CommandItem& item, CommandContext& context) {
  return serve<extract_empty_trash_request_arg, sync::empty_trash>(item, context);
}

Result<std::string> serve_delete_custom_folder(const CommandItem& item, CommandContext& context) {
  return serve<extract_delete_custom_folder_request_arg, sync::delete_custom_folder>(item, context);
}

} // namespace kalvo::lib
