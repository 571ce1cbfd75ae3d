#pragma once

// The serving steps of the workbench's rule preview, the rule history, the rule folder listing, the
// workbench's save and the quick rule.

#include <string>
#include <utility>

#include "common/result.h"
#include "lib/command_table.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/settings/context.h"

namespace kalvo::lib {

// The serving of a rule command that acts through the mail backend: its argument as read from
// the request, handed with the settings and the backend to `body`, whose answer `write` gives as
// the reply.
template <class Argument, class Parameter, class Answer>
Result<std::string> serve_through_backend(CommandContext& context, Result<Argument> argument,
                                          Result<Answer> (*body)(const settings::Context&,
                                                                 rule_actions::MailBackend&,
                                                                 Parameter),
                                          std::string (*write)(const Answer&)) {
  if (!argument)
    return argument.take_error();
  KALVO_TRY(const Answer answer, body(context.services.settings, context.services.mail_backend,
                                      std::move(argument).value()));
  return write(answer);
}

// apply_rules_preview(message, rules): which rules hold for the message, without acting on it.
Result<std::string> serve_apply_rules_preview(const CommandItem& item, CommandContext& context);
// list_rule_history(accountId?, ruleId?, limit?): the newest history rows.
Result<std::string> serve_list_rule_history(const CommandItem& item, CommandContext& context);
// list_rule_folders(accountId): the account's folders or labels.
Result<std::string> serve_list_rule_folders(const CommandItem& item, CommandContext& context);
// save_mail_rules(rules): the configuration as saved.
Result<std::string> serve_save_mail_rules(const CommandItem& item, CommandContext& context);
// create_quick_rule(request): the rule, whether it was created, and the configuration.
Result<std::string> serve_create_quick_rule(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
