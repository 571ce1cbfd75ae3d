#pragma once

// What the synchronisations ask of the rules for newly stored mail. The rules act on the server
// and the cache, which this module cannot reach, so the synchronisations see only this interface:
// the composition root hands in the implementation (rule_actions' RulesSyncHook), and
// NoSyncRulesHook applies none. Calls may come from several synchronisations (of different
// accounts) at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_records.h"

namespace kalvo::rules {

// What applying the rules to one message did.
struct RuleApplication {
  std::uint32_t matched_rules = 0;
  std::uint32_t executed_actions = 0;
  // For the synchronisations: the text of a rule whose action failed ("Regra \"{name}\":
  // {error}"), already recorded in its history and statistics; the rules after it did not run
  // for this message. A failed action fails the message's rules, never the synchronisation.
  std::optional<std::string> failure;
};

// The rules of one stored batch of an account, applied message after message on the thread that
// began the batch. Its messages may share one server connection, kept until the batch is
// destroyed.
class SyncRulesBatch {
public:
  virtual ~SyncRulesBatch() = default;

  // As SyncRulesHook::apply_rules_to_synced_message, for a message of the batch's account.
  virtual Result<RuleApplication>
  apply_rules_to_synced_message(const std::string& db_path, const records::MailAccount& account,
                                const records::CachedMessage& message,
                                std::span<const records::CachedAttachment> attachments,
                                const std::vector<records::MailRule>& rules) = 0;
};

class SyncRulesHook {
public:
  virtual ~SyncRulesHook() = default;

  // The IMAP synchronisation, once per stored batch of `account`, before its messages are handed
  // to the rules. The hook outlives the batch. By default each message is the hook's own
  // apply_rules_to_synced_message.
  virtual std::unique_ptr<SyncRulesBatch> begin_batch(const records::MailAccount& account);

  // The IMAP synchronisation, for each message of a stored batch: runs the account's enabled
  // rules on a message of the folder "inbox", skipping those that already succeeded for it.
  // `db_path` is the cache database, `rules` the rules of every account. A failed action comes
  // back in the answer's `failure`; an error (the rule store failing) ends the synchronisation
  // with its text.
  virtual Result<RuleApplication>
  apply_rules_to_synced_message(const std::string& db_path, const records::MailAccount& account,
                                const records::CachedMessage& message,
                                std::span<const records::CachedAttachment> attachments,
                                const std::vector<records::MailRule>& rules) = 0;

  // The Gmail synchronisation: the same for one message, failures included; `force` runs rules
  // that already succeeded for it again.
  virtual Result<RuleApplication>
  apply_rules_to_message(const std::string& db_path, const records::MailAccount& account,
                         const records::CachedMessage& message,
                         const std::vector<records::MailRule>& rules, bool force) = 0;
};

// The default batch: every message handed to the hook.
class PerMessageSyncRulesBatch final : public SyncRulesBatch {
public:
  explicit PerMessageSyncRulesBatch(SyncRulesHook& hook) : hook_(hook) {}
  Result<RuleApplication>
  apply_rules_to_synced_message(const std::string& db_path, const records::MailAccount& account,
                                const records::CachedMessage& message,
                                std::span<const records::CachedAttachment> attachments,
                                const std::vector<records::MailRule>& rules) override {
    return hook_.apply_rules_to_synced_message(db_path, account, message, attachments, rules);
  }

private:
  SyncRulesHook& hook_;
};

inline std::unique_ptr<SyncRulesBatch> SyncRulesHook::begin_batch(const records::MailAccount&) {
  return std::make_unique<PerMessageSyncRulesBatch>(*this);
}

// Applies no rule and never fails.
class NoSyncRulesHook final : public SyncRulesHook {
public:
  Result<RuleApplication> apply_rules_to_synced_message(
      const std::string&, const records::MailAccount&, const records::CachedMessage&,
      std::span<const records::CachedAttachment>, const std::vector<records::MailRule>&) override {
    return RuleApplication{};
  }
  Result<RuleApplication> apply_rules_to_message(const std::string&, const records::MailAccount&,
                                                 const records::CachedMessage&,
                                                 const std::vector<records::MailRule>&,
                                                 bool) override {
    return RuleApplication{};
  }
};

} // namespace kalvo::rules
