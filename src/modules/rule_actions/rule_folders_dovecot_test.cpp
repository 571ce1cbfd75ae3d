// Folder listings and destination checks against a real Dovecot: nested folders under its "/"
// delimiter, the listing's order, the account's folders made in the app beside the server's, and
// a server that is no longer there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/db/rule_store.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rule_actions/rule_saving.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/files.h"

namespace kalvo::rule_actions {
namespace {

using test_support::Dovecot;
using test_support::shared_dovecot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kMail = "From: Ana <ana@example.com>\r\nSubject: Oi\r\n\r\nOlá.\r\n";
// Folders made in the app: one whose mailbox the server does not have yet, one whose it has.
constexpr const char* kReports = "custom:acc:relatorios-2024:5f3a9c1e";
constexpr const char* kProjects = "custom:acc:projetos:9d8e7f60";

// One move rule with the same remote id in both target fields. The folder name is a placeholder
// for what a page might send; the save is expected to replace it with the name from the listing,
// so it must not turn up in a saved rule.
records::MailRule move_rule(std::string remote_id) {
  records::MailRule rule;
  rule.id = "r1";
  rule.accountId = "acc";
  rule.name = "Projetos";
  rule.conditions = {{"from", "contains", "ana@example.com"}};
  records::RuleAction move;
  move.id = "a1";
  move.actionType = "moveToFolder";
  move.targetFolderId = remote_id;
  move.targetRemoteId = remote_id;
  move.targetFolderName = "enviado pela página";
  rule.actions = {move};
  return rule;
}

// Each test gets its own user on the shared Dovecot, with three extra mailboxes and two app
// folders in the account. The members depend on their order: `backend` is built from the session
// of `f`, so `f` must be declared before it, which also makes it outlive the backend.
class RuleFoldersWithDovecot : public ::testing::Test {
protected:
  RuleFoldersWithDovecot() : user(shared_dovecot().add_user("segredo")) {
    account = f.save_account(shared_dovecot().port(), user.name, user.password);
    // Maildir++ keeps "Projetos/2024" in ".Projetos.2024".
    for (const char* box : {"alfa", "Projetos", "Projetos.2024"})
      shared_dovecot().deliver(user, kMail, box);
    // The folders are added to the local copy after save_account, so the stored configuration gets
    // them only through the update below, which replaces its accounts with this copy.
    account.folders.push_back({kReports, "Relatórios 2024", "custom", 0});
    account.folders.push_back({kProjects, "Projetos", "custom", 0});
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and do
    // not compile in a constructor.
    EXPECT_TRUE(settings::update_app_config(f.settings, [&](records::AppConfig& config) {
      config.accounts = {account};
      return Result<void>{};
    }));
  }

  std::string config_path() const { return settings::resolve_config_path(f.environment).string(); }

  sync::testing::WorkerFixture f;
  test_support::DovecotUser user;
  records::MailAccount account;
  SyncMailBackend backend{f.context().session};
};

TEST_F(RuleFoldersWithDovecot, ListsByPathIgnoringAsciiCaseAlsoForADisabledAccount) {
  // Disables only the stored account; the member `account` keeps its old value and is used below
  // just for its provider.
  ASSERT_TRUE(settings::update_app_config(f.settings, [](records::AppConfig& config) {
    config.accounts[0].enabled = false;
    return Result<void>{};
  }));
  auto folders = list_rule_folders(f.settings, backend, "acc");
  ASSERT_TRUE(folders) << folders.error();
  std::vector<std::string> paths;
  for (const auto& option : *folders)
    paths.push_back(option.path);
  // ElementsAre fixes the order, and the indexes used below rely on it. "alfa" before "Arquivo"
  // shows that case is ignored, since by byte value the capital "A" would come first.
  EXPECT_THAT(paths, ElementsAre("alfa", "Arquivo", "Drafts", "INBOX", "Junk", "Projetos",
                                 "Projetos/2024", "Relatórios 2024", "Sent", "Trash"));
  // The server's \Archive is the account's own archive, where a rule's move caches its mail.
  EXPECT_EQ((*folders)[1], (records::RuleFolderOption{"acc", "archive", "archive", "Arquivo",
                                                      "Arquivo", account.provider, "archive"}));
  const auto& nested = (*folders)[6];
  // The name is the last part of the path, while the remote id keeps the whole path with the
  // server's "/".
  EXPECT_EQ(nested.name, "2024");
  EXPECT_EQ(nested.remoteId, "Projetos/2024");
  EXPECT_EQ(nested.accountId, "acc");
  // The server has the mailbox of the app's "Projetos": the app's folder stands in its entry.
  EXPECT_EQ((*folders)[5].remoteId, kProjects);
  EXPECT_EQ((*folders)[5].kind, "custom");
  // The app's "Relatórios 2024" is offered by its id, so that a rule's move creates its mailbox.
  EXPECT_EQ((*folders)[7],
            (records::RuleFolderOption{"acc", kReports, kReports, "Relatórios 2024",
                                       "Relatórios 2024", account.provider, "custom"}));

  auto missing = list_rule_folders(f.settings, backend, "nenhuma");
  // An unknown account is an error of its own and not an empty list, so a caller can tell it from
  // an account without folders.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kFoldersAccountNotFoundText);
}

TEST_F(RuleFoldersWithDovecot, ASaveVerifiesANestedFolder) {
  auto saved = save_mail_rules(f.settings, backend, {move_rule("Projetos/2024")});
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->rules.size(), 1u);
  const records::RuleAction& move = saved->rules[0].actions[0];
  EXPECT_EQ(move.targetFolderId, "Projetos/2024");
  // The name the rule came with is gone: name and path are now those of the listed folder, "2024"
  // and "Projetos/2024".
  EXPECT_EQ(move.targetFolderName, "2024");
  EXPECT_EQ(move.targetFolderPath, "Projetos/2024");
  EXPECT_EQ(move.targetFolderType, "imap");
  EXPECT_EQ(move.targetProvider, account.provider);

  // The server's names are case-sensitive.
  auto refused = save_mail_rules(f.settings, backend, {move_rule("projetos/2024")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kImapFolderNotListedText);
}

// Both folders are saved under their app id and with type "custom", even when the server lists a
// mailbox of that name. A folder known only to the server gets type "imap" instead, as the nested
// one above does.
TEST_F(RuleFoldersWithDovecot, ASaveTakesAFolderMadeInTheAppWhetherOrNotItsMailboxExists) {
  struct Case {
    std::string name;
    std::string remote_id;
    std::string folder_name;
  };
  const std::vector<Case> cases = {
      {"not on the server yet", kReports, "Relatórios 2024"},
      {"already on the server", kProjects, "Projetos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_mail_rules(f.settings, backend, {move_rule(c.remote_id)});
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->rules.size(), 1u);
    const records::RuleAction& move = saved->rules[0].actions[0];
    EXPECT_EQ(move.targetRemoteId, c.remote_id);
    EXPECT_EQ(move.targetFolderId, c.remote_id);
    EXPECT_EQ(move.targetFolderName, c.folder_name);
    // Both app folders lie at the top level, so path and name are the same.
    EXPECT_EQ(move.targetFolderPath, c.folder_name);
    EXPECT_EQ(move.targetFolderType, "custom");
    EXPECT_EQ(move.targetProvider, account.provider);
  }
}

TEST_F(RuleFoldersWithDovecot, AStoppedServerFailsTheSaveWithTheListingsTextAndStoresNothing) {
  records::MailAccount gone = account;
  {
    // The server lives only in this block. Its port is read while it runs, and once the block ends
    // nothing should answer there, which gives an account whose connection fails.
    Dovecot stopped;
    gone.imap.port = static_cast<std::uint16_t>(stopped.port());
  }
  ASSERT_TRUE(settings::update_app_config(f.settings, [&](records::AppConfig& config) {
    config.accounts = {gone};
    return Result<void>{};
  }));
  // Read after the account was swapped and before the save, so that a later difference could come
  // only from the save.
  const std::string bytes = test_support::read_file(config_path());

  // The expected text is taken from a direct listing, so the test does not depend on how the
  // connection error is worded.
  auto expected = backend.list_folders(gone);
  ASSERT_FALSE(expected);
  auto saved = save_mail_rules(f.settings, backend, {move_rule("INBOX")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), expected.error());
  auto stored = db::load_mail_rules(f.db());
  ASSERT_TRUE(stored) << stored.error();
  // The rules in the database and the bytes of the configuration file are both checked, so a
  // partly stored save would be noticed in either place.
  EXPECT_THAT(*stored, IsEmpty());
  EXPECT_EQ(test_support::read_file(config_path()), bytes);
}

} // namespace
} // namespace kalvo::rule_actions
