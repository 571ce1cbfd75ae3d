#pragma once

// The synchronisations' rules hook of the running application: the rules applied through a
// MailBackend, as apply_rules.h describes, a failed action reported in the answer. A batch applies
// its messages through one session of the backend (open_account_backend), so their IMAP actions
// share one connection.

#include "modules/rule_actions/mail_backend.h"
#include "modules/rule_actions/rule_application_locks.h"
#include "modules/rules/sync_rules_hook.h"

namespace kalvo::rule_actions {

class RulesSyncHook final : public rules::SyncRulesHook {
public:
  // The backend and the locks outlive the hook; the locks are those the manual runs use.
  RulesSyncHook(MailBackend& backend, RuleApplicationLocks& locks)
      : backend_(backend), locks_(locks) {}

  Result<rules::RuleApplication>
  apply_rules_to_synced_message(const std::string& db_path, const records::MailAccount& account,
                                const records::CachedMessage& message,
                                std::span<const records::CachedAttachment> attachments,
                                const std::vector<records::MailRule>& rules) override;
  std::unique_ptr<rules::SyncRulesBatch> begin_batch(const records::MailAccount& account) override;
  Result<rules::RuleApplication> apply_rules_to_message(const std::string& db_path,
                                                        const records::MailAccount& account,
                                                        const records::CachedMessage& message,
                                                        const std::vector<records::MailRule>& rules,
                                                        bool force) override;

private:
  MailBackend& backend_;
  RuleApplicationLocks& locks_;
};

} // namespace kalvo::rule_actions
