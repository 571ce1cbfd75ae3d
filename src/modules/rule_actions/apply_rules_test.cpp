// Applying rules to one message, with the real rule store, history and message rows in a
// temporary cache database and a recording backend in place of the servers.

#include "modules/rule_actions/apply_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_history.h"
#include "modules/db/rule_store.h"
#include "modules/db/testing/test_support.h"
#include "modules/rule_actions/testing/recording_mail_backend.h"

namespace kalvo::rule_actions {
namespace {

using db::testing::sample_message;
using testing::BackendCall;
using ::testing::ElementsAre;
using testing::RecordingMailBackend;

// Leaves category and move targets at their defaults. The order matters beyond sorting: together
// with the type it forms the execution key when the id is blank.
records::RuleAction action(std::string id, std::int32_t order, std::string type) {
  records::RuleAction result;
  result.id = std::move(id);
  result.order = order;
  result.actionType = std::move(type);
  return result;
}

// The order is fixed at 0, so tests that need a sequence of categories get it from the order of
// the rules, not from that of the actions.
records::RuleAction category(std::string id, std::string value) {
  records::RuleAction result = action(std::move(id), 0, "applyCategory");
  result.category = std::move(value);
  return result;
}

// The target is copied into the folder id first and moved into the remote id after. With the two
// lines swapped, the folder id would be read from a moved-from string.
records::RuleAction move_to(std::string id, std::int32_t order, std::string target) {
  records::RuleAction result = action(std::move(id), order, "moveToFolder");
  result.targetFolderId = target;
  result.targetRemoteId = std::move(target);
  return result;
}

// A rule of "acc" that holds for every sample message.
records::MailRule rule(std::string id, std::int32_t order, std::vector<records::RuleAction> actions,
                       std::string account = "acc") {
  // The id is copied, not moved, because the name is built from it two lines below: id "a" gives
  // "Regra a", the name the failure tests expect in front of an error.
  records::MailRule result;
  result.id = id;
  result.accountId = std::move(account);
  result.name = "Regra " + id;
  result.order = order;
  result.conditions = {{"subject", "contains", "assunto"}};
  result.actions = std::move(actions);
  return result;
}

class ApplyRules : public db::testing::CacheTest {
protected:
  void SetUp() override {
    CacheTest::SetUp();
    account.id = "acc";
    account.email = "bruno@example.com";
    account.provider = "imap";
    account.auth.method = "password";
    message = sample_message("acc:inbox:7");
    // Once the message lies in another folder than the one it was read in, flag changes and moves
    // find it through these headers, and the expected backend calls compare them in full.
    message.rawHeaders = "Message-ID: <m7@example.com>\r\nSubject: Assunto\r\n";
    // The row must exist before a rule runs: an action whose cache step finds no message fails
    // with "O e-mail não foi encontrado.", even though its server call succeeded.
    ASSERT_TRUE(db::upsert_cached_message(db_path, message));
  }

  // Stores the rules, so their statistics have a row to land in, and returns them as stored.
  std::vector<records::MailRule> store(std::vector<records::MailRule> rules) {
    // Callers should apply the returned list and not their own, since it carries the stored
    // revision that the execution records are keyed by. If the store fails, the test is marked
    // failed and goes on with the input.
    auto stored = db::replace_mail_rules(db_path, rules, std::nullopt);
    EXPECT_TRUE(stored) << stored.error();
    return stored ? *stored : rules;
  }

  // Every call shares the fixture's backend, locks and database, so a second call in the same test
  // meets the records and the recorded backend calls of the first.
  Result<rules::RuleApplication> apply(const std::vector<records::MailRule>& rules,
                                       bool force = false) {
    return apply_rules_to_message(backend, locks, db_path, account, message, rules, force);
  }

  std::vector<records::RuleHistoryEntry> history() {
    auto rows = db::query_rule_history(db_path, std::nullopt, std::nullopt, 500);
    EXPECT_TRUE(rows) << rows.error();
    // Oldest first reads more naturally in the expectations.
    return rows ? std::vector<records::RuleHistoryEntry>(rows->rbegin(), rows->rend())
                : std::vector<records::RuleHistoryEntry>{};
  }

  // Expectations about the outcome read this row, because the application takes the fixture's
  // message as const and leaves it as it was read. A missing row fails the test and yields an
  // empty message instead of dereferencing nothing.
  records::CachedMessage cached() {
    auto row = db::get_cached_message(db_path, "acc", message.id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : records::CachedMessage{};
  }

  records::MailRule stored_rule(const std::string& id) {
    auto rules = db::load_mail_rules(db_path);
    EXPECT_TRUE(rules) << rules.error();
    // The conditional yields a temporary copy that lives for the whole loop. A failed load gives
    // an empty list and so ends at the failure below.
    for (const records::MailRule& entry : rules ? *rules : std::vector<records::MailRule>{})
      if (entry.id == id)
        return entry;
    ADD_FAILURE() << "no stored rule " << id;
    return {};
  }

  // The categories the backend was asked to apply, in order.
  std::vector<std::string> applied_categories() {
    // The category is the fourth argument of the call, after account id, message id and folder, as
    // in {"acc", "acc:inbox:7", "archive", "x"}. Other operations are filtered out first, as their
    // arguments differ.
    std::vector<std::string> categories;
    for (const BackendCall& call : backend.calls())
      if (call.operation == "apply_imap_category")
        categories.push_back(call.args[3]);
    return categories;
  }

  RecordingMailBackend backend;
  RuleApplicationLocks locks;
  records::MailAccount account;
  records::CachedMessage message;
};

// The three rules that must not run all have order 0, so any of them let through would come first
// in the list. The others sort as a (1), c (1), b (2): the tie is settled by id, not by their
// place in the stored list.
TEST_F(ApplyRules, RunsTheAccountsEnabledRulesByOrderThenIdAndNeverOneWithoutAnAccount) {
  records::MailRule disabled = rule("d", 0, {category("d1", "d")});
  disabled.enabled = false;
  const auto rules =
      store({rule("b", 2, {category("b1", "b")}), rule("a", 1, {category("a1", "a")}),
             rule("c", 1, {category("c1", "c")}), rule("none", 0, {category("n1", "none")}, ""),
             rule("other", 0, {category("o1", "other")}, "acc-2"), disabled});

  auto applied = apply(rules);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->matched_rules, 3u);
  EXPECT_EQ(applied->executed_actions, 3u);
  EXPECT_THAT(applied_categories(), ElementsAre("a", "c", "b"));
  // Each category replaces the one before it in the cache, so the last rule to run decides the
  // final value.
  EXPECT_EQ(cached().category, "b");
  const auto rows = history();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ruleId, "a");
  EXPECT_EQ(rows[0].result, "success");
  EXPECT_THAT(rows[0].actions, ElementsAre("applyCategory"));
  EXPECT_EQ(stored_rule("a").processedCount, 1u);
  EXPECT_TRUE(stored_rule("a").lastRunAt.has_value());
}

TEST_F(ApplyRules, AMessageOfAnotherAccountIsLeftAloneAndNothingIsRecorded) {
  const auto rules = store({rule("a", 0, {category("a1", "a")})});
  // Only the message in memory changes account. The rule belongs to "acc", is enabled and is
  // forced, which leaves the account mismatch as the one reason for nothing to run.
  message.accountId = "acc-2";

  auto applied = apply(rules, true);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->matched_rules, 0u);
  EXPECT_EQ(applied->executed_actions, 0u);
  EXPECT_TRUE(backend.calls().empty());
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(stored_rule("a").processedCount, 0u);
}

// The first call runs "a" and stops before "b". The second skips "a" because of its history row,
// so "b" is reached and is the single match.
TEST_F(ApplyRules, StopProcessingStopsLaterRulesUnlessItsRuleIsSkippedForAnEarlierSuccess) {
  records::MailRule first = rule("a", 0, {category("a1", "a")});
  first.stopProcessing = true;
  const auto rules = store({first, rule("b", 1, {category("b1", "b")})});

  ASSERT_TRUE(apply(rules));
  EXPECT_THAT(applied_categories(), ElementsAre("a"));

  // "a" already succeeded: it is not counted and its stop is not consulted.
  auto again = apply(rules);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->matched_rules, 1u);
  EXPECT_THAT(applied_categories(), ElementsAre("a", "b"));
}

// Two separate guards are told apart here: the history row skips a whole rule unless forced, while
// the execution records skip single actions even when forced.
TEST_F(ApplyRules, EachActionRunsOncePerRevisionWhateverTheForce) {
  auto rules = store({rule("a", 0, {action("a1", 0, "markAsRead"), category("a2", "x")})});
  ASSERT_TRUE(apply(rules));
  ASSERT_EQ(backend.calls().size(), 2u);

  auto unforced = apply(rules);
  ASSERT_TRUE(unforced) << unforced.error();
  EXPECT_EQ(unforced->matched_rules, 0u);
  EXPECT_EQ(history().size(), 1u);

  // Forced: the rule counts and leaves another history row with no action, but nothing runs.
  auto forced = apply(rules, true);
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_EQ(forced->matched_rules, 1u);
  EXPECT_EQ(forced->executed_actions, 0u);
  EXPECT_EQ(backend.calls().size(), 2u);
  ASSERT_EQ(history().size(), 2u);
  EXPECT_TRUE(history()[1].actions.empty());
  EXPECT_EQ(stored_rule("a").processedCount, 2u);

  // A changed definition is a new revision: every action may run again.
  rules[0].name = "Renomeada";
  // Storing the renamed rule raises its revision from 1 to 2. The earlier successes are keyed by
  // revision 1, so neither action counts as done any more.
  rules = store(rules);
  ASSERT_EQ(rules[0].revision, 2u);
  // Forced, so the history does not decide the outcome and the new revision alone lets the actions
  // run. The total goes from two backend calls to four.
  auto rearmed = apply(rules, true);
  ASSERT_TRUE(rearmed) << rearmed.error();
  EXPECT_EQ(rearmed->executed_actions, 2u);
  EXPECT_EQ(backend.calls().size(), 4u);
}

// The first two actions both get the key "3:markAsRead", so the second finds the success just
// recorded within the same call and is skipped. The third has order 4 and its own key, which makes
// two executions out of three actions.
TEST_F(ApplyRules, BlankIdsOfOneOrderAndTypeShareOneKey) {
  const auto rules = store({rule(
      "a", 0,
      {action("  ", 3, "markAsRead"), action("", 3, "markAsRead"), action(" ", 4, "markAsRead")})});
  auto applied = apply(rules);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->executed_actions, 2u);
  EXPECT_EQ(backend.calls().size(), 2u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions WHERE action_key = '3:markAsRead' AND "
                   "result = 'success'"),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions WHERE action_key = '4:markAsRead'"), 1);
}

TEST_F(ApplyRules, AFailingActionLeavesItsRuleHalfAppliedAndEndsTheCall) {
  const auto rules = store({rule("a", 0,
                                 {action("a1", 0, "markAsRead"), move_to("a2", 1, "archive"),
                                  action("a3", 2, "markImportant")}),
                            rule("b", 1, {category("b1", "b")})});
  // Fails the second of three actions, which leaves one action done before the failure and one
  // after it, plus a whole later rule, to show where the call ends.
  backend.fail_next("move_imap_message", fail(ErrorKind::protocol, "Falha ao mover mensagem."));

  auto applied = apply(rules);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "Regra \"Regra a\": Falha ao mover mensagem.");
  EXPECT_EQ(applied.error_kind(), ErrorKind::protocol);
  EXPECT_THAT(backend.operations(), ElementsAre("set_imap_flag", "move_imap_message"));
  EXPECT_TRUE(cached().isRead);
  EXPECT_EQ(cached().folder, "inbox");
  // The history row of a failed rule lists the actions that succeeded before the failure; the
  // failed one appears in the execution records with its error.
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, "error");
  EXPECT_THAT(rows[0].actions, ElementsAre("markAsRead"));
  EXPECT_EQ(rows[0].error, "Falha ao mover mensagem.");
  EXPECT_EQ(stored_rule("a").lastError, "Falha ao mover mensagem.");
  EXPECT_EQ(stored_rule("a").processedCount, 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions WHERE action_key = 'a2' AND "
                   "result = 'error' AND error = 'Falha ao mover mensagem.'"),
            1);

  // The next application repeats only what did not succeed.
  backend.clear();
  // No force is needed: the only history row is an error, which does not make the rule skipped.
  // "a1" is passed over through its execution record, "a2" runs again, and "a3" then finds the
  // message in the archive and so sets its flag by Message-ID.
  auto again = apply(rules);
  ASSERT_TRUE(again) << again.error();
  EXPECT_THAT(backend.operations(),
              ElementsAre("move_imap_message", "store_flag_by_message_id", "apply_imap_category"));
  EXPECT_EQ(cached().folder, "archive");
  // A successful run clears the error that the failed one left in the statistics.
  EXPECT_EQ(stored_rule("a").lastError, std::nullopt);
}

TEST_F(ApplyRules, FailuresAreRecordedCompactedBehindTheRuleName) {
  const std::string long_text = [] {
    std::string text;
    for (int i = 0; i < 100; ++i)
      text += "linha\r\n\tum ";
    return text; // 1,200 characters with line breaks
  }();
  std::string compacted;
  for (int i = 0; i < 100; ++i)
    compacted += "linha um ";
  // The 100 repeats of nine characters make 900, cut to 500: 55 whole repeats are 495 characters
  // and the last five are "linha", so the cut does not end on a space.
  compacted.resize(500);

  struct Case {
    const char* name;
    records::RuleAction action;
    std::optional<Error> backend_failure;
    bool message_cached;
    std::string recorded;
  };
  // Action types are compared exactly, so "MoveToFolder" with a capital M is unknown although
  // "moveToFolder" works. A category of white space counts as missing.
  const std::vector<Case> cases = {
      {"unsupported type", action("x", 0, "MoveToFolder"), std::nullopt, true,
       "A ação \"MoveToFolder\" não é compatível com esta versão."},
      {"blank category", category("x", " \t "), std::nullopt, true,
       "Informe a categoria da regra."},
      {"long server text", action("x", 0, "markAsRead"), fail(long_text), true, compacted},
      // The server change happened; the failed cache step is still the action's error.
      {"cache step", action("x", 0, "markImportant"), std::nullopt, false,
       "O e-mail não foi encontrado."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The cases share one database. Old history would break the count of one row per case, and
    // emptying the messages sets up the case that has no cached row.
    sql("DELETE FROM rule_history; DELETE FROM rule_executions; DELETE FROM messages;");
    if (test.message_cached) {
      ASSERT_TRUE(db::upsert_cached_message(db_path, message));
    }
    if (test.backend_failure)
      backend.fail_on_call(1, *test.backend_failure);
    const auto rules = store({rule("a", 0, {test.action})});

    auto applied = apply(rules);
    ASSERT_FALSE(applied);
    // Only the returned error carries the rule name. The history and the statistics keep the bare
    // compacted text.
    EXPECT_EQ(applied.error(), "Regra \"Regra a\": " + test.recorded);
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].error, test.recorded);
    EXPECT_EQ(stored_rule("a").lastError, test.recorded);
  }
  EXPECT_EQ(compact_rule_error_text(long_text).find('\n'), std::string::npos);
}

TEST_F(ApplyRules, AFailingRecordWriteIsReturnedUnchangedAndTheLaterWritesAreNotMade) {
  struct Case {
    const char* name;
    bool action_fails;
  };
  // Each case gets its own database file, because dropping the table a second time in the same
  // file would fail.
  for (const Case test : {Case{"after a failed action", true}, Case{"after success", false}}) {
    SCOPED_TRACE(test.name);
    test_support::TempDir fresh;
    db_path = fresh.file("cache.sqlite");
    ASSERT_TRUE(db::open_cache_database(db_path));
    ASSERT_TRUE(db::upsert_cached_message(db_path, message));
    const auto rules = store({rule("a", 0, {action("a1", 0, "markAsRead")})});
    sql("DROP TABLE rule_history;");
    if (test.action_fails)
      backend.fail_next("set_imap_flag", fail("Servidor recusou."));

    // Forced, because an unforced application has to look for an earlier success in the history,
    // and would meet the dropped table before it ran the action.
    auto applied = apply(rules, true);
    ASSERT_FALSE(applied);
    // The store's error comes back without the rule name in front, and in the first case it takes
    // the place of the action's own "Servidor recusou.".
    EXPECT_EQ(applied.error(), "no such table: rule_history");
    // The statistics come after the history row, so they are untouched.
    EXPECT_EQ(stored_rule("a").lastRunAt, std::nullopt);
    EXPECT_EQ(stored_rule("a").lastError, std::nullopt);
  }
}

TEST_F(ApplyRules, TheSyncedMessageHookActsOnlyOnTheInbox) {
  const auto rules = store({rule("a", 0, {category("a1", "a")})});
  // The folder comparison is exact, so "Inbox" is refused like any other folder. The hook reports
  // success for a message it ignores.
  for (const char* folder : {"sent", "Inbox", "archive"}) {
    message.folder = folder;
    EXPECT_TRUE(apply_rules_to_synced_message(backend, locks, db_path, account, message, rules));
  }
  message.folder = "inbox";
  EXPECT_TRUE(apply_rules_to_synced_message(backend, locks, db_path, account, message, {}));
  // Checked once after all four ignored calls, three for the folder and one for the empty rule
  // list, so a single stray backend call from any of them fails here.
  EXPECT_TRUE(backend.calls().empty());

  EXPECT_TRUE(apply_rules_to_synced_message(backend, locks, db_path, account, message, rules));
  EXPECT_THAT(applied_categories(), ElementsAre("a"));
  // Not forced: a rule that succeeded is not applied again.
  EXPECT_TRUE(apply_rules_to_synced_message(backend, locks, db_path, account, message, rules));
  EXPECT_EQ(backend.calls().size(), 1u);
}

// The message goes from the inbox to the archive to the trash within one call. Conditions are
// tested against the preview built at the start, whereas each action takes the folder the previous
// ones left.
TEST_F(ApplyRules, LaterRulesSeeTheMessageAsItCameAndActionsFollowTheCurrentFolder) {
  // "b" tests the category that "a" sets: it still sees none.
  records::MailRule sees_category = rule("b", 1, {action("b1", 0, "markAsRead")});
  sees_category.conditions = {{"category", "contains", "x"}};
  const auto rules = store({rule("a", 0, {move_to("a1", 0, " archive "), category("a2", "x")}),
                            sees_category, rule("c", 2, {action("c1", 0, "delete")}),
                            rule("d", 3, {action("d1", 0, "markAsRead")})});

  auto applied = apply(rules);
  ASSERT_TRUE(applied) << applied.error();
  // The three matches are "a", "c" and "d"; "b" needs category "x", which the preview does not
  // have.
  EXPECT_EQ(applied->matched_rules, 3u);
  // The target " archive " arrives trimmed. The first move uses the message id, since the message
  // still lies where it was read; after it, the delete (a move to "trash") and the flag find the
  // message by its headers in its current folder.
  EXPECT_EQ(
      backend.calls(),
      (std::vector<BackendCall>{
          {"move_imap_message", {"acc", "acc:inbox:7", "archive"}},
          {"apply_imap_category", {"acc", "acc:inbox:7", "archive", "x"}},
          {"move_imap_message_by_message_id", {"acc", message.rawHeaders, "archive", "trash"}},
          {"store_flag_by_message_id", {"acc", message.rawHeaders, "trash", "\\Seen", "true"}},
      }));
  EXPECT_EQ(cached().folder, "trash");
  EXPECT_TRUE(cached().isRead);
  EXPECT_EQ(cached().category, "x");
}

TEST_F(ApplyRules, ActsWhereTheMessageLiesWhenItMovedAfterItWasRead) {
  // The run read the message in the inbox; the person moved it to the archive before its turn.
  ASSERT_TRUE(db::update_message_folder(db_path, "acc", message.id, "archive"));
  const auto rules =
      store({rule("a", 0, {action("a1", 0, "markAsRead"), move_to("a2", 1, "trash")})});

  auto applied = apply(rules);
  ASSERT_TRUE(applied) << applied.error();
  // The very first action already works by headers in "archive", which shows that the folder comes
  // from the cached row and not from the message passed in.
  EXPECT_EQ(
      backend.calls(),
      (std::vector<BackendCall>{
          {"store_flag_by_message_id", {"acc", message.rawHeaders, "archive", "\\Seen", "true"}},
          {"move_imap_message_by_message_id", {"acc", message.rawHeaders, "archive", "trash"}},
      }));
  EXPECT_EQ(cached().folder, "trash");
}

// White space includes the no-break space and the em space, and a run that mixes them with ASCII
// blanks still becomes one space. Text of nothing but white space becomes empty.
TEST(CompactRuleErrorText, CollapsesWhiteSpaceAndKeepsFiveHundredCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string accents(600, 'a');
  std::string e_acute;
  for (int i = 0; i < 600; ++i)
    e_acute += "é";
  // The limit counts characters: "é" takes two bytes in UTF-8, so 500 of them are the first 1000
  // bytes, and a cut at 500 bytes would keep just 250.
  const std::vector<Case> cases = {
      {"runs and ends", "  um\r\n\tdois\u00a0\u2003três  ", "um dois três"},
      {"empty", " \n ", ""},
      {"ascii cut", accents, std::string(500, 'a')},
      {"characters, not bytes", e_acute, e_acute.substr(0, 1000)},
  };
  for (const Case& test : cases)
    EXPECT_EQ(compact_rule_error_text(test.text), test.expected) << test.name;
}

// An id of white space counts as blank and falls back to order and type. A negative order keeps
// its sign, as in "-2:x".
TEST(RuleActionKey, IsTheIdOrTheOrderAndType) {
  EXPECT_EQ(rule_action_key(action("a-1", 3, "markAsRead")), "a-1");
  EXPECT_EQ(rule_action_key(action(" \t", 3, "markAsRead")), "3:markAsRead");
  EXPECT_EQ(rule_action_key(action("", -2, "x")), "-2:x");
}

} // namespace
} // namespace kalvo::rule_actions
