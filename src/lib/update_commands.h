#pragma once

// The serving steps of the update commands.

#include <string>

#include "common/result.h"
#include "lib/command_args.h"
#include "lib/command_table.h"

namespace kalvo::lib {

Result<std::string> serve_check_for_app_update(const CommandItem& item, CommandContext& context);
// Its events go to the command's application handle.
Result<std::string> serve_download_and_launch_update(const CommandItem& item,
                                                     CommandContext& context);

} // namespace kalvo::lib
