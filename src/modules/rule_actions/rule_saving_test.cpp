// The destination check and the workbench's save, over the real "config.json" and rule store,
// with a recording backend in place of the servers: its call log shows which checks reached a
// server.

#include "modules/rule_actions/rule_saving.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "modules/rule_actions/forwarding_mail_backend.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rule_actions/testing/recording_mail_backend.h"
#include "modules/rule_actions/testing/rule_config_fixture.h"

namespace kalvo::rule_actions {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::folder;
using testing::folder_action;
using testing::gmail_account;
using testing::imap_account;
using ::testing::IsEmpty;
using testing::RecordingMailBackend;
using testing::rule_of;

// Only the account, provider and remote id vary. The other three fields carry fixed texts that no
// scripted folder or label uses, so a verified destination equal to the expected one proves that
// the sent name, type and path were replaced and not passed through.
records::RuleDestination destination(std::string account_id, std::string provider,
                                     std::string remote_id) {
  return records::RuleDestination{.accountId = std::move(account_id),
                                  .provider = std::move(provider),
                                  .remoteId = std::move(remote_id),
                                  .displayName = "Nome enviado",
                                  .type = "tipo enviado",
                                  .fullPath = "Caminho/enviado"};
}

// An account with a folder made in the app, "Relatórios 2024", whose mailbox no server lists.
records::MailAccount with_reports_folder(records::MailAccount account) {
  // The id is built from the account's own id: for "imap-1" it becomes
  // "custom:imap-1:relatorios-2024:5f3a9c1e", the remote id the cases below send. The same helper
  // on "gmail-1" gives a folder that a Gmail rule must not be able to use.
  account.folders.push_back(
      {"custom:" + account.id + ":relatorios-2024:5f3a9c1e", "Relatórios 2024", "custom", 0});
  // The name is two spaces, so this folder exists in the account but has nothing to show. The case
  // that sends its id expects it to be looked up on the server like an ordinary folder, and
  // refused there.
  account.folders.push_back({"custom:" + account.id + ":pasta:0b1c2d3e", "  ", "custom", 0});
  return account;
}

// The listings the servers of the tests give: a nested IMAP folder and, wrongly, a folder of
// another account; one Gmail label.
void script_servers(RecordingMailBackend& backend) {
  // The remote id "Projetos/2024" and the name "2024" differ on purpose: a check that put one in
  // the other's field would be caught, which INBOX, where both are the same, could not show.
  auto nested = folder("imap-1", "Projetos/2024", "2024");
  // The listing of "imap-1" includes "Alheia", owned by "outra", so that a destination can match
  // by remote id and still be refused for its account. Without it that second refusal would never
  // be reached.
  backend.set_imap_folders(
      "imap-1", {folder("imap-1", "INBOX", "INBOX"), nested, folder("outra", "Alheia", "Alheia")});
  backend.set_gmail_labels("gmail-1", {folder("gmail-1", "Label_7", "Contas", "gmail", "custom")});
}

// Runs validate_rule_destination on its own, without a save. The expected call list shows how far
// each case got: an empty list means the destination was decided before any server was asked,
// whether refused or accepted.
TEST(ValidateRuleDestination, ChecksAccountAndRemoteIdFirstThenTrustsOnlyTheServer) {
  // The cases fill these members by position, so their order matters. The last two have defaults:
  // a refusal can leave out the verified destination, while the failed lookup has to write an
  // empty one to reach the flag after it.
  struct Case {
    std::string name;
    records::MailAccount account;
    records::RuleDestination sent;
    std::string error; // empty for success
    std::vector<std::string> calls;
    records::RuleDestination verified = {};
    bool label_lookup_fails = false;
  };
  // The expected destination reads account, provider, remote id, display name, type, full path.
  // For "  Projetos/2024 " the spaces go first, the trimmed id matches the listing, and the result
  // is "Projetos/2024" with name "2024" and type "imap". A Gmail label has its remote id as the
  // path, and a folder made in the app has its display name there.
  const std::vector<Case> cases = {
      {"another account's destination",
       imap_account("imap-1"),
       destination("outra", "imap", "INBOX"),
       kDestinationOfOtherAccountText,
       {}},
      {"a remote id of spaces",
       imap_account("imap-1"),
       destination("imap-1", "imap", " \t "),
       kBlankDestinationText,
       {}},
      {"an exact IMAP match, trimmed first",
       imap_account("imap-1"),
       destination("imap-1", "imap", "  Projetos/2024 "),
       "",
       {"list_imap_folders"},
       {"imap-1", "imap", "Projetos/2024", "2024", "imap", "Projetos/2024"}},
      {"IMAP names compared byte for byte",
       imap_account("imap-1"),
       destination("imap-1", "imap", "inbox"),
       kImapFolderNotListedText,
       {"list_imap_folders"}},
      {"a listed option of another account",
       imap_account("imap-1"),
       destination("imap-1", "imap", "Alheia"),
       kValidatedFolderMismatchText,
       {"list_imap_folders"}},
      {"an IMAP provider on a Google account",
       gmail_account("gmail-1"),
       destination("gmail-1", "imap", "Label_7"),
       kNotGmailDestinationText,
       {}},
      {"a Gmail label",
       gmail_account("gmail-1"),
       destination("gmail-1", "gmail", "Label_7"),
       "",
       {"verify_gmail_label"},
       {"gmail-1", "gmail", "Label_7", "Contas", "custom", "Label_7"}},
      {"an IMAP account's folder made in the app, proved without the server",
       with_reports_folder(imap_account("imap-1")),
       destination("imap-1", "imap", " custom:imap-1:relatorios-2024:5f3a9c1e "),
       "",
       {},
       {"imap-1", "imap", "custom:imap-1:relatorios-2024:5f3a9c1e", "Relatórios 2024", "custom",
        "Relatórios 2024"}},
      {"another account's folder made in the app",
       with_reports_folder(imap_account("imap-1")),
       destination("imap-1", "imap", "custom:outra:relatorios-2024:5f3a9c1e"),
       kImapFolderNotListedText,
       {"list_imap_folders"}},
      {"a folder made in the app without a name",
       with_reports_folder(imap_account("imap-1")),
       destination("imap-1", "imap", "custom:imap-1:pasta:0b1c2d3e"),
       kImapFolderNotListedText,
       {"list_imap_folders"}},
      {"a Google account's folder made in the app is no label",
       with_reports_folder(gmail_account("gmail-1")),
       destination("gmail-1", "gmail", "custom:gmail-1:relatorios-2024:5f3a9c1e"),
       "Selecione novamente a pasta de destino.", // the recording backend's unknown label
       {"verify_gmail_label"}},
      {"a failed label lookup",
       gmail_account("gmail-1"),
       destination("gmail-1", "gmail", "Label_7"),
       "Falha do Gmail: 500",
       {"verify_gmail_label"},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each case keeps its log to that case's calls, and a failure queued for one
    // cannot reach another.
    RecordingMailBackend backend;
    script_servers(backend);
    if (c.label_lookup_fails)
      backend.fail_next("verify_gmail_label", fail("Falha do Gmail: 500"));
    auto verified = validate_rule_destination(backend, c.account, c.sent);
    // Compared before the result and without stopping, so a wrong result is still reported
    // together with the calls that led to it.
    EXPECT_EQ(backend.operations(), c.calls);
    if (c.error.empty()) {
      // The assertion has to come before the value is read, as a failed result holds none. It ends
      // the whole test, so the cases after a broken one do not run.
      ASSERT_TRUE(verified) << verified.error();
      EXPECT_EQ(*verified, c.verified);
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), c.error);
    }
  }
}

// A MailBackend that hands every call to a recording one, and runs `during_listing` inside each
// IMAP listing, while the save is in the middle of its server checks.
class ListingHookBackend final : public testing::ForwardingMailBackend {
public:
  using ForwardingMailBackend::ForwardingMailBackend;
  // May stay empty: list_folders tests it first, because calling an empty std::function throws.
  std::function<void()> during_listing;

  // The hook runs on the thread of the save and before the call is forwarded, so whatever it does
  // is finished before the save sees the listing.
  Result<records::FolderListing> list_folders(const records::MailAccount& a) override {
    if (during_listing)
      during_listing();
    return ForwardingMailBackend::list_folders(a);
  }
};

// Every test gets a new fixture with three accounts: a connected IMAP one, an IMAP one that is not
// enabled and a Google one. The context, and the readers of the store and of the file, come from
// RuleConfigFixture, so a test can compare the returned rules with both stored copies.
class SaveMailRules : public ::testing::Test, protected testing::RuleConfigFixture {
protected:
  SaveMailRules() {
    script_servers(backend);
    save_config(
        {imap_account("imap-1"), imap_account("imap-off", false), gmail_account("gmail-1")});
  }

  Result<records::AppConfig> save(std::vector<records::MailRule> rules) {
    return save_mail_rules(settings, backend, std::move(rules));
  }

  // One log for all saves of a test. A test that saves more than once calls clear() in between
  // when it wants the calls of the last save alone; the scripted folders outlive clear().
  RecordingMailBackend backend;
};

TEST_F(SaveMailRules, AnEmptyListStoresNoRules) {
  // Puts a rule in place first, so that the empty list has something to remove; on a new store the
  // checks below would hold even if the save did nothing.
  ASSERT_TRUE(save({rule_of("r1", "imap-1", {folder_action("a1", "moveToFolder", "INBOX")})}));
  backend.clear();

  auto saved = save({});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_THAT(saved->rules, IsEmpty());
  EXPECT_THAT(stored_rules(), IsEmpty());
  EXPECT_THAT(file_rules(), IsEmpty());
  // With no rules the checking loop has nothing to visit, so no server is asked.
  EXPECT_THAT(backend.calls(), IsEmpty());
}

TEST_F(SaveMailRules, OnlyEnabledRulesHaveTheirAccountAndDestinationsChecked) {
  // No scripted listing has a folder "X", so the second save can succeed only if the destination
  // of a disabled rule is not checked at all.
  auto on_disabled_account = rule_of("r1", "imap-off", {folder_action("a1", "moveToFolder", "X")});
  auto refused = save({on_disabled_account});
  ASSERT_FALSE(refused);
  // The account is refused before its actions are looked at, which is why the message is about the
  // connection and not about the missing folder "X".
  EXPECT_EQ(refused.error(), "A conta da regra \"Regra r1\" não está conectada.");

  on_disabled_account.enabled = false;
  auto saved = save({on_disabled_account});
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->rules.size(), 1u);
  // The folder action of a disabled rule keeps the target fields normalisation left it.
  EXPECT_EQ(saved->rules[0].actions[0].targetRemoteId, "X");
  // A proved destination would have had its name written here; an empty one shows that nothing
  // from a server reached the action.
  EXPECT_EQ(saved->rules[0].actions[0].targetFolderName, std::nullopt);
  // Covers both saves, since the log was not cleared: the refused one stopped at the account and
  // the accepted one skipped the check.
  EXPECT_THAT(backend.calls(), IsEmpty());
  EXPECT_EQ(stored_rules(), saved->rules);
}

TEST_F(SaveMailRules, WritesTheServersDestinationIntoEveryFolderAction) {
  // The right remote id with an outdated name, path and type: all three must be overwritten from
  // the listing, as only the remote id is used to find the folder.
  auto imap_action = folder_action("a1", "copyToFolder", "Projetos/2024");
  imap_action.targetFolderName = "Nome antigo";
  imap_action.targetFolderPath = "Caminho antigo";
  imap_action.targetFolderType = "custom";
  // A Google action without a provider is taken as a Gmail label.
  auto gmail_action = folder_action("a2", "moveToFolder", "Label_7");
  // An action without a folder between checked ones: verify_rule_destinations passes over it, and
  // it must come back equal to what was sent, order included.
  records::RuleAction mark_read;
  mark_read.id = "a3";
  mark_read.order = 1;
  mark_read.actionType = "markRead";

  auto saved = save({rule_of("r1", "imap-1", {imap_action, mark_read}),
                     rule_of("r2", "gmail-1", {gmail_action})});
  ASSERT_TRUE(saved) << saved.error();
  // The calls follow the order of the rules, one for each account here. The log also shows that
  // the label lookup got the action's own remote id.
  EXPECT_THAT(backend.calls(),
              ElementsAre(testing::BackendCall{"list_imap_folders", {"imap-1"}},
                          testing::BackendCall{"verify_gmail_label", {"gmail-1", "Label_7"}}));

  ASSERT_EQ(saved->rules.size(), 2u);
  const records::RuleAction& imap = saved->rules[0].actions[0];
  EXPECT_EQ(imap.targetFolderId, "Projetos/2024");
  EXPECT_EQ(imap.targetRemoteId, "Projetos/2024");
  EXPECT_EQ(imap.targetFolderName, "2024");
  EXPECT_EQ(imap.targetProvider, "imap");
  EXPECT_EQ(imap.targetFolderType, "imap");
  EXPECT_EQ(imap.targetFolderPath, "Projetos/2024");
  EXPECT_EQ(saved->rules[0].actions[1], mark_read);
  const records::RuleAction& gmail = saved->rules[1].actions[0];
  EXPECT_EQ(gmail.targetFolderId, "Label_7");
  EXPECT_EQ(gmail.targetFolderName, "Contas");
  EXPECT_EQ(gmail.targetProvider, "gmail");
  EXPECT_EQ(gmail.targetFolderType, "custom");

  // The returned, stored and file rules must agree, because the save copies the list the store
  // gave back, not the one it was sent.
  EXPECT_EQ(stored_rules(), saved->rules);
  EXPECT_EQ(file_rules(), saved->rules);
}

TEST_F(SaveMailRules, ListsEachAccountsFoldersOncePerSave) {
  // Replaces the fixture's accounts with two connected IMAP ones, so that actions of both can
  // alternate and a listing kept for the wrong account would show.
  save_config({imap_account("imap-1"), imap_account("imap-2"), gmail_account("gmail-1")});
  backend.set_imap_folders("imap-2", {folder("imap-2", "Arquivo", "Arquivo")});
  // The accounts alternate from rule to rule: imap-1, imap-2, imap-1, imap-2. Remembering just the
  // last listing would therefore ask again at "a4" and "a5". The last rule names a folder that no
  // listing has.
  const std::vector<records::MailRule> rules = {
      rule_of("r1", "imap-1",
              {folder_action("a1", "moveToFolder", "INBOX"),
               folder_action("a2", "copyToFolder", "Projetos/2024")}),
      rule_of("r2", "imap-2", {folder_action("a3", "moveToFolder", "Arquivo")}),
      rule_of("r3", "imap-1", {folder_action("a4", "moveToFolder", "Projetos/2024")}),
      rule_of("r4", "imap-2", {folder_action("a5", "copyToFolder", "Arquivo")}),
      rule_of("r5", "imap-1", {folder_action("a6", "moveToFolder", "Nenhuma")}),
  };
  struct Case {
    std::string name;
    std::vector<records::MailRule> rules;
    std::string error; // empty for success
    std::vector<testing::BackendCall> calls;
  };
  // In the first case "a1" lists imap-1 and "a2" reuses it, "a3" lists imap-2, and "a4" and "a5"
  // find both already listed: five actions, two calls. In the last case "a6" is refused from the
  // listing already held, without a third call.
  const std::vector<Case> cases = {
      {"two accounts, several actions each",
       {rules[0], rules[1], rules[2], rules[3]},
       "",
       {{"list_imap_folders", {"imap-1"}}, {"list_imap_folders", {"imap-2"}}}},
      // The next save lists again: a folder may have gone in between.
      {"the same rules saved again",
       {rules[0], rules[1], rules[2], rules[3]},
       "",
       {{"list_imap_folders", {"imap-1"}}, {"list_imap_folders", {"imap-2"}}}},
      {"a later action's folder missing from the one listing",
       {rules[0], rules[1], rules[4]},
       kImapFolderNotListedText,
       {{"list_imap_folders", {"imap-1"}}, {"list_imap_folders", {"imap-2"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backend is shared by the cases, so its log has to be emptied for each to be compared
    // with its own calls.
    backend.clear();
    auto saved = save(c.rules);
    EXPECT_EQ(backend.calls(), c.calls);
    if (!c.error.empty()) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
      // A refused save has no rules to compare, so the rest of the loop is for accepted ones.
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    // Every action got the server's destination, not only the first of its account.
    const std::vector<std::pair<std::string, std::string>> expected = {{"INBOX", "INBOX"},
                                                                       {"Projetos/2024", "2024"},
                                                                       {"Arquivo", "Arquivo"},
                                                                       {"Projetos/2024", "2024"},
                                                                       {"Arquivo", "Arquivo"}};
    // Flattens the actions of all rules in saved order into pairs of remote id and name. An empty
    // text stands for a field that was not set, so a skipped action shows up as a mismatch.
    std::vector<std::pair<std::string, std::string>> written;
    for (const records::MailRule& rule : saved->rules)
      for (const records::RuleAction& action : rule.actions)
        written.emplace_back(action.targetRemoteId.value_or(""),
                             action.targetFolderName.value_or(""));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(stored_rules(), saved->rules);
  }
}

TEST_F(SaveMailRules, AFailedCheckOrBadInputStoresNothing) {
  auto before = save({rule_of("r0", "imap-1", {folder_action("a0", "moveToFolder", "INBOX")})});
  ASSERT_TRUE(before) << before.error();
  // Comparing the bytes of the file also catches a rewrite that leaves the same rules but changes
  // anything else in it.
  const std::string bytes = config_bytes();
  const auto rules = stored_rules();

  struct Case {
    std::string name;
    std::vector<records::MailRule> rules;
    std::string error;
    bool server_down = false;
  };
  // Would be accepted if the server answered, and differs from the stored "r0". If a failed save
  // stored anything, the comparison with the earlier rules would show it.
  auto second = rule_of("r2", "imap-1", {folder_action("a2", "moveToFolder", "Projetos/2024")});
  // The failures come from different steps: the duplicate ids from validation, before any server
  // is asked; the unknown account from the account check; the others from proving the destination.
  // Both rules with one id name listed folders, so only their ids can be at fault.
  const std::vector<Case> cases = {
      {"an unreachable server",
       {second},
       "Não foi possível listar as pastas IMAP: Connection refused",
       true},
      {"two rules with one id",
       {second, rule_of("r2", "imap-1", {folder_action("a3", "moveToFolder", "INBOX")})},
       "Existem regras duplicadas com o mesmo identificador."},
      {"a folder the server does not list",
       {rule_of("r3", "imap-1", {folder_action("a3", "moveToFolder", "Nenhuma")})},
       kImapFolderNotListedText},
      {"a rule of an unknown account",
       {rule_of("r4", "sumida", {folder_action("a4", "moveToFolder", "INBOX")})},
       "A conta da regra \"Regra r4\" não existe."},
      {"a Google destination on another provider",
       {[] {
         // The provider has to be set explicitly, because a Google action without one is taken as
         // a Gmail label and would be accepted.
         auto r = rule_of("r5", "gmail-1", {folder_action("a5", "moveToFolder", "Label_7")});
         r.actions[0].targetProvider = "imap";
         return r;
       }()},
       kNotGmailDestinationText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server_down)
      backend.fail_next(
          "list_imap_folders",
          fail(ErrorKind::network, "Não foi possível listar as pastas IMAP: Connection refused"));
    auto saved = save(c.rules);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(stored_rules(), rules);
    EXPECT_EQ(config_bytes(), bytes);
  }
}

TEST_F(SaveMailRules, AFailedFileSaveKeepsTheStoredRulesForTheNextLoad) {
  // Makes the write of the file fail just before its rename. By then the store has been replaced,
  // so this is the one failure that leaves the store and the file different.
  settings.before_rename = [](const std::filesystem::path&) -> Result<void> {
    return fail(ErrorKind::storage, "disco cheio");
  };
  const std::string bytes = config_bytes();
  auto saved = save({rule_of("r1", "imap-1", {folder_action("a1", "moveToFolder", "INBOX")})});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "disco cheio");
  // The new rule is in the store although the save reported an error: a caller cannot take a
  // failure to mean that nothing changed.
  ASSERT_EQ(stored_rules().size(), 1u);
  EXPECT_EQ(config_bytes(), bytes);

  // The hook has to go before the load, since the load writes the stored rules into the file and
  // would meet the same failure.
  settings.before_rename = {};
  // The name before "::" is looked up among namespaces and types only, so it means the namespace,
  // while the argument is the fixture's context of the same name.
  auto loaded = settings::load_app_config(settings);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->rules, stored_rules());
  EXPECT_EQ(file_rules(), stored_rules());
}

TEST_F(SaveMailRules, AChangeOfTheFileDuringTheServerChecksIsKept) {
  // Wraps the fixture's backend, so the listing is still recorded there and can be counted at the
  // end.
  ListingHookBackend hooked(backend);
  bool added = false;
  // Adds the account at the first listing only. A second run would add "nova" again and upset the
  // count of accounts, hiding the number of listings that the log is meant to check.
  hooked.during_listing = [&] {
    if (added)
      return;
    added = true;
    // Another thread, as another command would be: it must not wait for the save.
    auto other = std::async(std::launch::async, [&] {
      return settings::update_app_config(settings, [](records::AppConfig& config) {
        config.accounts.push_back(imap_account("nova"));
        return Result<void>{};
      });
    });
    // If the save held the configuration lock while it asks the servers, the other change could
    // not finish while this hook waits for it, and the wait would run out. The assertion leaves
    // only the hook, not the test.
    ASSERT_EQ(other.wait_for(20s), std::future_status::ready);
    auto updated = other.get();
    ASSERT_TRUE(updated) << updated.error();
  };

  // The save read the configuration, with three accounts, before the hook ran. Writing that copy
  // back would lose "nova"; the account survives because the final update changes the rules of the
  // latest configuration.
  auto saved = save_mail_rules(settings, hooked,
                               {rule_of("r1", "imap-1",
                                        {folder_action("a1", "moveToFolder", "INBOX"),
                                         folder_action("a2", "copyToFolder", "Projetos/2024")})});
  ASSERT_TRUE(saved) << saved.error();
  // Shows that the hook ran; without it the account count would be the only sign that a change was
  // attempted.
  EXPECT_TRUE(added);
  EXPECT_EQ(backend.operations(), (std::vector<std::string>{"list_imap_folders"}));
  // Three accounts from the fixture and the one added during the listing, which comes last because
  // it was appended.
  ASSERT_EQ(saved->accounts.size(), 4u);
  EXPECT_EQ(saved->accounts.back().id, "nova");
  // Loads again to show that the file itself, and not only the returned configuration, has both
  // the other command's account and this save's rule.
  auto loaded = settings::load_app_config(settings);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->accounts.size(), 4u);
  EXPECT_EQ(loaded->rules.size(), 1u);
}

} // namespace
} // namespace kalvo::rule_actions
