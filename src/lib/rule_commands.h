#pragma once

// The serving steps of the rule history, the rule folder listing, the workbench's save and the
// quick rule.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// list_rule_history(accountId?, ruleId?, limit?): the newest history rows.
Result<std::string> serve_list_rule_history(const CommandItem& item, CommandContext& context);
// list_rule_folders(accountId): the account's folders or labels.
Result<std::string> serve_list_rule_folders(const CommandItem& item, CommandContext& context);
// save_mail_rules(rules): the configuration as saved.
Result<std::string> serve_save_mail_rules(const CommandItem& item, CommandContext& context);
// create_quick_rule(request): the rule, whether it was created, and the configuration.
Result<std::string> serve_create_quick_rule(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
