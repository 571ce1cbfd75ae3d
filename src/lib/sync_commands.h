#pragma once

// The serving steps of the synchronisation commands.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// run_sync_once(accountId): the account's synchronisation, on the blocking pool; the window, when
// there is one, receives the new-message events.
Result<std::string> serve_run_sync_once(const CommandItem& item, CommandContext& context);

// sync_interval_options(): the choices of the synchronisation interval.
Result<std::string> serve_sync_interval_options(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
