/*
 * Checks that creating a rule twice under one idempotency key, or under two keys with an
 * equivalent meaning, ends in one stored rule. The tests call create_mail_rule_idempotently
 * through the fixture's helpers, then read mail_rules and the two key tables directly to see what
 * was left behind. Rules come from one builder, so a test varies just the id, remote id or account
 * that matters to it. The later tests cover rollback after a failed creation, the check on a rule
 * that was read back, and two threads racing for the same keys.
 */
#include "modules/db/rule_creation.h"

#include "modules/db/rule_store.h"
#include "modules/db/testing/test_support.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

namespace kalvo::db {
namespace {

using records::MailRule;
using records::RuleAction;
using testing::CacheTest;

// Builds the same rule for the same arguments, so a test can call it again with the same id and
// compare the result with what was stored. The defaults agree with the account "acc" and remote id
// "Archive" that the fixture passes; changing either argument here makes a rule that disagrees
// with the request.
MailRule quick_rule(const std::string& id, const std::string& remote_id = "Archive",
                    const std::string& account = "acc") {
  MailRule rule;
  rule.id = id;
  rule.accountId = account;
  rule.name = "Mover ana@example.com";
  rule.conditions = {{"from", "contains", "ana@example.com"}};
  RuleAction action;
  action.id = "a-" + id;
  action.actionType = "moveToFolder";
  action.targetFolderId = "archive";
  action.targetRemoteId = remote_id;
  rule.actions = {action};
  return rule;
}

// Wraps the call under test and the table lookups. The defaults describe one request: equivalence
// key "e1", no fallback, remote id "Archive". Two calls that pass just a rule and an idempotency
// key are therefore equivalent to each other.
class RuleCreationTest : public CacheTest {
protected:
  // Hands back the raw result, for tests that expect an error and for the racing threads, which
  // must not assert by themselves.
  Result<RuleCreation> create(const MailRule& rule, const std::string& idempotency_key,
                              const std::string& equivalence_key = "e1",
                              const std::optional<std::string>& fallback = std::nullopt,
                              const std::string& remote_id = "Archive") {
    return create_mail_rule_idempotently(db_path, rule, idempotency_key, equivalence_key, fallback,
                                         "acc", remote_id);
  }
  // For calls that must succeed. A failure is reported and a default RuleCreation returned, so the
  // test goes on to its other expectations without dereferencing an error.
  RuleCreation created(const MailRule& rule, const std::string& idempotency_key,
                       const std::string& equivalence_key = "e1",
                       const std::optional<std::string>& fallback = std::nullopt) {
    auto result = create(rule, idempotency_key, equivalence_key, fallback);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : RuleCreation{};
  }
  std::int64_t count(const char* table) {
    return scalar(fmt::format("SELECT COUNT(*) FROM {}", table).c_str());
  }
  // Tells which rule a key row points at. The key is bound as a parameter, while table and column
  // are pasted into the SQL and so must be literals from the tests. A missing row is reported with
  // the key as its message.
  std::string key_rule(const char* table, const char* column, const std::string& key) {
    auto connection = connect();
    auto statement =
        connection.prepare(fmt::format("SELECT rule_id FROM {} WHERE {} = ?1", table, column), key);
    EXPECT_TRUE(statement && *statement->step()) << key;
    return statement->text(0).value();
  }
  // Saves the given list as the full set of rules: a rule left out of it disappears, as the test
  // with an empty list relies on. An ASSERT in here ends just this helper, not the calling test.
  void store_rules(const std::vector<MailRule>& rules) {
    auto replaced = replace_mail_rules(db_path, rules, std::nullopt);
    ASSERT_TRUE(replaced) << replaced.error();
  }
};

TEST_F(RuleCreationTest, BlankKeysFailBeforeTheDatabaseIsOpened) {
  struct Case {
    const char* name;
    std::string idempotency_key;
    std::string equivalence_key;
    std::string remote_id;
    const char* error;
  };
  // Several rows have more than one blank value, which fixes the order of the checks. With "\t",
  // "" and "" the idempotency key is the one reported; with a good "k1" but both others blank, it
  // is the equivalence key. The remote id is reported last.
  const std::vector<Case> cases = {
      {"idempotency key of spaces", "   ", "e1", "Archive", blank_idempotency_key_text},
      {"idempotency key checked first", "\t", "", "", blank_idempotency_key_text},
      {"empty equivalence key", "k1", "", "Archive", blank_equivalence_key_text},
      {"equivalence key of Unicode spaces", "k1", "\xE2\x80\x83\n", "", blank_equivalence_key_text},
      {"blank remote id", "k1", "e1", " ", blank_remote_id_text},
  };
  // A database that cannot be opened: any access would fail with another text.
  const std::string unreachable = dir.file("missing/cache.sqlite");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result =
        create_mail_rule_idempotently(unreachable, quick_rule("r1"), c.idempotency_key,
                                      c.equivalence_key, std::nullopt, "acc", c.remote_id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The parent folder was not created either, so the refusals left nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST_F(RuleCreationTest, ARepeatedRequestReturnsTheFirstRule) {
  const RuleCreation first = created(quick_rule("r1"), "k1");
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.rule, quick_rule("r1"));

  // The repeat comes with a rule of its own (a fresh id), and with the key padded.
  for (const char* key : {"k1", "  k1\t"}) {
    SCOPED_TRACE(key);
    const RuleCreation again = created(quick_rule("r2"), key);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.rule.id, "r1");
  }
  EXPECT_EQ(count("mail_rules"), 1);
  EXPECT_EQ(count("rule_creation_idempotency"), 1);
  EXPECT_EQ(count("rule_creation_equivalence"), 1);
  EXPECT_EQ(key_rule("rule_creation_idempotency", "idempotency_key", "k1"), "r1");
}

TEST_F(RuleCreationTest, AnEquivalentRequestGetsTheRuleAndKeepsItsKey) {
  ASSERT_TRUE(created(quick_rule("r1"), "k1").created);
  // "k2" is unknown at this point, so the rule is found through the equivalence key, whose padding
  // is trimmed. The call also stores "k2" as a second key of "r1".
  const RuleCreation second = created(quick_rule("r2"), "k2", " e1 ");
  EXPECT_FALSE(second.created);
  EXPECT_EQ(second.rule.id, "r1");
  EXPECT_EQ(key_rule("rule_creation_idempotency", "idempotency_key", "k2"), "r1");

  // The new key alone now finds the rule.
  sql("DELETE FROM rule_creation_equivalence");
  // With the equivalence rows gone, "e-other" unknown and no fallback given, "k2" is the one
  // remaining way to "r1".
  const RuleCreation third = created(quick_rule("r3"), "k2", "e-other");
  EXPECT_FALSE(third.created);
  EXPECT_EQ(third.rule.id, "r1");
  EXPECT_EQ(count("mail_rules"), 1);
}

// The fallback covers a rule stored without any creation keys. Here "r0" is saved directly, so
// neither "k1" nor "e1" has a row; the call finds it by id and writes both keys against it, and
// later requests no longer need the fallback.
TEST_F(RuleCreationTest, TheFallbackIdNamesAnEquivalentRule) {
  store_rules({quick_rule("r0")});
  const RuleCreation found = created(quick_rule("r1"), "k1", "e1", "r0");
  EXPECT_FALSE(found.created);
  EXPECT_EQ(found.rule.id, "r0");
  EXPECT_EQ(key_rule("rule_creation_equivalence", "equivalence_key", "e1"), "r0");
  EXPECT_EQ(key_rule("rule_creation_idempotency", "idempotency_key", "k1"), "r0");

  // A fallback that names no stored rule is passed over.
  const RuleCreation made = created(quick_rule("r2"), "k2", "e2", "gone");
  EXPECT_TRUE(made.created);
  EXPECT_EQ(made.rule.id, "r2");
  EXPECT_EQ(count("mail_rules"), 2);
}

// Both keys still point at "r1" after it is gone. A key row whose rule is missing must not count
// as a match, and it must give way to the new one: the counts stay at 1 and both rows now name
// "r2".
TEST_F(RuleCreationTest, KeysOfADeletedRuleAreDroppedAndTheRuleMadeAfresh) {
  ASSERT_TRUE(created(quick_rule("r1"), "k1").created);
  store_rules({}); // a save that left the rule out; its key rows stay behind
  EXPECT_EQ(count("rule_creation_idempotency"), 1);

  const RuleCreation again = created(quick_rule("r2"), "k1");
  EXPECT_TRUE(again.created);
  EXPECT_EQ(again.rule.id, "r2");
  EXPECT_EQ(key_rule("rule_creation_idempotency", "idempotency_key", "k1"), "r2");
  EXPECT_EQ(key_rule("rule_creation_equivalence", "equivalence_key", "e1"), "r2");
  EXPECT_EQ(count("rule_creation_idempotency"), 1);
  EXPECT_EQ(count("rule_creation_equivalence"), 1);
}

TEST_F(RuleCreationTest, ARuleThatNoLongerPointsThereIsNotConfirmed) {
  ASSERT_TRUE(created(quick_rule("r1"), "k1").created);
  store_rules({quick_rule("r1", "Other")}); // edited to move elsewhere

  // "k1" reaches the edited rule through its idempotency row, "k2" through the shared "e1". Both
  // must be refused, since answering with "r1" would confirm a move to "Archive" that the rule no
  // longer makes.
  for (const char* key : {"k1", "k2"}) {
    SCOPED_TRACE(key);
    auto result = create(quick_rule("r2"), key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), reread_wrong_remote_id_text);
  }
  EXPECT_EQ(count("mail_rules"), 1);
  // The refused "k2" was not stored; just the row of "k1" remains.
  EXPECT_EQ(count("rule_creation_idempotency"), 1);
}

TEST_F(RuleCreationTest, AFailedCreationLeavesNoTrace) {
  struct Case {
    const char* name;
    MailRule rule;
    const char* error;
  };
  // The cases fail at different points: the first when the row is inserted, the others when the
  // rule is checked against the request. The fixture keeps asking for "acc" and "Archive"
  // throughout.
  const std::vector<Case> cases = {
      {"an id already stored", quick_rule("r0"), "UNIQUE constraint failed: mail_rules.id"},
      {"built for another account", quick_rule("r1", "Archive", "other"),
       reread_wrong_account_text},
      {"built without its remote id", quick_rule("r1", " "), reread_missing_remote_id_text},
  };
  store_rules({quick_rule("r0")});
  // A dangling idempotency row and a dangling equivalence row, which the call deletes on its way.
  sql("INSERT INTO rule_creation_idempotency VALUES ('k1', 'ghost', 't');"
      "INSERT INTO rule_creation_equivalence VALUES ('e1', 'ghost', 't');");
  // The "ghost" rows are seeded once for all three cases. Finding them again after each failure
  // shows that their deletion was undone with the rest, and it also leaves the next case the same
  // starting state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = create(c.rule, "k1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(count("mail_rules"), 1);
    EXPECT_EQ(key_rule("rule_creation_idempotency", "idempotency_key", "k1"), "ghost");
    EXPECT_EQ(key_rule("rule_creation_equivalence", "equivalence_key", "e1"), "ghost");
  }
}

TEST_F(RuleCreationTest, ValidateRereadQuickRule) {
  // Replaces the whole action list of an otherwise matching rule, so the outcome depends on the
  // actions alone.
  const auto with_actions = [](std::vector<RuleAction> actions) {
    MailRule rule = quick_rule("r1");
    rule.actions = std::move(actions);
    return rule;
  };
  const auto action = [](const char* type, std::optional<std::string> remote) {
    RuleAction a;
    a.actionType = type;
    a.targetRemoteId = std::move(remote);
    return a;
  };
  struct Case {
    const char* name;
    MailRule rule;
    const char* error; // nullptr: passes
  };
  // The first move or copy decides. A "markRead" before it is skipped, but a first move to "Other"
  // fails even though a second one goes to "Archive". Spaces around the remote id are ignored;
  // case is not, in the remote id or in the account.
  const std::vector<Case> cases = {
      {"a move to the expected remote", quick_rule("r1"), nullptr},
      {"a copy counts too, its remote trimmed",
       with_actions({action("markRead", {}), action("copyToFolder", " Archive ")}), nullptr},
      {"account compared exactly", quick_rule("r1", "Archive", "ACC"), reread_wrong_account_text},
      {"no move or copy", with_actions({action("markRead", {})}), reread_missing_remote_id_text},
      {"absent remote id", with_actions({action("moveToFolder", std::nullopt)}),
       reread_missing_remote_id_text},
      {"only the first move counts",
       with_actions({action("moveToFolder", "Other"), action("moveToFolder", "Archive")}),
       reread_wrong_remote_id_text},
      {"remote id compared with case", quick_rule("r1", "archive"), reread_wrong_remote_id_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_reread_quick_rule(c.rule, "acc", "Archive");
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    } else {
      EXPECT_TRUE(checked) << checked.error();
    }
  }
}

TEST_F(RuleCreationTest, TwoRequestsAtOnceMakeOneRule) {
  struct Case {
    const char* name;
    bool same_idempotency_key; // a double click, or two dialogs for the same sender and folder
  };
  const std::vector<Case> cases = {{"same request", true}, {"equivalent requests", false}};
  // Counts on across both cases, from 0 to 9, so each repetition has keys and rule ids of its own.
  // Each round adds one rule, hence the expected total of round + 1.
  int round = 0;
  for (const Case& c : cases) {
    for (int repeat = 0; repeat < 5; ++repeat, ++round) {
      SCOPED_TRACE(fmt::format("{} #{}", c.name, repeat));
      const std::string equivalence = fmt::format("e{}", round);
      std::latch start(2);
      // Each thread writes its own element, and both are read after the joins. A thread that never
      // got to its call would show up as "not run".
      Result<RuleCreation> results[2] = {fail("not run"), fail("not run")};
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
          // In round 0 both threads use "k0"; in round 5 they use "k5-0" and "k5-1" and share just
          // the equivalence key "e5".
          const std::string key =
              c.same_idempotency_key ? fmt::format("k{}", round) : fmt::format("k{}-{}", round, t);
          // Holds each thread until both have arrived, so the two calls overlap as closely as
          // possible.
          start.arrive_and_wait();
          results[t] = create(quick_rule(fmt::format("r{}-{}", round, t)), key, equivalence);
        });
      // Joined before the first ASSERT, because a failed ASSERT returns at once and destroying a
      // joinable std::thread ends the process.
      for (auto& thread : threads)
        thread.join();
      ASSERT_TRUE(results[0]) << results[0].error();
      ASSERT_TRUE(results[1]) << results[1].error();
      // Either thread may win. What must hold is that one created the rule and the other was given
      // that same rule.
      EXPECT_NE(results[0]->created, results[1]->created);
      EXPECT_EQ(results[0]->rule.id, results[1]->rule.id);
      EXPECT_EQ(count("mail_rules"), round + 1);
    }
  }
}

} // namespace
} // namespace kalvo::db
