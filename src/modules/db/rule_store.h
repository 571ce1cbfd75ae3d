#pragma once

// The stored rule set in `mail_rules`: the master copy of the user's rules. Each row keeps the
// rule's compact JSON together with columns for its order, revision and run statistics; every
// write keeps the two in step, and a load trusts the columns for the revision and statistics.
//
// A rule's revision rises only when its definition (every field but lastRunAt, processedCount,
// lastError and revision) changes, and the idempotence of rule actions is keyed on it. A save of
// an unchanged rule keeps its statistics; a changed one starts them afresh.

#include "common/result.h"
#include "modules/db/connection.h"
#include "records/rule_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::db {

// The prefix of the error when a stored `rule_json` no longer reads as a rule.
inline constexpr const char* invalid_stored_rule_prefix = "Regra persistida no SQLite é inválida: ";

// The stored rules in rule order; one unreadable row fails the whole load.
Result<std::vector<records::MailRule>> load_mail_rules(const std::string& path);

// The rule with that id as its JSON holds it, on a connection the caller has open.
Result<std::optional<records::MailRule>> load_mail_rule_by_id(Connection& connection,
                                                              const std::string& rule_id);

// Replaces the whole stored set in one transaction and returns the rules as stored, in rule
// order. With a label, the replaced set is first copied into `rule_migration_backups`. A failure
// leaves the stored set, and the backups, as they were. Runs as one immediate transaction, so it
// waits for another writer up to the busy timeout.
Result<std::vector<records::MailRule>>
replace_mail_rules(const std::string& path, const std::vector<records::MailRule>& rules,
                   const std::optional<std::string>& backup_label);

// Puts `rules` back exactly as they are given: every row is written verbatim, revision, run
// statistics and lastError included, in one immediate transaction and without a backup row. The
// undo of a replacement whose configuration could not be saved: going through
// replace_mail_rules instead would count the undone changes as edits and raise the revisions that
// the idempotence of rule actions is keyed on. A failure leaves the stored set as it was.
Result<void> restore_mail_rules(const std::string& path,
                                const std::vector<records::MailRule>& rules);

// The text kept in `rule_json`.
std::string encode_mail_rule_json(const records::MailRule& rule);

// Notes one run of a rule: lastRunAt now, lastError as given (cleared when none), processedCount
// raised by the count (saturating). An id that is not stored is no error. Runs as one immediate
// transaction so that concurrent runs and saves cannot lose each other's changes.
Result<void> record_rule_run_result(const std::string& path, const std::string& rule_id,
                                    std::uint64_t processed,
                                    const std::optional<std::string>& error);
Result<void> record_rule_run_result(Connection& connection, const std::string& rule_id,
                                    std::uint64_t processed,
                                    const std::optional<std::string>& error);
// The same change with its time given, inside a transaction the caller holds (immediate, so
// that the read and the write of the row cannot interleave with another writer's).
Result<void> add_rule_run_result(Connection& connection, const std::string& rule_id,
                                 std::uint64_t processed, const std::string& at,
                                 const std::optional<std::string>& error);

// The one-time marker that the rules of "config.json" have been moved into the store.
Result<bool> is_config_rules_migrated(const std::string& path);
Result<void> mark_config_rules_migrated(const std::string& path);

// Whether two rules have the same definition: every field but the statistics and the revision,
// lists element by element and texts exactly.
bool same_rule_definition(const records::MailRule& a, const records::MailRule& b);

// The INSERT of one `mail_rules` row, shared with the idempotent creation.
Result<void> insert_mail_rule_row(Connection& connection, const records::MailRule& rule,
                                  const std::string& updated_at);

} // namespace kalvo::db
