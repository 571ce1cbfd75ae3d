// Rule folders and destination checks of a Google OAuth account through the real backend,
// against the fake Google: the label list with its archive entry, and one label lookup per
// folder action of a save.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/gmail_api/testing/test_support.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rule_actions/rule_saving.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/rule_actions/testing/rule_config_fixture.h"
#include "modules/settings/storage_services.h"
#include "tests/support/test_ca.h"

namespace kalvo::rule_actions {
namespace {

using gmail_api::testing::GmailFixture;
using test_support::json_answer;
using ::testing::Contains;
using ::testing::IsEmpty;

// The archive is absent from this answer, so an archive entry in a listing can't have come from
// Google. Label_7 has a slash in its name, which lets a test see the whole name kept as the path.
constexpr const char* kLabels = R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                                R"({"id":"Label_7","name":"Contas/Casa","type":"user"},)"
                                R"({"id":"UNREAD","name":"UNREAD","type":"system"}]})";

class RuleFoldersWithGmail : public ::testing::Test {
protected:
  // The three routes are set before any request is made. The account then has to be saved in the
  // configuration, because list_rule_folders looks it up there by id and answers not_found
  // otherwise.
  RuleFoldersWithGmail() {
    g.google.on("GET", "/gmail/v1/users/me/labels", json_answer(200, kLabels));
    g.google.on("GET", "/gmail/v1/users/me/labels/Label_7",
                json_answer(200, R"({"id":"Label_7","name":"Contas/Casa","type":"user"})"));
    // Label_9 is missing from kLabels too; its 404 drives the failing save.
    g.google.on("GET", "/gmail/v1/users/me/labels/Label_9",
                json_answer(404, R"({"error":{"code":404,"message":"Not Found"}})"));
    g.account.enabled = true;
    auto config = settings::load_app_config(settings);
    EXPECT_TRUE(config) << config.error();
    // Only the accounts are replaced; the rest of the loaded configuration is saved back as it
    // was.
    config->accounts = {g.account};
    EXPECT_TRUE(settings::save_app_config(settings, *config));
  }

  // The accountId must equal the id of the fixture's account, since a destination in another
  // account is refused before any label lookup.
  records::MailRule label_rule(std::string label) {
    records::MailRule rule;
    rule.id = "r1";
    rule.accountId = "acc";
    rule.name = "Casa";
    rule.conditions = {{"from", "contains", "ana@example.com"}};
    rule.actions = {testing::folder_action("a1", "moveToFolder", std::move(label))};
    return rule;
  }

  // The label lookups the fake Google answered, by path.
  std::vector<std::string> label_lookups() const {
    std::vector<std::string> paths;
    // The slash at the end of the prefix leaves out the request for the whole list, whose path
    // stops at "labels", so only lookups of a single label are counted.
    for (const auto& request : g.google.requests())
      if (request.path.starts_with("/gmail/v1/users/me/labels/"))
        paths.push_back(request.path);
    return paths;
  }

  // Members are initialised in the order declared: settings and backend below are built from g,
  // storage and trust, so those must stay above them.
  GmailFixture g;
  // The real rule store under the fixture's data folder.
  std::unique_ptr<settings::StorageServices> storage = settings::make_storage_services();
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
};

TEST_F(RuleFoldersWithGmail, ListsTheLabelsWithTheArchiveEntry) {
  auto folders = list_rule_folders(settings, backend, "acc");
  ASSERT_TRUE(folders) << folders.error();
  // The fields are, in order: account id, folder id, remote id, name, path, provider and kind.
  EXPECT_THAT(*folders, Contains(records::RuleFolderOption{"acc", "archive", "archive", "Arquivo",
                                                           "Arquivo", "gmail", "archive"}));
  EXPECT_THAT(*folders,
              Contains(::testing::Field(&records::RuleFolderOption::remoteId, "Label_7")));
  EXPECT_THAT(*folders, ::testing::Not(Contains(
                            ::testing::Field(&records::RuleFolderOption::remoteId, "UNREAD"))));
}

TEST_F(RuleFoldersWithGmail, ASaveLooksUpEachLabelAndTakesGmailsName) {
  auto saved = save_mail_rules(settings, backend, {label_rule("Label_7")});
  ASSERT_TRUE(saved) << saved.error();
  // Comparing the whole vector also proves that the label was looked up once, not repeated during
  // the save.
  EXPECT_EQ(label_lookups(), std::vector<std::string>{"/gmail/v1/users/me/labels/Label_7"});
  const records::RuleAction& move = saved->rules[0].actions[0];
  EXPECT_EQ(move.targetRemoteId, "Label_7");
  // write_destination_to_action puts the remote id in both id fields, so the two must agree after
  // a save.
  EXPECT_EQ(move.targetFolderId, "Label_7");
  EXPECT_EQ(move.targetProvider, "gmail");
  // Google's type "user" arrives here as the kind "custom".
  EXPECT_EQ(move.targetFolderType, "custom");
  EXPECT_EQ(move.targetFolderPath, "Contas/Casa");

  // The archive needs no request.
  auto archived = save_mail_rules(settings, backend, {label_rule("archive")});
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_EQ(archived->rules[0].actions[0].targetFolderName, "Arquivo");
  // The fake Google keeps the requests of both saves, so the 1 is the lookup of Label_7 from the
  // first.
  EXPECT_EQ(label_lookups().size(), 1u);
}

TEST_F(RuleFoldersWithGmail, AFailedLabelLookupFailsTheSaveWithGmailsText) {
  // The same lookup made directly gives the error to compare with, so the test doesn't have to
  // spell out its text.
  auto expected = backend.verify_gmail_label(g.account, "Label_9");
  ASSERT_FALSE(expected);
  auto saved = save_mail_rules(settings, backend, {label_rule("Label_9")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), expected.error());
  // Reading the rules straight from the database shows that the refused save stored nothing, not
  // merely that it returned an error.
  auto stored = db::load_mail_rules(g.database());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_THAT(*stored, IsEmpty());
}

} // namespace
} // namespace kalvo::rule_actions
