#pragma once

// The serving steps of destination reconciliation and of the rules export, import preview and
// import.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// reconcile_rule_destinations(accountId): the configuration and the account's folder listing.
Result<std::string> serve_reconcile_rule_destinations(const CommandItem& item,
                                                      CommandContext& context);
// export_mail_rules(request): the rules export document.
Result<std::string> serve_export_mail_rules(const CommandItem& item, CommandContext& context);
// preview_mail_rules_import(document): the import preview.
Result<std::string> serve_preview_mail_rules_import(const CommandItem& item,
                                                    CommandContext& context);
// import_mail_rules(request): the configuration as saved.
Result<std::string> serve_import_mail_rules(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
