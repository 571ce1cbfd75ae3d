#pragma once

// The synchronisations' rules hook of the running application: the rules applied through a
// MailBackend, as apply_rules.h describes.

#include "modules/rule_actions/mail_backend.h"
#include "modules/rules/sync_rules_hook.h"

namespace kalvo::rule_actions {

class RulesSyncHook final : public rules::SyncRulesHook {
public:
  // The backend outlives the hook.
  explicit RulesSyncHook(MailBackend& backend) : backend_(backend) {}

  Result<void> apply_rules_to_synced_message(const std::string& db_path,
                                             const records::MailAccount& account,
                                             const records::CachedMessage& message,
                                             std::span<const records::CachedAttachment> attachments,
                                             const std::vector<records::MailRule>& rules) override;
  Result<rules::RuleApplication> apply_rules_to_message(const std::string& db_path,
                                                        const records::MailAccount& account,
                                                        const records::CachedMessage& message,
                                                        const std::vector<records::MailRule>& rules,
                                                        bool force) override;

private:
  MailBackend& backend_;
};

} // namespace kalvo::rule_actions
