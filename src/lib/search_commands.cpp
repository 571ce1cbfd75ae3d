/*
 * Serves the search over cached messages: the request is read first, then the cache database path
 * is resolved from the settings' environment, and the messages found are written as the reply
 * list.
 */
#include "lib/search_commands.h"

#include "lib/command_args.h"
#include "modules/search/search.h"
#include "modules/settings/data_folder.h"
#include "records/mail_results.h"

namespace kalvo::lib {

Result<std::string> serve_search_cached_messages(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(auto request, extract_search_request_arg(item));
  const std::string db =
      settings::resolve_cache_database_path(context.services.settings.environment).string();
  KALVO_TRY(auto messages, search::search_cached_messages(db, request, context.search_pages));
  return records::write_cached_message_list(messages);
}

} // namespace kalvo::lib
