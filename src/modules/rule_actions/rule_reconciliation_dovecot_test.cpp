// Reconciliation against a real Dovecot whose destination folder is renamed, deleted and created
// again between calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "modules/rule_actions/rule_reconciliation.h"
#include "modules/rule_actions/rule_saving.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/files.h"

namespace kalvo::rule_actions {
namespace {

using test_support::shared_dovecot;
using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;

// The smallest message that will do: its delivery is what matters, since delivering into a named
// folder is how these tests bring that folder into being.
constexpr const char* kMail = "From: Ana <ana@example.com>\r\nSubject: Oi\r\n\r\nOlá.\r\n";

// Member order matters here: the backend is built from the session in the fixture's context, so
// that fixture has to be declared, and thus constructed, before it. The constructor body runs
// after all three members exist.
class ReconcileWithDovecot : public ::testing::Test {
protected:
  ReconcileWithDovecot() : user(shared_dovecot().add_user("segredo")) {
    f.save_account(shared_dovecot().port(), user.name, user.password);
    shared_dovecot().deliver(user, kMail, "Projetos");
  }

  std::string config_bytes() const {
    return test_support::read_file(settings::resolve_config_path(f.environment));
  }

  // Returns a reference into the result, which therefore has to outlive it. The size expectation
  // does not stop the test, but on an empty list at(0) throws instead of reading past the end.
  const records::MailRule& only_rule(const records::RuleDestinationsResult& result) {
    EXPECT_EQ(result.config.rules.size(), 1u);
    return result.config.rules.at(0);
  }

  sync::testing::WorkerFixture f;
  test_support::DovecotUser user;
  SyncMailBackend backend{f.context().session};
};

TEST_F(ReconcileWithDovecot, ARuleWaitsWhileItsFolderIsGoneAndComesBackWithIt) {
  records::MailRule rule;
  rule.id = "r1";
  rule.accountId = "acc";
  rule.name = "Projetos";
  rule.conditions = {{"from", "contains", "ana@example.com"}};
  records::RuleAction move;
  move.id = "a1";
  move.actionType = "moveToFolder";
  move.targetFolderId = "Projetos";
  move.targetRemoteId = "Projetos";
  rule.actions = {move};
  auto saved = save_mail_rules(f.settings, backend, {rule});
  ASSERT_TRUE(saved) << saved.error();

  auto first = reconcile_rule_destinations(f.settings, backend, "acc");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(only_rule(*first).enabled);
  EXPECT_EQ(only_rule(*first).actions[0].targetFolderName, "Projetos");

  // A renamed folder comes back from the server under a new remote id, so the rule does not follow
  // it to "Renomeada": its "Projetos" matches no entry and it is made to wait.
  shared_dovecot().rename_folder(user, "Projetos", "Renomeada");
  auto renamed = reconcile_rule_destinations(f.settings, backend, "acc");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_THAT(renamed->folders, Contains(Field(&records::RuleFolderOption::remoteId, "Renomeada")));
  EXPECT_THAT(renamed->folders,
              Not(Contains(Field(&records::RuleFolderOption::remoteId, "Projetos"))));
  EXPECT_FALSE(only_rule(*renamed).enabled);
  EXPECT_EQ(only_rule(*renamed).lastError, kWaitingForDestinationText);

  // Taken once the rule already waits. Deleting the folder under its new name leaves "Projetos"
  // just as missing, so the normalised rules equal the loaded ones and the file must stay the same
  // byte for byte.
  const std::string bytes = config_bytes();
  shared_dovecot().delete_folder(user, "Renomeada");
  auto deleted = reconcile_rule_destinations(f.settings, backend, "acc");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(only_rule(*deleted).enabled);
  EXPECT_EQ(config_bytes(), bytes);

  // The delivery creates "Projetos" again. The waiting rule still names it, and its lastError is
  // the waiting text, so this call enables it and removes that text.
  shared_dovecot().deliver(user, kMail, "Projetos");
  auto recreated = reconcile_rule_destinations(f.settings, backend, "acc");
  ASSERT_TRUE(recreated) << recreated.error();
  EXPECT_TRUE(only_rule(*recreated).enabled);
  EXPECT_FALSE(only_rule(*recreated).lastError);
  EXPECT_EQ(only_rule(*recreated).actions[0].targetRemoteId, "Projetos");
}

} // namespace
} // namespace kalvo::rule_actions
