// The queries and writes that a rule run makes for every message and action, through the one
// connection it holds: each keeps its statement with the connection, so that the run prepares it
// once, and none holds a read open once it has answered, so that the next call on the connection
// sees what other connections committed in between.

#include "modules/db/message_queries.h"
#include "modules/db/pending_changes.h"
#include "modules/db/rule_history.h"
#include "modules/db/testing/test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

namespace kalvo::db {
namespace {

using testing::CacheTest;
using testing::sample_message;

// Tallies of one connection's prepared statements: kept counts those not yet finalized, and busy
// those among them that were stepped but neither ran to the end nor were reset.
struct Statements {
  int kept = 0;
  int busy = 0;
};

// Walks SQLite's own list of the connection's statements: a null statement asks for the first,
// each later call for the one after it, and null ends the loop. Asking SQLite means the count
// needs no help from the code under test.
Statements statements_of(const Connection& connection) {
  Statements found;
  for (sqlite3_stmt* statement = sqlite3_next_stmt(connection.handle(), nullptr); statement;
       statement = sqlite3_next_stmt(connection.handle(), statement)) {
    ++found.kept;
    // A busy SELECT keeps its read transaction open, and with it the view of the database it
    // started from.
    if (sqlite3_stmt_busy(statement) != 0)
      ++found.busy;
  }
  return found;
}

// Flattens a result to text so that cases of different types compare alike. A failure carries the
// word "error", which the test looks for in the first answer.
std::string answer(const Result<bool>& found) {
  return found ? (*found ? "yes" : "no") : "error: " + found.error();
}

struct Case {
  const char* name;
  // The call as a run makes it, its answer as text.
  std::function<std::string(Connection&)> call;
  // Made by another connection between the two calls, and the second call's answer.
  const char* change;
  // Equals the first answer only in the last case, which has no outside change.
  std::string answer_after;
};

class RunStatementsTest : public CacheTest {};

// Runs each call twice on one connection, with a commit from elsewhere in between, and compares
// the statement counts after each call.
TEST_F(RunStatementsTest, ArePreparedOnceAndHoldNoReadOnceAnswered) {
  ASSERT_TRUE(upsert_cached_message(db_path, sample_message("m1")));
  {
    // The block ends this connection's life before the cases start, so nothing it holds can affect
    // them.
    auto arranging = connect();
    ASSERT_TRUE(record_rule_action_execution(arranging, "acc", "m1", "r1", 1, "a1", "success",
                                             std::nullopt));
    ASSERT_TRUE(insert_rule_history_entry(arranging, "r1", "acc", "m1", "success", {"markAsRead"},
                                          std::nullopt));
    PendingChange claim{.account_id = "acc",
                        .message_id = "m1",
                        .kind = PendingChangeKind::forward,
                        .folder = "inbox",
                        .rule_id = "r1",
                        .rule_revision = 1,
                        .action_key = "a1"};
    ASSERT_TRUE(record_pending_change(arranging, claim));
  }
  const std::vector<Case> cases = {
      {"has_successful_rule_action",
       [](Connection& c) {
         return answer(has_successful_rule_action(c, "acc", "m1", "r1", 1, "a1"));
       },
       "UPDATE rule_executions SET result = 'error'", "no"},
      {"has_rule_action_result",
       [](Connection& c) {
         // Relies on the case before it, whose change left the row at 'error': the first call
         // finds that result, and the change to 'success' then turns the answer to "no".
         return answer(has_rule_action_result(c, "acc", "m1", "r1", 1, "a1", "error"));
       },
       "UPDATE rule_executions SET result = 'success'", "no"},
      {"has_successful_rule_history",
       [](Connection& c) { return answer(has_successful_rule_history(c, "acc", "m1", "r1")); },
       "DELETE FROM rule_history", "no"},
      {"get_cached_message_folder",
       [](Connection& c) {
         auto folder = get_cached_message_folder(c, "acc", "m1");
         return folder ? folder->value_or("none") : "error: " + folder.error();
       },
       "UPDATE messages SET folder = 'archive'", "archive"},
      {"find_pending_rule_change",
       [](Connection& c) {
         auto claim = find_pending_rule_change(c, "acc", "m1", "r1", 1, "a1");
         // Two layers to open: the result may be an error, and a good result may still hold no
         // claim.
         return claim ? (*claim ? (*claim)->folder : "none") : "error: " + claim.error();
       },
       "UPDATE pending_changes SET folder = 'trash'", "trash"},
      {"record_and_remove_pending_change",
       [](Connection& c) {
         // Takes away the row it adds, so it can run twice with the same answer and needs no
         // change from outside.
         auto id = record_pending_change(c, {.account_id = "acc",
                                             .message_id = "m1",
                                             .kind = PendingChangeKind::flag,
                                             .folder = "inbox",
                                             .detail = "\\Seen",
                                             .value = true});
         if (!id)
           return "error: " + id.error();
         auto removed = remove_pending_change(c, *id);
         return removed ? std::string("done") : "error: " + removed.error();
       },
       nullptr, "done"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh connection per case, so the count holds no statements kept for an earlier one.
    auto connection = connect();
    const std::string first = test.call(connection);
    EXPECT_EQ(first.find("error"), std::string::npos) << first;
    const Statements after_first = statements_of(connection);
    // Without this, a call that finalized its statement each time would pass the comparison below
    // with 0 and 0.
    EXPECT_GT(after_first.kept, 0);
    EXPECT_EQ(after_first.busy, 0);
    // sql() opens a connection of its own, so the change reaches the tested one only as another's
    // commit.
    if (test.change != nullptr)
      sql(test.change);
    EXPECT_EQ(test.call(connection), test.answer_after);
    const Statements after_second = statements_of(connection);
    // A second prepare that was kept beside the first would raise this count.
    EXPECT_EQ(after_second.kept, after_first.kept);
    EXPECT_EQ(after_second.busy, 0);
  }
}

} // namespace
} // namespace kalvo::db
