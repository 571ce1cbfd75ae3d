/*
 * Passes the synchronisation's requests to the rule functions of apply_rules.h, adding the backend
 * and the locks they need. Single messages go straight to the shared backend, while a batch opens
 * one session for its account and sends its messages through that. Both paths use the same locks
 * object.
 */
#include "modules/rule_actions/rules_sync_hook.h"

#include "modules/rule_actions/apply_rules.h"

namespace kalvo::rule_actions {
namespace {

// The messages of one batch, each under its own lock, through one session of the backend.
class SessionSyncRulesBatch final : public rules::SyncRulesBatch {
public:
  // The session opens with the batch and closes when the batch is destroyed.
  SessionSyncRulesBatch(MailBackend& backend, RuleApplicationLocks& locks,
                        const records::MailAccount& account)
      : session_(backend.open_account_backend(account)), locks_(locks) {}

  Result<rules::RuleApplication>
  apply_rules_to_synced_message(const std::string& db_path, const records::MailAccount& account,
                                const records::CachedMessage& message,
                                std::span<const records::CachedAttachment>,
                                const std::vector<records::MailRule>& rules) override {
    // The namespace is spelled out because the bare name would find this member function instead.
    // The attachments are not passed on.
    return rule_actions::apply_rules_to_synced_message(*session_, locks_, db_path, account, message,
                                                       rules);
  }

private:
  const std::unique_ptr<MailBackend> session_;
  RuleApplicationLocks& locks_;
};

} // namespace

std::unique_ptr<rules::SyncRulesBatch>
RulesSyncHook::begin_batch(const records::MailAccount& account) {
  // The caller owns the batch, which keeps a reference to the locks and so must not outlive them.
  return std::make_unique<SessionSyncRulesBatch>(backend_, locks_, account);
}

Result<rules::RuleApplication> RulesSyncHook::apply_rules_to_synced_message(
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
  // Unlike the synced path, this one lets the caller choose `force`.
  return rule_actions::apply_rules_reporting_failure(backend_, locks_, db_path, account, message,
                                                     rules, force);
}

} // namespace kalvo::rule_actions
