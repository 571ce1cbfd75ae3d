#pragma once

// The rules of one account applied to one cached message: the enabled rules of the account in
// their run order, each tested against one preview of the message built before the first
// action, the actions of each matching rule run on the server (rule_executors.h) and then
// mirrored in the cache, each outcome recorded in the rule store's executions, history and
// statistics, and a stop at the first rule that asks for it.
//
// An action runs at most once per (account, message, rule, rule revision, action key) with
// success, also when forced; a rule with a successful history row for the message is skipped
// unless forced. A failed action ends the call: what ran before it stays done and recorded, and
// nothing after it runs. The whole call holds the message's lock in `locks`, so appliers that
// meet on one message (a manual run and a synchronisation, or two manual runs) apply its rules
// one after the other and the second skips what the first recorded. The records are separate
// short transactions and the lock lives in memory only: a process that dies while it holds a
// message leaves no success row for the action it was at, so the next application runs that
// action (and those after it) again, once, and skips those recorded before it. An action that
// reached its server before the crash may so run twice: at least once, never lost.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/db/connection.h"
#include "modules/db/rule_run_statistics.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/rule_actions/rule_application_locks.h"
#include "modules/rules/sync_rules_hook.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_records.h"

namespace kalvo::rule_actions {

// The rules matched and applied, and the actions run. A message of another account than
// `account` gives (0, 0) with nothing recorded. Errors: a store failure unchanged, or
// "Regra \"{name}\": {compacted error}" for a failed action.
Result<rules::RuleApplication>
apply_rules_to_message(MailBackend& backend, RuleApplicationLocks& locks,
                       const std::string& db_path, const records::MailAccount& account,
                       const records::CachedMessage& message,
                       const std::vector<records::MailRule>& rules, bool force);
// The same with the records written over a connection the caller holds across many messages
// (a run's), instead of one opened for the message.
Result<rules::RuleApplication>
apply_rules_to_message(MailBackend& backend, RuleApplicationLocks& locks,
                       db::Connection& connection, const records::MailAccount& account,
                       const records::CachedMessage& message,
                       const std::vector<records::MailRule>& rules, bool force);
// The same for a caller that holds the message's lock already (`held`, taken from the locks the
// other appliers use, for (account id, message id)), so that what it did to the message before,
// such as fetching it whole, and the rules are one change of the message. The rules' statistics
// go into `statistics`, which the caller writes (a run's tally, rule_run_statistics.h); every
// other record is written as the application goes.
Result<rules::RuleApplication>
apply_rules_to_message(MailBackend& backend, const RuleApplicationLocks::Lock& held,
                       db::Connection& connection, db::RuleRunStatistics& statistics,
                       const records::MailAccount& account, const records::CachedMessage& message,
                       const std::vector<records::MailRule>& rules, bool force);

// As apply_rules_to_message, but a failed action, once recorded, is no error: its text comes
// back in the answer's `failure` with the counts of what ran before it. An error is then a
// failure of the store alone. What the synchronisations ask for: one failing rule must not stop
// the mail after it.
Result<rules::RuleApplication>
apply_rules_reporting_failure(MailBackend& backend, RuleApplicationLocks& locks,
                              const std::string& db_path, const records::MailAccount& account,
                              const records::CachedMessage& message,
                              const std::vector<records::MailRule>& rules, bool force);

// apply_rules_reporting_failure, not forced, for a message of the folder "inbox" (exactly) and a
// rule list that is not empty; anything else does nothing.
Result<rules::RuleApplication>
apply_rules_to_synced_message(MailBackend& backend, RuleApplicationLocks& locks,
                              const std::string& db_path, const records::MailAccount& account,
                              const records::CachedMessage& message,
                              const std::vector<records::MailRule>& rules);

// The key of an action in the execution records: its id when that is not blank, else
// "{order}:{actionType}".
std::string rule_action_key(const records::RuleAction& action);

// Runs of Unicode white space made one space, the ends trimmed, then at most 500 characters.
std::string compact_rule_error_text(std::string_view text);

} // namespace kalvo::rule_actions
