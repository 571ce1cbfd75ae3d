/*
 * Creates a mail rule at most once for a given request or an equivalent one. Inside one
 * transaction, create_mail_rule_idempotently looks up the idempotency key, then the equivalence
 * key or the fallback id, and inserts only if neither leads to a rule that still exists. On each
 * path the rule is loaded from the store and passed through validate_reread_quick_rule before the
 * commit. An early return on an error skips the commit, so lookups, deletions and inserts are
 * undone together.
 */
#include "modules/db/rule_creation.h"

#include "common/text.h"
#include "common/time.h"
#include "modules/db/rule_store.h"

namespace kalvo::db {

using records::MailRule;

namespace {

// Must run inside the caller's transaction, so that the keys and the rule they name become visible
// together. The idempotency key must not be stored yet, since its insert has no conflict clause.
Result<void> remember_keys(Connection& connection, const std::string& idempotency_key,
                           const std::string& equivalence_key, const std::string& rule_id,
                           bool replace_equivalence) {
  const std::string now = common::now_rfc3339_utc();
  // Replacing points an existing equivalence key at rule_id and keeps its first created_at.
  // Without it, a key that is already there makes the insert fail.
  KALVO_CHECK(connection.execute(
      replace_equivalence ? "INSERT INTO rule_creation_equivalence (equivalence_key, rule_id, "
                            "created_at) VALUES (?1, ?2, ?3) "
                            "ON CONFLICT(equivalence_key) DO UPDATE SET rule_id = excluded.rule_id"
                          : "INSERT INTO rule_creation_equivalence (equivalence_key, rule_id, "
                            "created_at) VALUES (?1, ?2, ?3)",
      equivalence_key, rule_id, now));
  KALVO_CHECK(connection.execute("INSERT INTO rule_creation_idempotency (idempotency_key, "
                                 "rule_id, created_at) VALUES (?1, ?2, ?3)",
                                 idempotency_key, rule_id, now));
  return {};
}

} // namespace

Result<void> validate_reread_quick_rule(const MailRule& rule,
                                        const std::string& expected_account_id,
                                        const std::string& expected_remote_id) {
  if (rule.accountId != expected_account_id)
    return fail(reread_wrong_account_text);
  // The first move or copy action decides the outcome and later ones are not looked at. Other
  // actions before it are skipped.
  for (const records::RuleAction& action : rule.actions) {
    if (action.actionType != "moveToFolder" && action.actionType != "copyToFolder")
      continue;
    if (!action.targetRemoteId || common::is_blank(*action.targetRemoteId))
      return fail(reread_missing_remote_id_text);
    // Only the rule's side is trimmed here, so the expected id has to arrive trimmed: "f1 " in the
    // rule matches "f1", but not the other way round.
    if (common::trim(*action.targetRemoteId) != expected_remote_id)
      return fail(reread_wrong_remote_id_text);
    return {};
  }
  // A rule without a move or copy action has no destination to compare and fails like one whose
  // remote id is blank.
  return fail(reread_missing_remote_id_text);
}

Result<std::optional<std::string>> find_rule_by_equivalence_key(Connection& connection,
                                                                const std::string& key) {
  KALVO_TRY(auto statement,
            connection.prepare(
                "SELECT rule_id FROM rule_creation_equivalence WHERE equivalence_key = ?1", key));
  // No row gives an empty optional, not an error. The id returned may name a rule that has since
  // been deleted, so callers have to load it.
  return first_row(statement, [](const Statement& row) { return row.text(0); });
}

Result<RuleCreation> create_mail_rule_idempotently(
    const std::string& path, const MailRule& rule, const std::string& idempotency_key_sent,
    const std::string& equivalence_key_sent, const std::optional<std::string>& fallback_rule_id,
    const std::string& expected_account_id, const std::string& expected_remote_id_sent) {
  // Trimmed before any lookup or insert, so " k1 " and "k1" count as the same key.
  const std::string idempotency_key = common::trimmed(idempotency_key_sent);
  const std::string equivalence_key = common::trimmed(equivalence_key_sent);
  const std::string expected_remote_id = common::trimmed(expected_remote_id_sent);
  if (idempotency_key.empty())
    return fail(blank_idempotency_key_text);
  if (equivalence_key.empty())
    return fail(blank_equivalence_key_text);
  if (expected_remote_id.empty())
    return fail(blank_remote_id_text);

  KALVO_TRY(auto connection, Connection::open(path));
  // The write lock from the first lookup on: a concurrent request with the same keys waits and
  // then finds what this one recorded.
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));

  // A repeat of an earlier request.
  {
    KALVO_TRY(auto statement,
              connection.prepare(
                  "SELECT rule_id FROM rule_creation_idempotency WHERE idempotency_key = ?1",
                  idempotency_key));
    KALVO_TRY(auto rule_id, first_row(statement, [](const Statement& row) { return row.text(0); }));
    if (rule_id) {
      KALVO_TRY(auto existing, load_mail_rule_by_id(connection, *rule_id));
      if (existing) {
        // The same key sent with another account or destination fails here instead of returning a
        // rule that does not fit the request.
        KALVO_CHECK(validate_reread_quick_rule(*existing, expected_account_id, expected_remote_id));
        KALVO_CHECK(transaction.commit());
        return RuleCreation{std::move(*existing), false};
      }
      // The remembered rule is gone, so the request counts as new. The old row has to go first, or
      // storing the same key again in remember_keys would conflict.
      KALVO_CHECK(connection.execute(
          "DELETE FROM rule_creation_idempotency WHERE idempotency_key = ?1", idempotency_key));
    }
  }

  // An equivalent rule made by another request, or named by the caller.
  {
    KALVO_TRY(auto candidate, find_rule_by_equivalence_key(connection, equivalence_key));
    // The fallback is considered only when nothing is remembered for the equivalence key.
    if (!candidate)
      candidate = fallback_rule_id;
    if (candidate) {
      KALVO_TRY(auto existing, load_mail_rule_by_id(connection, *candidate));
      if (existing) {
        KALVO_CHECK(validate_reread_quick_rule(*existing, expected_account_id, expected_remote_id));
        // The key is already stored if the candidate came from it, and absent if it came from the
        // fallback; replacing handles both. The new idempotency key is stored too, so a repeat of
        // this request ends at the first lookup.
        KALVO_CHECK(remember_keys(connection, idempotency_key, equivalence_key, *candidate,
                                  /*replace_equivalence=*/true));
        KALVO_CHECK(transaction.commit());
        return RuleCreation{std::move(*existing), false};
      }
      // Clears a key whose rule no longer exists, which lets the plain insert below succeed. For a
      // fallback id that leads nowhere there is no such row and nothing is deleted.
      KALVO_CHECK(connection.execute(
          "DELETE FROM rule_creation_equivalence WHERE equivalence_key = ?1", equivalence_key));
    }
  }

  KALVO_CHECK(insert_mail_rule_row(connection, rule, common::now_rfc3339_utc()));
  // Loaded within the same transaction, so it sees the uncommitted insert and returns what the
  // store holds, not what the caller passed in.
  KALVO_TRY(auto created, load_mail_rule_by_id(connection, rule.id));
  if (!created)
    return fail(rule_not_reread_text);
  KALVO_CHECK(validate_reread_quick_rule(*created, expected_account_id, expected_remote_id));
  // Both keys are free at this point, because any stale row was deleted above and the write lock
  // keeps other connections from adding one.
  KALVO_CHECK(remember_keys(connection, idempotency_key, equivalence_key, rule.id,
                            /*replace_equivalence=*/false));
  KALVO_CHECK(transaction.commit());
  return RuleCreation{std::move(*created), true};
}

} // namespace kalvo::db
