#pragma once

// The serving step of the Outlook Classic import.

#include <string>

#include "common/result.h"
#include "lib/command_args.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// Holds the serving thread while PowerShell runs, at most about 25 s.
Result<std::string> serve_import_outlook_classic_rules(const CommandItem& item,
                                                       CommandContext& context);

} // namespace kalvo::lib
