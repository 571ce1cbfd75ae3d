/*
 * Exercises the pending change records against a real cache database: the round trip of their
 * fields, the lookup by rule action, the list of message ids, rollback and the creation of the
 * table. The tests write through the record helper of the fixture, mostly with moves built by
 * move_of, and read back through the public functions. CacheTest supplies the database path, the
 * connections and the raw SQL helpers.
 */
#include "modules/db/pending_changes.h"

#include "modules/db/testing/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kalvo::db {
namespace {

using testing::CacheTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PendingChangesTest : public CacheTest {
protected:
  // A failed write is reported without stopping the test, and 0 stands in for the id so that the
  // caller can go on.
  std::int64_t record(Connection& connection, PendingChange change) {
    auto id = record_pending_change(connection, change);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  }
};

// Sets no rule fields, as for a change made by a command; the account and the message are what the
// tests vary.
PendingChange move_of(const std::string& account, const std::string& message) {
  return PendingChange{.account_id = account,
                       .message_id = message,
                       .kind = PendingChangeKind::move,
                       .folder = "inbox",
                       .uid = 7,
                       .message_id_header = "<m@example.com>",
                       .target_folder = "archive"};
}

TEST_F(PendingChangesTest, ARecordKeepsEveryFieldUntilRemoved) {
  auto connection = connect();
  // The counterpart of move_of: it fills the rule fields and detail, sets value and has no UID, so
  // that between them the two records cover both the present and the absent optionals.
  const PendingChange forward{.account_id = "acc",
                              .message_id = "acc:inbox:9",
                              .kind = PendingChangeKind::forward,
                              .folder = "archive",
                              .uid = std::nullopt,
                              .message_id_header = "<f@example.com>",
                              .detail = "chefe@example.com",
                              .value = true,
                              .rule_id = "r1",
                              .rule_revision = 3,
                              .action_key = "a1"};
  const std::int64_t move_id = record(connection, move_of("acc", "acc:inbox:7"));
  const std::int64_t forward_id = record(connection, forward);
  // Fatal, because the indexes used below rely on the move having the lower id and therefore being
  // listed first.
  ASSERT_LT(move_id, forward_id);

  auto listed = list_pending_changes(connection, "acc");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  const PendingChange& move = (*listed)[0];
  EXPECT_EQ(move.id, move_id);
  EXPECT_EQ(move.kind, PendingChangeKind::move);
  EXPECT_EQ(move.folder, "inbox");
  EXPECT_EQ(move.uid, 7u);
  EXPECT_EQ(move.message_id_header, "<m@example.com>");
  EXPECT_EQ(move.target_folder, "archive");
  // The column was written from an empty optional and must come back empty, not as an empty
  // string.
  EXPECT_EQ(move.rule_id, std::nullopt);
  EXPECT_FALSE(move.recorded_at.empty());
  const PendingChange& sent = (*listed)[1];
  EXPECT_EQ(sent.kind, PendingChangeKind::forward);
  EXPECT_EQ(sent.uid, std::nullopt);
  EXPECT_EQ(sent.detail, "chefe@example.com");
  EXPECT_TRUE(sent.value);
  EXPECT_EQ(sent.rule_id, "r1");
  EXPECT_EQ(sent.rule_revision, 3u);
  EXPECT_EQ(sent.action_key, "a1");

  // All five parts of the key match the forward. The move in the same account has no rule and must
  // not be found.
  auto found = find_pending_rule_change(connection, "acc", "acc:inbox:9", "r1", 3, "a1");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, forward_id);
  // Another revision of the rule is another action.
  found = find_pending_rule_change(connection, "acc", "acc:inbox:9", "r1", 4, "a1");
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());

  ASSERT_TRUE(remove_pending_change(connection, move_id));
  ASSERT_TRUE(remove_pending_change(connection, move_id)); // already gone
  listed = list_pending_changes(connection, "acc");
  ASSERT_TRUE(listed) << listed.error();
  // Also shows that the second removal of the move did not touch the forward.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, forward_id);
}

TEST_F(PendingChangesTest, PendingMessageIdsAreTheAccountsOwnEachOnce) {
  auto connection = connect();
  record(connection, move_of("acc", "acc:inbox:9"));
  // This id is kept because it belongs to the only record of message 3, so removing it must take
  // that message off the list.
  const std::int64_t flag = record(connection, move_of("acc", "acc:inbox:3"));
  record(connection, move_of("acc", "acc:inbox:9"));
  record(connection, move_of("other", "other:inbox:1"));

  auto ids = pending_change_message_ids(connection, "acc");
  ASSERT_TRUE(ids) << ids.error();
  // Inserted as 9, 3, 9, so the result proves both the sorting and the removal of duplicates. The
  // message of the other account must not appear.
  EXPECT_THAT(*ids, ElementsAre("acc:inbox:3", "acc:inbox:9"));
  ASSERT_TRUE(remove_pending_change(connection, flag));
  ids = pending_change_message_ids(connection, "acc");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_THAT(*ids, ElementsAre("acc:inbox:9"));
  // An account without records gives an empty list, not an error.
  ids = pending_change_message_ids(connection, "nobody");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_THAT(*ids, IsEmpty());
}

TEST_F(PendingChangesTest, ARecordMadeInATransactionGoesWithItsRollback) {
  auto connection = connect();
  {
    // The inner block ends the life of tx without a commit, which rolls back the insert made
    // through the same connection.
    auto tx = connection.begin();
    ASSERT_TRUE(tx) << tx.error();
    record(connection, move_of("acc", "acc:inbox:7"));
  }
  // Read after the block on the connection that made the insert, so an empty list means that the
  // row was undone and not merely hidden from another connection.
  auto ids = pending_change_message_ids(connection, "acc");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_THAT(*ids, IsEmpty());
}

TEST_F(PendingChangesTest, AnOlderCacheGainsTheTableOnItsNextOpen) {
  // Dropping the table imitates a cache created before it existed. Opening the database must
  // create it again, or the insert below would fail.
  sql("DROP TABLE pending_changes;");
  ASSERT_TRUE(open_cache_database(db_path));
  auto connection = connect();
  record(connection, move_of("acc", "acc:inbox:7"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_changes"), 1);
}

} // namespace
} // namespace kalvo::db
