/*
 * Checks the execution and history tables through the path forms of the functions, reading the
 * database directly where the exact rows matter. The fixture fixes account "acc" and rule "r1" for
 * its probes, so tests vary just revision, action key or message. Query tests insert rows with
 * chosen ids and times, because entries written through the functions are stamped with the current
 * time. The last two tests cover deletion, once going through and once stopped halfway.
 */
#include "modules/db/rule_history.h"

#include "modules/db/rule_creation.h"
#include "modules/db/rule_store.h"
#include "modules/db/testing/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kalvo::db {
namespace {

using records::RuleHistoryEntry;
using testing::CacheTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The helpers report a failed call and then return false or an empty list. A test expecting false
// therefore still fails when the probe itself broke.
class RuleHistoryTest : public CacheTest {
protected:
  bool action_done(std::uint32_t revision, const std::string& key = "a1") {
    auto done = has_successful_rule_action(db_path, "acc", "m1", "r1", revision, key);
    EXPECT_TRUE(done) << done.error();
    return done && *done;
  }
  bool rule_done(const std::string& message = "m1") {
    auto done = has_successful_rule_history(db_path, "acc", message, "r1");
    EXPECT_TRUE(done) << done.error();
    return done && *done;
  }
  std::vector<RuleHistoryEntry> query(const std::optional<std::string>& account,
                                      const std::optional<std::string>& rule, std::uint32_t limit) {
    auto entries = query_rule_history(db_path, account, rule, limit);
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : std::vector<RuleHistoryEntry>{};
  }
};

// Reduces entries to their ids, so selection and order can be compared in one step.
std::vector<std::int64_t> ids(const std::vector<RuleHistoryEntry>& entries) {
  std::vector<std::int64_t> out;
  for (const auto& entry : entries)
    out.push_back(entry.id);
  return out;
}

TEST_F(RuleHistoryTest, AnExecutionKeyHoldsItsLatestAttempt) {
  ASSERT_TRUE(
      record_rule_action_execution(db_path, "acc", "m1", "r1", 2, "a1", "success", std::nullopt));
  EXPECT_TRUE(action_done(2));
  // A changed rule (a higher revision) acts again, and so does another action.
  EXPECT_FALSE(action_done(3));
  // Same message, rule and revision, but another action key, so the success of "a1" does not carry
  // over.
  EXPECT_FALSE(action_done(2, "0:markRead"));

  // Repeats the first key exactly. The earlier success is overwritten, so the probe turns false
  // and the table still holds one row, now with the error.
  ASSERT_TRUE(
      record_rule_action_execution(db_path, "acc", "m1", "r1", 2, "a1", "error", "sem rede"));
  EXPECT_FALSE(action_done(2));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions"), 1);
  auto connection = connect();
  auto statement = connection.prepare("SELECT result, error, executed_at FROM rule_executions");
  ASSERT_TRUE(statement && *statement->step());
  EXPECT_EQ(*statement->text(0), "error");
  EXPECT_EQ(*statement->optional_text(1), "sem rede");
  // The time is written with a numeric UTC offset rather than "Z". Ordering history by text
  // depends on such a uniform form.
  EXPECT_THAT(*statement->text(2), HasSubstr("+00:00"));
}

TEST_F(RuleHistoryTest, HistoryEntriesAndTheSuccessProbe) {
  ASSERT_TRUE(
      insert_rule_history_entry(db_path, "r1", "acc", "m1", "error", {}, std::string("falhou")));
  // The capital letter is deliberate: the text is stored as given, but the probe looks for
  // "success" exactly, so "m2" does not count as done.
  ASSERT_TRUE(insert_rule_history_entry(db_path, "r1", "acc", "m2", "Success", {}, std::nullopt));
  EXPECT_FALSE(rule_done("m1"));
  EXPECT_FALSE(rule_done("m2"));
  ASSERT_TRUE(insert_rule_history_entry(db_path, "r1", "acc", "m1", "success",
                                        {"moveToFolder", "markRead"}, std::nullopt));
  EXPECT_TRUE(rule_done("m1"));

  // The two entries without actions were stored as empty lists, not as NULL.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_history WHERE actions_json = '[]'"), 2);
  const auto entries = query(std::nullopt, std::nullopt, 10);
  ASSERT_EQ(entries.size(), 3u);
  // The three entries may be stamped with the same time; the descending id then still puts the
  // last one inserted first and the first one, with "falhou", at index 2.
  const RuleHistoryEntry& newest = entries[0];
  EXPECT_EQ(newest.messageId, "m1");
  EXPECT_EQ(newest.result, "success");
  EXPECT_THAT(newest.actions, ElementsAre("moveToFolder", "markRead"));
  EXPECT_EQ(newest.error, std::nullopt);
  EXPECT_EQ(entries[2].error, "falhou");
}

TEST_F(RuleHistoryTest, QueryFiltersOrdersAndLimits) {
  // The ids deliberately disagree with the times: 5 is the oldest, and 2 and 4 share 12:00.
  // Ordering by id alone would give 5, 4, 3, 2, 1 instead of the expected 4, 2, 3, 1, 5. Row 3 has
  // an empty account, and row 5 holds valid JSON that is not a list.
  sql("INSERT INTO rule_history (id, rule_id, account_id, message_id, executed_at, result, "
      "actions_json) VALUES "
      "(1, 'r1', 'A', 'm1', '2026-01-01T10:00:00+00:00', 'success', '[\"markRead\"]'),"
      "(2, 'r2', 'B', 'm2', '2026-01-01T12:00:00+00:00', 'success', '[]'),"
      "(3, 'r1', '', 'm3', '2026-01-01T11:00:00+00:00', 'error', '[]'),"
      "(4, 'r1', 'A', 'm4', '2026-01-01T12:00:00+00:00', 'success', '[]'),"
      "(5, 'r2', 'A', 'm5', '2026-01-01T09:00:00+00:00', 'success', '{\"not\": \"a list\"}')");
  struct Case {
    const char* name;
    std::optional<std::string> account;
    std::optional<std::string> rule;
    std::uint32_t limit;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"no filter: newest first, ties by id", std::nullopt, std::nullopt, 100, {4, 2, 3, 1, 5}},
      {"account", "A", std::nullopt, 100, {4, 1, 5}},
      {"an empty account is a value, not absent", "", std::nullopt, 100, {3}},
      {"rule", std::nullopt, "r2", 100, {2, 5}},
      {"both", "A", "r1", 100, {4, 1}},
      {"limit 0 counts as 1", std::nullopt, std::nullopt, 0, {4}},
      {"limit", std::nullopt, std::nullopt, 2, {4, 2}},
      {"no match", "C", std::nullopt, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ids(query(c.account, c.rule, c.limit)), ElementsAreArray(c.expected));
  }
  // This selects just row 5. Its actions cannot be read as a list, yet the entry is returned with
  // none.
  const auto entries = query("A", "r2", 10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0].actions, IsEmpty());
  // Rows 4 and 1 match, newest first, so index 1 is row 1, the one with a readable action.
  EXPECT_THAT(query("A", "r1", 10)[1].actions, ElementsAre("markRead"));
}

TEST_F(RuleHistoryTest, QueryLimitIsHeldAt500) {
  // Generates 600 rows, more than the cap, so 500 results can only come from the limit. 499 shows
  // that a value just below it is left alone.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO rule_history (rule_id, account_id, message_id, executed_at, result) "
      "SELECT 'r1', 'acc', 'm' || i, '2026-01-01T00:00:00+00:00', 'success' FROM n");
  EXPECT_EQ(query(std::nullopt, std::nullopt, 1000).size(), 500u);
  EXPECT_EQ(query(std::nullopt, std::nullopt, 500).size(), 500u);
  EXPECT_EQ(query(std::nullopt, std::nullopt, 499).size(), 499u);
}

TEST_F(RuleHistoryTest, DeletingARuleTakesItsKeysAndLeavesItsTraces) {
  records::MailRule rule;
  rule.id = "r1";
  rule.name = "Regra";
  {
    // The block closes this connection before the functions below open their own.
    auto connection = connect();
    ASSERT_TRUE(insert_mail_rule_row(connection, rule, "t"));
  }
  // "k1" and "e1" belong to the rule being deleted, "k2" to another one. The one idempotency row
  // expected afterwards is "k2", which shows that the deletion goes by rule id.
  sql("INSERT INTO rule_creation_idempotency VALUES ('k1', 'r1', 't'), ('k2', 'other', 't');"
      "INSERT INTO rule_creation_equivalence VALUES ('e1', 'r1', 't');");
  ASSERT_TRUE(insert_rule_history_entry(db_path, "r1", "acc", "m1", "success", {}, std::nullopt));
  ASSERT_TRUE(
      record_rule_action_execution(db_path, "acc", "m1", "r1", 1, "a1", "success", std::nullopt));

  ASSERT_TRUE(delete_mail_rule(db_path, "r1"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mail_rules"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_creation_idempotency"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_creation_equivalence"), 0);
  // The history entry and the execution still answer for "r1" after the rule itself is gone.
  EXPECT_EQ(query(std::nullopt, "r1", 10).size(), 1u);
  EXPECT_TRUE(action_done(1));

  EXPECT_TRUE(delete_mail_rule(db_path, "never-stored"));
}

TEST_F(RuleHistoryTest, AFailedDeletionLeavesTheRuleAndItsKeys) {
  // The trigger refuses the delete on mail_rules, which comes after the deletes on the key tables.
  // By then the row of "k1" has already been removed inside the transaction, so finding it again
  // below proves the rollback and not merely an early stop.
  sql("INSERT INTO mail_rules (id, account_id, name, rule_json, updated_at) "
      "VALUES ('r1', 'acc', 'x', '{}', 't');"
      "INSERT INTO rule_creation_idempotency VALUES ('k1', 'r1', 't');"
      "CREATE TRIGGER refuse BEFORE DELETE ON mail_rules BEGIN SELECT RAISE(ABORT, 'recusado'); "
      "END;");
  auto deleted = delete_mail_rule(db_path, "r1");
  ASSERT_FALSE(deleted);
  // The trigger's own message reaches the caller unchanged.
  EXPECT_EQ(deleted.error(), "recusado");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mail_rules"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_creation_idempotency"), 1);
}

} // namespace
} // namespace kalvo::db
