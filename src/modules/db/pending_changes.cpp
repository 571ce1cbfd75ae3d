/*
 * Stores, reads and deletes the rows of pending_changes on a connection that the caller supplies,
 * so each write belongs to whatever transaction the caller has open there. Rows come back as full
 * records through one path: the query selects kColumns and map_row turns each row into a
 * PendingChange by column position. The kind is stored as text, and kKinds translates it in both
 * directions. Errors from SQLite or from an unreadable row are returned to the caller as a failed
 * Result.
 */
#include "modules/db/pending_changes.h"

#include "common/time.h"

#include <sqlite3.h>

#include <array>
#include <utility>

namespace kalvo::db {
namespace {

// Both translation functions search this one table, so what is written can be parsed back. A new
// kind needs a row here and a larger array size; without the row it would be stored under the
// fallback text "move".
constexpr std::array<std::pair<PendingChangeKind, std::string_view>, 6> kKinds{{
    {PendingChangeKind::move, "move"},
    {PendingChangeKind::flag, "flag"},
    {PendingChangeKind::category, "category"},
    {PendingChangeKind::expunge, "expunge"},
    {PendingChangeKind::copy, "copy"},
    {PendingChangeKind::forward, "forward"},
}};

// The order is a contract with map_row, which reads by index: id is 0, kind is 3 and recorded_at
// is 13. A column inserted in the middle shifts every index after it.
constexpr std::string_view kColumns =
    "id, account_id, message_id, kind, folder, uid, message_id_header, target_folder, detail, "
    "value, rule_id, rule_revision, action_key, recorded_at";

// Any column that fails to read ends the mapping with that error, so a half-filled record is never
// returned.
Result<PendingChange> map_row(const Statement& row) {
  PendingChange change;
  KALVO_TRY(change.id, row.int64(0));
  KALVO_TRY(change.account_id, row.text(1));
  KALVO_TRY(change.message_id, row.text(2));
  KALVO_TRY(const std::string kind, row.text(3));
  const auto parsed = parse_pending_change_kind(kind);
  // A stored text that kKinds lacks is an error instead of a default, because the kind decides how
  // the record is completed.
  if (!parsed)
    return fail(ErrorKind::storage, "unknown pending change kind: " + kind);
  change.kind = *parsed;
  KALVO_TRY(change.folder, row.text(4));
  if (!row.is_null(5)) {
    KALVO_TRY(const std::int64_t uid, row.int64(5));
    // Only 1 to 4294967295 fits a UID. A stored 0 or 4294967296 leaves uid empty, and the rest of
    // the record still loads.
    if (uid > 0 && uid <= 0xFFFFFFFFLL)
      change.uid = static_cast<std::uint32_t>(uid);
  }
  KALVO_TRY(change.message_id_header, row.text(6));
  KALVO_TRY(change.target_folder, row.optional_text(7));
  KALVO_TRY(change.detail, row.optional_text(8));
  KALVO_TRY(change.value, row.flag(9));
  KALVO_TRY(change.rule_id, row.optional_text(10));
  KALVO_TRY(const std::int64_t revision, row.int64(11));
  change.rule_revision = static_cast<std::uint32_t>(revision);
  KALVO_TRY(change.action_key, row.optional_text(12));
  KALVO_TRY(change.recorded_at, row.text(13));
  return change;
}

} // namespace

std::string_view pending_change_kind_text(PendingChangeKind kind) {
  for (const auto& [value, text] : kKinds) {
    if (value == kind)
      return text;
  }
  // Reached only for a value that has no row in kKinds.
  return "move";
}

std::optional<PendingChangeKind> parse_pending_change_kind(std::string_view text) {
  for (const auto& [value, name] : kKinds) {
    if (name == text)
      return value;
  }
  return std::nullopt;
}

// The id and recorded_at of the given change are ignored: SQLite assigns the first and the clock
// gives the second.
Result<std::int64_t> record_pending_change(Connection& connection, const PendingChange& change) {
  // Widened to 64 bits for binding. An empty uid stays empty and is read back by map_row as a NULL
  // column.
  std::optional<std::int64_t> uid;
  if (change.uid)
    uid = *change.uid;
  // Cached with the connection, like the other writes of a change: a rule run makes one or more
  // for every message it changes.
  KALVO_CHECK(connection.execute_cached(
      "INSERT INTO pending_changes (account_id, message_id, kind, folder, uid, message_id_header, "
      "target_folder, detail, value, rule_id, rule_revision, action_key, recorded_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      change.account_id, change.message_id, pending_change_kind_text(change.kind), change.folder,
      uid, change.message_id_header, change.target_folder, change.detail, change.value,
      change.rule_id, change.rule_revision, change.action_key, common::now_rfc3339_utc()));
  // SQLite keeps this value per connection, so it has to be read before anything else inserts
  // through the same connection.
  return sqlite3_last_insert_rowid(connection.handle());
}

Result<void> remove_pending_change(Connection& connection, std::int64_t id) {
  // A DELETE that matches no row still succeeds in SQLite, which makes a repeated removal
  // harmless.
  KALVO_CHECK(connection.execute_cached("DELETE FROM pending_changes WHERE id = ?1", id));
  return {};
}

Result<std::vector<PendingChange>> list_pending_changes(Connection& connection,
                                                        std::string_view account_id) {
  KALVO_TRY(auto statement,
            connection.prepare(std::string("SELECT ") + std::string(kColumns) +
                                   " FROM pending_changes WHERE account_id = ?1 ORDER BY id",
                               account_id));
  return collect_rows(statement, map_row);
}

Result<std::optional<PendingChange>>
find_pending_rule_change(Connection& connection, std::string_view account_id,
                         std::string_view message_id, std::string_view rule_id,
                         std::uint32_t rule_revision, std::string_view action_key) {
  // Built once, on the first call, since the text never varies. A record without a rule_id cannot
  // match, because comparing NULL with = is not true in SQL. Should several records match, the
  // lowest id is taken.
  static const std::string sql = std::string("SELECT ") + std::string(kColumns) +
                                 " FROM pending_changes WHERE account_id = ?1 AND "
                                 "message_id = ?2 AND rule_id = ?3 AND rule_revision = ?4 AND "
                                 "action_key = ?5 ORDER BY id LIMIT 1";
  // Asked before every forward of a rule run, through the run's one connection.
  KALVO_TRY(Statement * statement, connection.prepare_cached(sql));
  // The statement is reused between calls, so all five parameters are bound anew each time, in the
  // order ?1 to ?5.
  KALVO_CHECK(statement->bind_all(account_id, message_id, rule_id, rule_revision, action_key));
  return first_row(*statement, map_row);
}

Result<std::vector<std::string>> pending_change_message_ids(Connection& connection,
                                                            std::string_view account_id) {
  KALVO_TRY(auto statement, connection.prepare("SELECT DISTINCT message_id FROM pending_changes "
                                               "WHERE account_id = ?1 ORDER BY message_id",
                                               account_id));
  return collect_rows(statement, [](const Statement& row) { return row.text(0); });
}

} // namespace kalvo::db
