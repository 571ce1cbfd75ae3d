/*
 * Reads and writes the rows of `mail_rules`, where each rule is held both as JSON and as columns.
 * A replacement reads the old set, settles each incoming rule's revision and statistics against
 * it, empties the table and inserts the result; a restore inserts without settling. Run results
 * take a separate path that rereads one row's JSON, changes its statistics and updates JSON and
 * columns together. These multi-step writes take an immediate transaction before they read or
 * delete, and leaving one before its commit undoes its changes.
 */
#include "modules/db/rule_store.h"

#include "common/time.h"
#include "records/rule_order.h"

#include <algorithm>
#include <limits>
#include <map>

namespace kalvo::db {

using records::MailRule;

namespace {

// The placeholders follow the argument order of bind_all in insert_mail_rule_row, so a column
// added here needs its value at the same position there.
constexpr const char* insert_rule_sql =
    "INSERT INTO mail_rules (id, account_id, name, enabled, sort_order, revision, rule_json, "
    "last_run_at, processed_count, last_error, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// The ceiling for revisions: settle_replaced_rule stops raising there, and load_mail_rules clamps
// the wider column value to it.
constexpr std::uint32_t max_revision = std::numeric_limits<std::uint32_t>::max();

// Adds the prefix for the two load functions. add_rule_run_result and replace_mail_rules call the
// plain reader instead, so its error reaches them without the prefix.
Result<MailRule> read_stored_rule(const std::string& json) {
  auto rule = records::read_mail_rule(json);
  if (!rule)
    return fail(invalid_stored_rule_prefix + std::move(rule).error());
  return rule;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left before adding, because an unsigned sum would wrap. With a at the
  // maximum less 1 the room is 1, so b = 5 gives the maximum and b = 1 is added normally.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The rule as a replacement stores it, given what was stored under its id before.
MailRule settle_replaced_rule(MailRule rule, const MailRule* stored) {
  // With nothing stored under the id, the statistics are kept as sent. A revision of 0 becomes 1,
  // while a higher one such as 7 stays.
  if (!stored) {
    rule.revision = std::max<std::uint32_t>(rule.revision, 1);
  } else if (same_rule_definition(rule, *stored)) {
    // The stored revision and counters win over those sent, so a stale copy cannot turn them back:
    // stored revision 3 and count 12 survive a save that carries 1 and 2.
    rule.revision = std::max<std::uint32_t>(stored->revision, 1);
    rule.lastRunAt = stored->lastRunAt;
    rule.processedCount = stored->processedCount;
    // Tests whether an error was sent, not whether it has text, so a sent empty string replaces
    // the stored error.
    if (!rule.lastError)
      rule.lastError = stored->lastError;
  } else {
    // The ceiling is checked before the increment, since one more would wrap the revision to 0.
    // The revision sent by the caller plays no part here.
    rule.revision = stored->revision == max_revision ? max_revision : stored->revision + 1;
    rule.lastRunAt.reset();
    rule.processedCount = 0;
    // A disabled rule keeps the reason it was disabled for (a destination check sets it).
    if (rule.enabled)
      rule.lastError.reset();
  }
  return rule;
}

} // namespace

bool same_rule_definition(const MailRule& a, const MailRule& b) {
  // Every field counts but the statistics and the revision, so a field added to the rule is part
  // of its definition without a word here.
  const auto definition = [](MailRule rule) {
    // The lambda takes its rule by value, so these resets touch a copy and the rules being
    // compared stay as they were.
    rule.lastRunAt.reset();
    rule.processedCount = 0;
    rule.lastError.reset();
    rule.revision = 0;
    return rule;
  };
  return definition(a) == definition(b);
}

std::string encode_mail_rule_json(const MailRule& rule) {
  return records::to_compact_json(rule);
}

Result<void> insert_mail_rule_row(Connection& connection, const MailRule& rule,
                                  const std::string& updated_at) {
  KALVO_TRY(Statement * statement, connection.prepare_cached(insert_rule_sql));
  // The columns and the JSON are taken from the same rule in one statement, which is what makes a
  // new row agree with itself.
  KALVO_CHECK(statement->bind_all(rule.id, rule.accountId, rule.name, rule.enabled, rule.order,
                                  rule.revision, encode_mail_rule_json(rule), rule.lastRunAt,
                                  rule.processedCount, rule.lastError, updated_at));
  return statement->run();
}

Result<std::vector<MailRule>> load_mail_rules(const std::string& path) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement,
            connection.prepare("SELECT rule_json, revision, last_run_at, processed_count, "
                               "last_error FROM mail_rules ORDER BY sort_order, id"));
  return collect_rows(statement, [](const Statement& row) -> Result<MailRule> {
    KALVO_TRY(const std::string json, row.text(0));
    KALVO_TRY(MailRule rule, read_stored_rule(json));
    KALVO_TRY(const std::int64_t revision, row.int64(1));
    // Clamped while still 64 bits wide, so the cast cannot wrap: a stored 0 or a negative value
    // gives 1, and a value past the 32-bit range gives max_revision.
    rule.revision = static_cast<std::uint32_t>(std::clamp<std::int64_t>(revision, 1, max_revision));
    KALVO_TRY(rule.lastRunAt, row.optional_text(2));
    KALVO_TRY(const std::int64_t processed, row.int64(3));
    // A negative column value would become a huge count when cast to unsigned, so it is raised to
    // 0 first.
    rule.processedCount = static_cast<std::uint64_t>(std::max<std::int64_t>(processed, 0));
    KALVO_TRY(rule.lastError, row.optional_text(4));
    return rule;
  });
}

Result<std::optional<MailRule>> load_mail_rule_by_id(Connection& connection,
                                                     const std::string& rule_id) {
  KALVO_TRY(Statement * statement,
            connection.prepare_cached("SELECT rule_json FROM mail_rules WHERE id = ?1"));
  KALVO_CHECK(statement->bind(1, rule_id));
  // Keeps apart a failed query, which returns its error, and an id without a row, which leaves
  // json empty and is reported as a success with no rule.
  KALVO_TRY(auto json, first_row(*statement, [](const Statement& row) { return row.text(0); }));
  if (!json)
    return std::optional<MailRule>();
  KALVO_TRY(MailRule rule, read_stored_rule(*json));
  return std::optional<MailRule>(std::move(rule));
}

Result<std::vector<MailRule>> replace_mail_rules(const std::string& path,
                                                 const std::vector<MailRule>& rules,
                                                 const std::optional<std::string>& backup_label) {
  KALVO_TRY(auto connection, Connection::open(path));
  // The write lock is taken before the stored set is read. A deferred transaction that has read
  // cannot wait for the lock: SQLite refuses its upgrade at once whenever another connection
  // (a batch of a synchronisation, a rule run's statistics) is writing, and the save would fail
  // with "database is locked" instead of waiting out the busy timeout.
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));

  // A row whose JSON no longer reads is left out: its id counts as new, and it is not backed up.
  std::map<std::string, MailRule> stored;
  {
    // Opened in a block of its own, so this statement is gone before the table is emptied and
    // refilled below.
    KALVO_TRY(auto statement, connection.prepare("SELECT id, rule_json FROM mail_rules"));
    while (true) {
      KALVO_TRY(const bool has_row, statement.step());
      if (!has_row)
        break;
      KALVO_TRY(std::string id, statement.text(0));
      // Text or JSON that cannot be read skips the row, whereas a failing step or id ends the call
      // and undoes the transaction.
      auto json = statement.text(1);
      if (!json)
        continue;
      auto rule = records::read_mail_rule(*json);
      if (rule)
        stored.emplace(std::move(id), std::move(rule).value());
    }
  }

  // The copy is made from the readable rows in id order, not rule order, and an empty set still
  // writes a row. It shares the transaction with the replacement, so a later failure removes the
  // backup too.
  if (backup_label) {
    std::vector<MailRule> previous;
    previous.reserve(stored.size());
    for (const auto& [id, rule] : stored)
      previous.push_back(rule);
    std::string rules_json;
    records::write_mail_rule_list(rules_json, previous);
    KALVO_CHECK(connection.execute("INSERT INTO rule_migration_backups (created_at, source, "
                                   "rules_json) VALUES (?1, ?2, ?3)",
                                   common::now_rfc3339_utc(), *backup_label, rules_json));
  }

  // Removes unreadable rows as well, so a successful replacement also clears a row that made
  // load_mail_rules fail.
  KALVO_CHECK(connection.execute("DELETE FROM mail_rules"));

  // Read once, so the rows of one replacement share the same updated_at.
  const std::string updated_at = common::now_rfc3339_utc();
  std::vector<MailRule> result;
  result.reserve(rules.size());
  for (const MailRule& rule : rules) {
    const auto found = stored.find(rule.id);
    // Settled against the JSON of the old row, as the columns were not read above.
    MailRule settled = settle_replaced_rule(rule, found == stored.end() ? nullptr : &found->second);
    // A repeated id fails here on the primary key, which undoes the whole replacement.
    KALVO_CHECK(insert_mail_rule_row(connection, settled, updated_at));
    result.push_back(std::move(settled));
  }
  KALVO_CHECK(transaction.commit());

  // The rules were inserted in the caller's order; sorting gives the order that load_mail_rules
  // gets from its query.
  records::sort_rules_by_order(result);
  return result;
}

Result<void> restore_mail_rules(const std::string& path, const std::vector<MailRule>& rules) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  KALVO_CHECK(connection.execute("DELETE FROM mail_rules"));
  const std::string updated_at = common::now_rfc3339_utc();
  // Skips settle_replaced_rule on purpose: it would compare with the current rows and change the
  // revisions and statistics being put back.
  for (const MailRule& rule : rules)
    KALVO_CHECK(insert_mail_rule_row(connection, rule, updated_at));
  return transaction.commit();
}

Result<void> record_rule_run_result(const std::string& path, const std::string& rule_id,
                                    std::uint64_t processed,
                                    const std::optional<std::string>& error) {
  KALVO_TRY(auto connection, Connection::open(path));
  return record_rule_run_result(connection, rule_id, processed, error);
}

Result<void> record_rule_run_result(Connection& connection, const std::string& rule_id,
                                    std::uint64_t processed,
                                    const std::optional<std::string>& error) {
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  // The time is taken once the write lock is held, so time spent waiting for another writer is not
  // part of it.
  KALVO_CHECK(
      add_rule_run_result(connection, rule_id, processed, common::now_rfc3339_utc(), error));
  return transaction.commit();
}

Result<void> add_rule_run_result(Connection& connection, const std::string& rule_id,
                                 std::uint64_t processed, const std::string& at,
                                 const std::optional<std::string>& error) {
  // Cached with the connection: a rule run records its rules through one.
  KALVO_TRY(Statement * select,
            connection.prepare_cached("SELECT rule_json FROM mail_rules WHERE id = ?1"));
  // The result goes into `read` first instead of through KALVO_TRY, so that the reset below also
  // runs when the read failed.
  KALVO_CHECK(select->bind_all(rule_id));
  auto read = first_row(*select, [](const Statement& row) { return row.text(0); });
  // A kept statement left on a row would hold its read open past the caller's transaction.
  select->reset();
  KALVO_TRY(auto json, std::move(read));
  if (!json)
    return {};
  // An unreadable row is an error here, unlike a missing one, so the caller's transaction ends
  // without a commit and its other results are undone with it.
  KALVO_TRY(MailRule rule, records::read_mail_rule(*json));

  // The revision is left alone: a run does not change the definition, and raising it would alter
  // the key that the idempotence of actions rests on.
  rule.lastRunAt = at;
  rule.lastError = error;
  rule.processedCount = saturating_add(rule.processedCount, processed);
  // The JSON is encoded after the three changes above, so it holds the same values as the columns.
  // ?3 is used twice, which makes updated_at equal to the time of the run.
  KALVO_CHECK(connection.execute_cached("UPDATE mail_rules SET rule_json = ?2, last_run_at = ?3, "
                                        "processed_count = ?4, last_error = ?5, updated_at = ?3 "
                                        "WHERE id = ?1",
                                        rule_id, encode_mail_rule_json(rule), at,
                                        rule.processedCount, rule.lastError));
  return {};
}

Result<bool> is_config_rules_migrated(const std::string& path) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement, connection.prepare("SELECT value FROM rule_schema_meta WHERE key = "
                                               "'config-rules-migrated-v1'"));
  // The presence of the row is the answer; its value, the time of marking, is not looked at.
  KALVO_TRY(const bool has_row, statement.step());
  return has_row;
}

Result<void> mark_config_rules_migrated(const std::string& path) {
  KALVO_TRY(auto connection, Connection::open(path));
  // The upsert lets the marker be set again: a second call replaces the time instead of failing on
  // the existing key.
  KALVO_CHECK(connection.execute("INSERT INTO rule_schema_meta (key, value) VALUES "
                                 "('config-rules-migrated-v1', ?1) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                 common::now_rfc3339_utc()));
  return {};
}

} // namespace kalvo::db
