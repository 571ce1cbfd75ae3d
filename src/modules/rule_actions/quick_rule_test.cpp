// Quick rules over the real "config.json" and rule store, with a recording backend in place of
// the servers.

#include "modules/rule_actions/quick_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "modules/rule_actions/rule_destinations.h"
#include "modules/rule_actions/rule_saving.h"
#include "modules/rule_actions/testing/recording_mail_backend.h"
#include "modules/rule_actions/testing/rule_config_fixture.h"

namespace kalvo::rule_actions {
namespace {

using testing::folder;
using testing::folder_action;
using testing::imap_account;
using ::testing::IsEmpty;
using testing::RecordingMailBackend;

// Each test gets two accounts written to the configuration and a backend that lists two folders of
// "imap-1" and records the calls it receives. Requests go through create, and the outcome is then
// read from the returned result, the rule store and the saved file, because a quick rule must end
// up the same in all three.
class QuickRule : public ::testing::Test, protected testing::RuleConfigFixture {
protected:
  // "imap-off" is saved as disabled, so that a known but unusable account can be told from an
  // unknown one. The folder list set here is the reference for a destination's name and path.
  QuickRule() {
    backend.set_imap_folders(
        "imap-1", {folder("imap-1", "INBOX", "INBOX"), folder("imap-1", "Projetos/2024", "2024")});
    save_config({imap_account("imap-1"), imap_account("imap-off", false)});
  }

  // The display name and full path sent here differ from those of the listed folder on purpose: a
  // rule that carries "Nome enviado" or "Outro/caminho" has copied the request instead of the
  // server's entry. Two calls with the default key count as the same request repeated, so a test
  // that wants a separate request passes its own key.
  records::CreateQuickRuleRequest request(std::string sender, std::string key = "chave-1") {
    return records::CreateQuickRuleRequest{
        .accountId = "imap-1",
        .sender = std::move(sender),
        .ruleName = "",
        .destination = {.accountId = "imap-1",
                        .provider = "imap",
                        .remoteId = "Projetos/2024",
                        .displayName = "Nome enviado",
                        .type = "custom",
                        .fullPath = "Outro/caminho"},
        .idempotencyKey = std::move(key),
    };
  }

  Result<records::QuickRuleResult> create(const records::CreateQuickRuleRequest& r) {
    // Ids are predictable: the counter is raised before use, so the first id ends in 100000000001
    // and the next in 100000000002. The large base keeps the last group at twelve digits, as a
    // UUID needs.
    return create_quick_rule(settings, backend, r, [this] {
      return "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++ids);
    });
  }

  RecordingMailBackend backend;
  // Atomic because two threads call create at once in one of the tests, and both draw ids from it.
  std::atomic<int> ids = 0;
};

TEST_F(QuickRule, MakesAMoveRuleForTheNormalisedSenderAndTheServersFolder) {
  // Saved again with one rule already present, so that the new rule has to take order 1 and the
  // second place in the list.
  save_config(
      {imap_account("imap-1"), imap_account("imap-off", false)},
      {testing::rule_of("antiga", "imap-1", {folder_action("x", "moveToFolder", "INBOX")})});
  auto made = create(request(" <John@Example.COM> "));
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(made->message, "Regra criada para john@example.com e movendo para 2024.");

  const records::MailRule& rule = made->rule;
  // The rule draws the first generated id and its action the second, so swapping the two draws in
  // the code under test would break both expectations.
  EXPECT_EQ(rule.id, "00000000-0000-4000-8000-100000000001");
  EXPECT_EQ(rule.accountId, "imap-1");
  EXPECT_EQ(rule.name, "Mover e-mails de john@example.com");
  EXPECT_TRUE(rule.enabled);
  EXPECT_EQ(rule.order, 1); // one rule before it
  EXPECT_EQ(rule.matchMode, "all");
  ASSERT_EQ(rule.conditions.size(), 1u);
  EXPECT_EQ(rule.conditions[0], (records::RuleCondition{"from", "contains", "john@example.com"}));
  EXPECT_THAT(rule.exceptions, IsEmpty());
  ASSERT_EQ(rule.actions.size(), 1u);
  records::RuleAction expected;
  expected.id = "00000000-0000-4000-8000-100000000002";
  expected.order = 0;
  expected.actionType = "moveToFolder";
  // The request names the folder by its remote id, while name and path come from the backend's
  // listing. The type also ends as "imap", although the request said "custom".
  expected.targetFolderId = "Projetos/2024";
  expected.targetRemoteId = "Projetos/2024";
  expected.targetFolderName = "2024";
  expected.targetProvider = "imap";
  expected.targetFolderType = "imap";
  expected.targetFolderPath = "Projetos/2024";
  EXPECT_EQ(rule.actions[0], expected);
  EXPECT_EQ(rule.revision, 1u);

  // The store, the file and the returned configuration are compared as whole lists, so a rule
  // written to only one of them, or changed on the way, is noticed.
  EXPECT_EQ(stored_rules(), made->config.rules);
  EXPECT_EQ(file_rules(), made->config.rules);
  ASSERT_EQ(made->config.rules.size(), 2u);
  EXPECT_EQ(made->config.rules[1], rule);
}

TEST_F(QuickRule, RefusesWhatIsNoAccountOrNoSenderBeforeAnyServerContact) {
  struct Case {
    std::string name;
    std::string account;
    std::string sender;
    std::string error; // empty: accepted, with this condition value
    // Has a default so that the rows expecting an error can leave it out.
    std::string value = {};
  };
  // The disabled account comes with an empty sender, which would be an error of its own; getting
  // the account's text shows that the account is checked first.
  const std::vector<Case> cases = {
      {"spaces, brackets and capitals", "imap-1", " <John@Example.COM> ", "", "john@example.com"},
      {"full Unicode lower case", "imap-1", "ÉLODIE@exemplo.com.br", "", "élodie@exemplo.com.br"},
      {"no at sign", "imap-1", "john.example.com", kQuickRuleInvalidSenderText},
      {"spaces only", "imap-1", " \t ", kQuickRuleInvalidSenderText},
      {"angle brackets only", "imap-1", "<>", kQuickRuleInvalidSenderText},
      {"empty", "imap-1", "", kQuickRuleInvalidSenderText},
      {"only an at sign", "imap-1", "@", kQuickRuleInvalidSenderText},
      {"a disabled account, before the sender", "imap-off", "", kQuickRuleAccountDisabledText},
      {"an unknown account", "nenhuma", "ana@example.com", kQuickRuleAccountMissingText},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the calls of the previous case, so that the check for no calls below speaks of this
    // request alone.
    backend.clear();
    // A fresh key for each case, chave-1 to chave-9, keeps a case from being answered as a repeat
    // of an earlier one.
    auto r = request(c.sender, "chave-" + std::to_string(++n));
    // Only the request's account changes; the destination still names "imap-1". For "imap-off" and
    // "nenhuma" the two therefore disagree, and the expected texts show that the account's own
    // state is reported before that mismatch.
    r.accountId = c.account;
    auto made = create(r);
    if (c.error.empty()) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(made->rule.conditions[0].value, c.value);
      EXPECT_EQ(made->rule.name, "Mover e-mails de " + c.value);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), c.error);
      EXPECT_THAT(backend.calls(), IsEmpty());
    }
  }
  // Two of the nine cases are accepted, and each leaves one rule; the refused ones leave none.
  EXPECT_EQ(stored_rules().size(), 2u);
}

TEST_F(QuickRule, KeepsTheGivenNameTrimmedAndPassesOnTheStoresAndTheChecksTexts) {
  auto named = request("ana@example.com");
  named.ruleName = "  Projetos da Ana ";
  auto made = create(named);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->rule.name, "Projetos da Ana");

  auto blank_name = request("bia@example.com", "chave-2");
  // A name of spaces counts as no name, so the default built from the sender is used.
  blank_name.ruleName = "   ";
  made = create(blank_name);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->rule.name, "Mover e-mails de bia@example.com");

  auto blank_key = request("caio@example.com", "   ");
  made = create(blank_key);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "A chave de idempotência da criação da regra está vazia.");

  auto foreign = request("caio@example.com", "chave-3");
  // The request is for "imap-1" but its folder belongs to "imap-off"; this is refused from the
  // request alone, without asking the backend.
  foreign.destination.accountId = "imap-off";
  backend.clear();
  made = create(foreign);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kDestinationOfOtherAccountText);
  EXPECT_THAT(backend.calls(), IsEmpty());
  EXPECT_EQ(stored_rules().size(), 2u);
}

TEST_F(QuickRule, ARepeatedOrEquivalentRequestGivesTheExistingRule) {
  auto first = create(request("ana@example.com"));
  ASSERT_TRUE(first) << first.error();
  // Taken after the first creation, so that the later comparison proves that neither of the next
  // two requests rewrote the file.
  const std::string bytes = config_bytes();

  // The same key with the same content: the first rule comes back unchanged, with created false
  // and a message of its own.
  auto again = create(request("ana@example.com"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->message, "Esta regra já existe");
  EXPECT_EQ(again->rule, first->rule);

  // A new key, the same thing asked in other words.
  auto equivalent = create(request("<ANA@example.com>", "chave-2"));
  ASSERT_TRUE(equivalent) << equivalent.error();
  EXPECT_FALSE(equivalent->created);
  EXPECT_EQ(equivalent->rule.id, first->rule.id);
  EXPECT_EQ(config_bytes(), bytes);
  EXPECT_EQ(stored_rules().size(), 1u);
}

TEST_F(QuickRule, AnExistingRuleOfTheWorkbenchIsFoundUnlessItOnlyCopies) {
  // Differs from the rule a request would make in several ways: spaces around the folder id, an
  // extra subject condition, "is" instead of "contains", brackets and capitals in the sender, and
  // being disabled. It must still be taken as the existing rule.
  auto moving =
      testing::rule_of("mover", "imap-1", {folder_action("m", "moveToFolder", " Projetos/2024 ")});
  moving.conditions = {{"subject", "contains", "x"}, {"from", "is", " <Dora@Example.com>"}};
  moving.enabled = false;
  auto copying =
      testing::rule_of("copiar", "imap-1", {folder_action("c", "copyToFolder", "Projetos/2024")});
  // Same sender form and same folder as the later request, but it copies instead of moving, so it
  // must not stand in for a move rule.
  copying.conditions = {{"from", "contains", "eva@example.com"}};
  ASSERT_TRUE(save_mail_rules(settings, backend, {moving, copying}));

  auto found = create(request("dora@example.com"));
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->created);
  EXPECT_EQ(found->rule.id, "mover");

  auto made = create(request("eva@example.com", "chave-2"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(stored_rules().size(), 3u);
}

TEST_F(QuickRule, TwoRequestsAtOnceMakeOneRule) {
  // Filled with failures beforehand, so a thread that never stored its result makes the test fail.
  std::vector<Result<records::QuickRuleResult>> results(2, fail("não executou"));
  {
    // The inner block ends the life of the threads: a jthread joins when destroyed, so both
    // results are complete before they are read below. Each thread writes to its own element, and
    // the vector is not resized meanwhile.
    std::vector<std::jthread> threads;
    for (auto& result : results)
      threads.emplace_back([&] { result = create(request("ana@example.com")); });
  }
  int created = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    created += result->created ? 1 : 0;
  }
  // Either thread may win, so the test counts the creations instead of expecting the first to be
  // the creator; the loser must be given the winner's rule.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(results[0]->rule.id, results[1]->rule.id);
  EXPECT_EQ(stored_rules().size(), 1u);
  EXPECT_EQ(file_rules().size(), 1u);
}

TEST_F(QuickRule, AFailedFileSaveTakesTheRuleAndItsKeysOutAgain) {
  const std::string bytes = config_bytes();
  // Makes the save fail just before the new file would take the place of the old one, at a point
  // where the rule and its keys must be taken back out of the store.
  settings.before_rename = [](const std::filesystem::path&) -> Result<void> {
    return fail(ErrorKind::storage, "disco cheio");
  };
  auto made = create(request("ana@example.com"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            "A criação da regra foi revertida porque a configuração não pôde ser salva: disco "
            "cheio");
  EXPECT_THAT(stored_rules(), IsEmpty());
  // Both key tables must be empty again, or the retry below, which uses the same key, could be
  // answered with a rule that no longer exists.
  EXPECT_EQ(row_count("rule_creation_idempotency"), 0);
  EXPECT_EQ(row_count("rule_creation_equivalence"), 0);
  EXPECT_EQ(config_bytes(), bytes);

  // Nothing of the rolled-back attempt stands in the way of the retry.
  settings.before_rename = {};
  auto retried = create(request("ana@example.com"));
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_TRUE(retried->created);
}

} // namespace
} // namespace kalvo::rule_actions
