// Bad input meets the real backend: each case is refused with its own text before any
// connection (the account has no stored secret and no server listens on its port, so a case that
// got further would fail with another text), and the refusal is recorded like any other error.

#include "modules/rule_actions/sync_mail_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "modules/db/message_store.h"
#include "modules/db/rule_history.h"
#include "modules/db/testing/test_support.h"
#include "modules/google/testing/test_support.h"
#include "modules/rule_actions/apply_rules.h"
#include "tests/support/test_ca.h"

namespace kalvo::rule_actions {
namespace {

using namespace std::chrono_literals;

// Members are initialised in the order they are declared, so the Google fixture and the trust must
// stay above the backend, whose context is built from them.
class BadInput : public db::testing::CacheTest {
protected:
  BadInput() {
    account.id = "acc";
    account.email = "ana@example.com";
    account.provider = "imap";
    account.imap = {"localhost", 1, "sslTls", "ana"};
    account.auth.method = "password";
  }

  google::testing::GoogleFixture google;
  net::TlsTrust trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  // The short limits keep a case that did reach the network from holding up the run.
  SyncMailBackend backend{
      sync::Context{.google = google.context(), .tls_trust = trust, .imap_limits = {{2s, 2s}}}};
  records::MailAccount account;
  RuleApplicationLocks locks;
};

TEST_F(BadInput, IsRefusedBeforeConnectingAndRecordedAsAnError) {
  struct Case {
    const char* name;
    std::string message_id;
    std::string folder;
    std::string raw_headers;
    records::RuleAction action;
    std::string error;
  };
  const auto make_action = [](std::string type) {
    records::RuleAction action;
    action.id = "x";
    action.actionType = std::move(type);
    return action;
  };
  // The target is valid, so a refused move has to come from the message id or its headers.
  auto move = make_action("moveToFolder");
  move.targetRemoteId = "archive";
  auto bangs = make_action("applyCategory");
  bangs.category = "!!!";
  const std::string no_message_id =
      "O Message-ID não está disponível para localizar a mensagem movida no IMAP.";
  // "acc:inbox:" ends where the UID should be. "acc:inbox:4" has one, but those messages are in
  // "archive", where the message is looked up by its Message-ID, and neither a value on a
  // continuation line nor an empty one counts as present. "!!!" leaves no character usable in an
  // IMAP keyword.
  const std::vector<Case> cases = {
      {"a message id without a UID", "acc:inbox:", "inbox", "", move,
       "Mensagem IMAP inválida para mover."},
      {"a folded Message-ID", "acc:inbox:4", "archive", "Message-ID:\r\n <a@b>\r\n",
       make_action("markAsRead"), no_message_id},
      {"an empty Message-ID", "acc:inbox:4", "archive", "Message-ID: \r\n", move, no_message_id},
      {"the category !!!", "acc:inbox:4", "inbox", "Message-ID: <a@b>\r\n", bangs,
       "A categoria não possui caracteres compatíveis com o IMAP."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    records::CachedMessage message = db::testing::sample_message(test.message_id);
    message.folder = test.folder;
    message.rawHeaders = test.raw_headers;
    ASSERT_TRUE(db::upsert_cached_message(db_path, message));
    records::MailRule rule;
    // One rule id per case, so the history query below finds that case's entry and not those of
    // earlier cases.
    rule.id = std::string("rule-") + test.name;
    rule.accountId = "acc";
    rule.name = "Ruim";
    // The condition has to match the sample message, otherwise the action would not run and there
    // would be no error to check.
    rule.conditions = {{"subject", "contains", "assunto"}};
    rule.actions = {test.action};

    auto applied = apply_rules_to_message(backend, locks, db_path, account, message, {rule}, false);
    ASSERT_FALSE(applied);
    // The caller gets the action's error with the rule's name in front.
    EXPECT_EQ(applied.error(), "Regra \"Ruim\": " + test.error);
    auto history = db::query_rule_history(db_path, std::nullopt, rule.id, 5);
    ASSERT_TRUE(history) << history.error();
    // Exactly one entry: the refusal is recorded once, without a second row for the same run.
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0].result, "error");
  }
}

} // namespace
} // namespace kalvo::rule_actions
