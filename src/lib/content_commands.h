#pragma once

// The serving steps of the content refresh and the attachment commands.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// refresh_message_content(accountId, messageId): the refreshed message.
Result<std::string> serve_refresh_message_content(const CommandItem& item, CommandContext& context);
// list_message_attachments(messageId): the cached rows.
Result<std::string> serve_list_message_attachments(const CommandItem& item,
                                                   CommandContext& context);
// download_message_attachments(request): the rows with their saved files, and a text.
Result<std::string> serve_download_message_attachments(const CommandItem& item,
                                                       CommandContext& context);
// prepare_compose_attachments(request): the attachments as Base64 records.
Result<std::string> serve_prepare_compose_attachments(const CommandItem& item,
                                                      CommandContext& context);

} // namespace kalvo::lib
