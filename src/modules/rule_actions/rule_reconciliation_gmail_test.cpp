// Reconciliation of a Google OAuth account through the real backend, against the fake Google:
// the label list carries the archive entry, so a rule that archives keeps its destination.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modules/gmail_api/testing/test_support.h"
#include "modules/rule_actions/rule_reconciliation.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/rule_actions/testing/rule_config_fixture.h"
#include "modules/settings/storage_services.h"
#include "tests/support/test_ca.h"

namespace kalvo::rule_actions {
namespace {

using gmail_api::testing::GmailFixture;
using test_support::json_answer;

TEST(ReconcileWithGmail, FindsTheArchiveAndMissesAVanishedLabel) {
  GmailFixture g;
  // The answer holds neither "archive" nor "Label_9". The first rule can therefore keep its
  // destination only through an entry that the listing adds to the server's labels, while the
  // second has nothing to match.
  g.google.on("GET", "/gmail/v1/users/me/labels",
              json_answer(200, R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                               R"({"id":"Label_7","name":"Contas","type":"user"}]})"));
  std::unique_ptr<settings::StorageServices> storage = settings::make_storage_services();
  // Built by hand because the Gmail fixture supplies only the credentials and the environment. The
  // storage is declared before this context, so it is destroyed after it.
  settings::Context settings{
      .credentials = g.credentials,
      .environment = g.environment,
      .builtin_google_client = {"built-in-id", "built-in-secret"},
      .storage = *storage,
      .before_rename = {},
  };
  net::TlsTrust trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  SyncMailBackend backend{sync::Context{.google = g.context(), .tls_trust = trust}};

  // A disabled account would be refused with kReconcileAccountDisabledText before any label was
  // listed.
  g.account.enabled = true;
  auto config = settings::load_app_config(settings);
  ASSERT_TRUE(config) << config.error();
  config->accounts = {g.account};
  // Both rules belong to one account and are reconciled in the same call, which shows that a
  // missing destination disables its own rule and leaves its neighbour enabled.
  config->rules = {
      testing::rule_of("arquiva", "acc", {testing::folder_action("a1", "moveToFolder", "archive")}),
      testing::rule_of("sumida", "acc", {testing::folder_action("a1", "moveToFolder", "Label_9")})};
  ASSERT_TRUE(settings::save_app_config(settings, *config));

  auto result = reconcile_rule_destinations(settings, backend, "acc");
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->config.rules.size(), 2u);
  const auto& archive = result->config.rules[0];
  EXPECT_EQ(archive.id, "arquiva");
  EXPECT_TRUE(archive.enabled);
  // The action was set up from its id alone, so this name and provider have to come from the
  // matched listing entry.
  EXPECT_EQ(archive.actions[0].targetFolderName, "Arquivo");
  EXPECT_EQ(archive.actions[0].targetProvider, "gmail");
  // "Label_9" is not among the labels, so the call still succeeds as a whole and reports the loss
  // only in this rule's state.
  const auto& vanished = result->config.rules[1];
  EXPECT_FALSE(vanished.enabled);
  EXPECT_EQ(vanished.lastError, kWaitingForDestinationText);
}

} // namespace
} // namespace kalvo::rule_actions
