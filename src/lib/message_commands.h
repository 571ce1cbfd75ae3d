#pragma once

// The serving steps of the commands that change cached mail: each reads its request, runs the
// body in sync over the services' sync context and replies with the saved configuration.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

Result<std::string> serve_delete_message(const CommandItem& item, CommandContext& context);
Result<std::string> serve_mark_message_read(const CommandItem& item, CommandContext& context);
Result<std::string> serve_set_message_important(const CommandItem& item, CommandContext& context);
Result<std::string> serve_move_message_to_folder(const CommandItem& item, CommandContext& context);
Result<std::string> serve_empty_trash(const CommandItem& item, CommandContext& context);
Result<std::string> serve_delete_custom_folder(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
