#pragma once

// The serving steps of the account editor's commands and of an account's token record.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// upsert_mail_account(input): the saved configuration.
Result<std::string> serve_upsert_mail_account(const CommandItem& item, CommandContext& context);
// remove_mail_account(accountId): the saved configuration.
Result<std::string> serve_remove_mail_account(const CommandItem& item, CommandContext& context);
// store_oauth_token(accountId, token): the credential-store key the record was stored under.
Result<std::string> serve_store_oauth_token(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
