/*
 * Writes and reads what rule runs leave behind, and deletes rules. Most operations come in two
 * forms: one takes a database path, opens a connection and hands over to the one that takes a
 * Connection, where the SQL lives. Executions are overwritten in place per key, while history rows
 * pile up, so the two success probes answer different questions: one follows the latest attempt,
 * the other remembers any past success. The probes share has_row, and the history query maps its
 * rows through map_history_row. Deletion needs a transaction, since it touches three tables.
 */
#include "modules/db/rule_history.h"

#include "common/time.h"
#include "modules/db/connection.h"
#include "records/record.h"
#include "records/rule_results.h"

#include <algorithm>

namespace kalvo::db {

using records::RuleHistoryEntry;

namespace {

// Kept with the connection: a rule run asks these for every message and action through one.
Result<bool> has_row(Connection& connection, const char* sql, const auto&... values) {
  // The statement belongs to the connection's cache and is handed out again for the same SQL, so
  // it must not be left in use when this returns.
  KALVO_TRY(Statement * statement, connection.prepare_cached(sql));
  KALVO_CHECK(statement->bind_all(values...));
  // Whether there was a row is copied into a bool first, so the reset below cannot affect the
  // answer.
  KALVO_TRY(const bool found, statement->step());
  // A kept statement left on a row would hold its read open.
  statement->reset();
  return found;
}

// Reads columns by position, 0 to 7, in the order of the SELECT in query_rule_history. A column
// added or moved there must be changed here as well.
Result<RuleHistoryEntry> map_history_row(const Statement& row) {
  RuleHistoryEntry entry;
  KALVO_TRY(entry.id, row.int64(0));
  KALVO_TRY(entry.ruleId, row.text(1));
  KALVO_TRY(entry.accountId, row.text(2));
  KALVO_TRY(entry.messageId, row.text(3));
  KALVO_TRY(entry.executedAt, row.text(4));
  KALVO_TRY(entry.result, row.text(5));
  KALVO_TRY(const std::string actions_json, row.text(6));
  // A damaged list of actions does not hide the rest of the entry.
  auto actions = records::read_whole_text<std::vector<std::string>>(actions_json);
  // Text that is not a JSON list of strings, such as an object, leaves actions empty; the row is
  // still returned and the query does not fail.
  if (actions)
    entry.actions = std::move(actions).value();
  // NULL is an ordinary value here: an entry without an error comes back with an absent one, not
  // with an empty text.
  KALVO_TRY(entry.error, row.optional_text(7));
  return entry;
}

} // namespace

Result<void> record_rule_action_execution(const std::string& path, const std::string& account_id,
                                          const std::string& message_id, const std::string& rule_id,
                                          std::uint32_t rule_revision,
                                          const std::string& action_key, const std::string& result,
                                          const std::optional<std::string>& error) {
  KALVO_TRY(auto connection, Connection::open(path));
  // The argument is now a Connection, so this picks the other overload instead of calling itself.
  // The same goes for the other path forms below.
  return record_rule_action_execution(connection, account_id, message_id, rule_id, rule_revision,
                                      action_key, result, error);
}

Result<void> record_rule_action_execution(Connection& connection, const std::string& account_id,
                                          const std::string& message_id, const std::string& rule_id,
                                          std::uint32_t rule_revision,
                                          const std::string& action_key, const std::string& result,
                                          const std::optional<std::string>& error) {
  // The conflict target needs a unique index over exactly these five columns. "excluded" is the
  // row that could not be inserted, so a second attempt replaces time, result and error in the
  // existing row: an "error" with a message followed by a "success" without one leaves a single
  // row whose error is NULL again. A new revision does not conflict and gets a row of its own.
  KALVO_CHECK(connection.execute_cached(
      "INSERT INTO rule_executions (account_id, message_id, rule_id, rule_revision, action_key, "
      "executed_at, result, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(account_id, message_id, rule_id, rule_revision, action_key) DO UPDATE SET "
      "executed_at = excluded.executed_at, result = excluded.result, error = excluded.error",
      account_id, message_id, rule_id, rule_revision, action_key, common::now_rfc3339_utc(), result,
      error));
  return {};
}

Result<bool> has_successful_rule_action(const std::string& path, const std::string& account_id,
                                        const std::string& message_id, const std::string& rule_id,
                                        std::uint32_t rule_revision,
                                        const std::string& action_key) {
  KALVO_TRY(auto connection, Connection::open(path));
  return has_successful_rule_action(connection, account_id, message_id, rule_id, rule_revision,
                                    action_key);
}

Result<bool> has_successful_rule_action(Connection& connection, const std::string& account_id,
                                        const std::string& message_id, const std::string& rule_id,
                                        std::uint32_t rule_revision,
                                        const std::string& action_key) {
  // The key has at most one row, so a later "error" on the same key turns the answer back to
  // false. The result is compared exactly; "Success" would not match.
  return has_row(connection,
                 "SELECT 1 FROM rule_executions WHERE account_id = ?1 AND message_id = ?2 "
                 "AND rule_id = ?3 AND rule_revision = ?4 AND action_key = ?5 "
                 "AND result = 'success' LIMIT 1",
                 account_id, message_id, rule_id, rule_revision, action_key);
}

Result<bool> has_rule_action_result(Connection& connection, const std::string& account_id,
                                    const std::string& message_id, const std::string& rule_id,
                                    std::uint32_t rule_revision, const std::string& action_key,
                                    const std::string& result) {
  // Same lookup with the result as a parameter. It is false both when the action was never tried
  // and when it ended otherwise, so a caller cannot tell these two apart from the answer.
  return has_row(connection,
                 "SELECT 1 FROM rule_executions WHERE account_id = ?1 AND message_id = ?2 "
                 "AND rule_id = ?3 AND rule_revision = ?4 AND action_key = ?5 "
                 "AND result = ?6 LIMIT 1",
                 account_id, message_id, rule_id, rule_revision, action_key, result);
}

Result<bool> has_successful_rule_history(const std::string& path, const std::string& account_id,
                                         const std::string& message_id,
                                         const std::string& rule_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  return has_successful_rule_history(connection, account_id, message_id, rule_id);
}

Result<bool> has_successful_rule_history(Connection& connection, const std::string& account_id,
                                         const std::string& message_id,
                                         const std::string& rule_id) {
  // History rows are not overwritten, so one "success" keeps this true even when later entries for
  // the same message are errors. The table has no revision in this lookup, which means editing the
  // rule does not reset the answer.
  return has_row(connection,
                 "SELECT 1 FROM rule_history WHERE account_id = ?1 AND message_id = ?2 "
                 "AND rule_id = ?3 AND result = 'success' LIMIT 1",
                 account_id, message_id, rule_id);
}

Result<void> insert_rule_history_entry(const std::string& path, const std::string& rule_id,
                                       const std::string& account_id, const std::string& message_id,
                                       const std::string& result,
                                       const std::vector<std::string>& actions,
                                       const std::optional<std::string>& error) {
  KALVO_TRY(auto connection, Connection::open(path));
  return insert_rule_history_entry(connection, rule_id, account_id, message_id, result, actions,
                                   error);
}

Result<void> insert_rule_history_entry(Connection& connection, const std::string& rule_id,
                                       const std::string& account_id, const std::string& message_id,
                                       const std::string& result,
                                       const std::vector<std::string>& actions,
                                       const std::optional<std::string>& error) {
  // An empty list is stored as "[]", not as NULL, so reading it back takes the same path as any
  // other list.
  const std::string actions_json = records::write_actions_json(actions);
  // A plain insert with no conflict clause: calling it twice with the same values gives two
  // entries. The id is left to the database and later serves to order entries with the same time.
  KALVO_CHECK(connection.execute_cached("INSERT INTO rule_history (rule_id, account_id, "
                                        "message_id, executed_at, result, actions_json, error) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                        rule_id, account_id, message_id, common::now_rfc3339_utc(),
                                        result, actions_json, error));
  return {};
}

Result<std::vector<RuleHistoryEntry>>
query_rule_history(const std::string& path, const std::optional<std::string>& account_id,
                   const std::optional<std::string>& rule_id, std::uint32_t limit) {
  // 0 becomes 1, 1000 becomes 500, and 40 stays 40. Out-of-range limits are thus adjusted silently
  // rather than refused.
  const std::uint32_t effective_limit = std::clamp<std::uint32_t>(limit, 1, 500);
  KALVO_TRY(auto connection, Connection::open(path));
  // An absent filter is bound as NULL, which makes its condition true for each row; an empty text
  // is not NULL and selects rows whose column is empty. The times are compared as text, which
  // follows real time as long as they share one format and one offset. The id settles equal times,
  // so the order is the same on every call.
  KALVO_TRY(auto statement,
            connection.prepare("SELECT id, rule_id, account_id, message_id, executed_at, result, "
                               "actions_json, error FROM rule_history "
                               "WHERE (?1 IS NULL OR account_id = ?1) "
                               "AND (?2 IS NULL OR rule_id = ?2) "
                               "ORDER BY executed_at DESC, id DESC LIMIT ?3",
                               account_id, rule_id, effective_limit));
  return collect_rows(statement, map_history_row);
}

Result<void> delete_mail_rule(const std::string& path, const std::string& rule_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can add a
  // key for this rule between the deletes.
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  // Keys go with the rule, so that none is left pointing at an id that no longer exists. An id
  // without rows deletes nothing and still counts as success.
  KALVO_CHECK(
      connection.execute("DELETE FROM rule_creation_idempotency WHERE rule_id = ?1", rule_id));
  KALVO_CHECK(
      connection.execute("DELETE FROM rule_creation_equivalence WHERE rule_id = ?1", rule_id));
  KALVO_CHECK(connection.execute("DELETE FROM mail_rules WHERE id = ?1", rule_id));
  // Nothing is kept until this point. If one of the deletes fails, the function returns before the
  // commit and the key rows already removed are back.
  return transaction.commit();
}

} // namespace kalvo::db
