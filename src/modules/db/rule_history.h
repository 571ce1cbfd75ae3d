#pragma once

// The traces rule runs leave on messages. `rule_executions` holds one row per action attempt,
// keyed on (account, message, rule, rule revision, action key), so an action that succeeded is
// not run again until the rule's definition changes. `rule_history` is appended one row per rule
// applied to a message; it is what the user sees, and whether a rule already succeeded on a
// message. Both outlive the rules and messages they name.

#include "common/result.h"
#include "modules/db/connection.h"
#include "records/rule_results.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::db {

// Creates or overwrites the execution row of the key with the time now, the result and the error.
Result<void> record_rule_action_execution(const std::string& path, const std::string& account_id,
                                          const std::string& message_id, const std::string& rule_id,
                                          std::uint32_t rule_revision,
                                          const std::string& action_key, const std::string& result,
                                          const std::optional<std::string>& error);

// Whether the latest attempt of that action, under that revision, succeeded.
Result<bool> has_successful_rule_action(const std::string& path, const std::string& account_id,
                                        const std::string& message_id, const std::string& rule_id,
                                        std::uint32_t rule_revision, const std::string& action_key);

// Whether the rule ever succeeded on the message, under any revision.
Result<bool> has_successful_rule_history(const std::string& path, const std::string& account_id,
                                         const std::string& message_id, const std::string& rule_id);

Result<void> insert_rule_history_entry(const std::string& path, const std::string& rule_id,
                                       const std::string& account_id, const std::string& message_id,
                                       const std::string& result,
                                       const std::vector<std::string>& actions,
                                       const std::optional<std::string>& error);

// The same four on a connection the caller holds, for one that records several in a row (the
// rules of one message); each is still a statement of its own.
Result<void> record_rule_action_execution(Connection& connection, const std::string& account_id,
                                          const std::string& message_id, const std::string& rule_id,
                                          std::uint32_t rule_revision,
                                          const std::string& action_key, const std::string& result,
                                          const std::optional<std::string>& error);
Result<bool> has_successful_rule_action(Connection& connection, const std::string& account_id,
                                        const std::string& message_id, const std::string& rule_id,
                                        std::uint32_t rule_revision, const std::string& action_key);
// Whether the latest attempt of that action, under that revision, ended with this result.
Result<bool> has_rule_action_result(Connection& connection, const std::string& account_id,
                                    const std::string& message_id, const std::string& rule_id,
                                    std::uint32_t rule_revision, const std::string& action_key,
                                    const std::string& result);
Result<bool> has_successful_rule_history(Connection& connection, const std::string& account_id,
                                         const std::string& message_id, const std::string& rule_id);
Result<void> insert_rule_history_entry(Connection& connection, const std::string& rule_id,
                                       const std::string& account_id, const std::string& message_id,
                                       const std::string& result,
                                       const std::vector<std::string>& actions,
                                       const std::optional<std::string>& error);

// Newest first (ties by descending id). An absent filter selects everything; an empty text is a
// value like any other. The limit is held to 1..500.
Result<std::vector<records::RuleHistoryEntry>>
query_rule_history(const std::string& path, const std::optional<std::string>& account_id,
                   const std::optional<std::string>& rule_id, std::uint32_t limit);

// Deletes the rule and its creation keys together; history and executions stay. An unknown id
// is no error.
Result<void> delete_mail_rule(const std::string& path, const std::string& rule_id);

} // namespace kalvo::db
