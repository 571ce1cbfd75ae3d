#include "modules/rule_actions/rules_sync_hook.h"

#include "modules/rule_actions/apply_rules.h"

namespace kalvo::rule_actions {

Result<void> RulesSyncHook::apply_rules_to_synced_message(
    const std::string& db_path, const records::MailAccount& account,
    const records::CachedMessage& message, std::span<const records::CachedAttachment>,
    const std::vector<records::MailRule>& rules) {
  return rule_actions::apply_rules_to_synced_message(backend_, locks_, db_path, account, message,
                                                     rules);
}

Result<rules::RuleApplication>
RulesSyncHook::apply_rules_to_message(const std::string& db_path,
                                      const records::MailAccount& account,
                                      const records::CachedMessage& message,
                                      const std::vector<records::MailRule>& rules, bool force) {
  return rule_actions::apply_rules_to_message(backend_, locks_, db_path, account, message, rules,
                                              force);
}

} // namespace kalvo::rule_actions
