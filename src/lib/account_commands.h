#pragma once

// The serving steps of the account editor's commands.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// upsert_mail_account(input): the saved configuration.
Result<std::string> serve_upsert_mail_account(const CommandItem& item, CommandContext& context);
// remove_mail_account(accountId): the saved configuration.
Result<std::string> serve_remove_mail_account(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
