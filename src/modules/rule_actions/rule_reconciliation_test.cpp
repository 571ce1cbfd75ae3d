// Reconciling rule destinations over the real "config.json" and rule store, with the recording
// backend's listings standing in for the servers: the rules' states across calls while folders
// vanish and come back, and what is written when.

#include "modules/rule_actions/rule_reconciliation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modules/rule_actions/testing/recording_mail_backend.h"
#include "modules/rule_actions/testing/rule_config_fixture.h"

namespace kalvo::rule_actions {
namespace {

using ::testing::ElementsAre;
using testing::folder;
using testing::folder_action;
using testing::imap_account;
using ::testing::IsEmpty;
using testing::RecordingMailBackend;
using testing::rule_of;

// What a rule looks like after a call: enabled, lastError and its actions' remote ids and names.
struct RuleState {
  // The two lists run in parallel, one element per action, so an absent id or name keeps its place
  // as nullopt.
  bool enabled = true;
  std::optional<std::string> last_error;
  std::vector<std::optional<std::string>> remote_ids;
  std::vector<std::optional<std::string>> names;
  friend bool operator==(const RuleState&, const RuleState&) = default;
};

// Found by GoogleTest through the argument's namespace, so a failed comparison prints readable
// states. The loop is bounded by remote_ids but also indexes names, so both need the same length,
// as state_of makes them. A rule with one action and no ids prints as "disabled, Selecione
// novamente a pasta de destino, -/-".
void PrintTo(const RuleState& state, std::ostream* out) {
  *out << (state.enabled ? "enabled" : "disabled") << ", " << state.last_error.value_or("-");
  for (std::size_t i = 0; i < state.remote_ids.size(); ++i)
    *out << ", " << state.remote_ids[i].value_or("-") << "/" << state.names[i].value_or("-");
}

// Reduces a rule to the fields reconciliation decides on, so that ids, conditions and statistics
// do not have to be repeated in every expected value.
RuleState state_of(const records::MailRule& rule) {
  RuleState state{
      .enabled = rule.enabled, .last_error = rule.lastError, .remote_ids = {}, .names = {}};
  for (const auto& action : rule.actions) {
    state.remote_ids.push_back(action.targetRemoteId);
    state.names.push_back(action.targetFolderName);
  }
  return state;
}

// Takes the action by value and returns the changed copy, so one action can serve several rules.
records::RuleAction named(records::RuleAction action, std::string name) {
  action.targetFolderName = std::move(name);
  return action;
}

// Starts from one saved configuration whose rules each stand for one path through the
// reconciliation: one folder action, two of them, a rule switched off beforehand, an action
// without ids, an id in another case, no folder action at all, and a rule of another account. The
// third account is disabled.
class ReconcileTest : public ::testing::Test {
protected:
  ReconcileTest() {
    // With neither targetRemoteId nor targetFolderId there is nothing to look up, so this action
    // counts as missing whatever the server lists.
    records::RuleAction no_ids;
    no_ids.id = "a1";
    no_ids.actionType = "copyToFolder";
    records::RuleAction mark_read;
    mark_read.id = "a2";
    mark_read.actionType = "markRead";
    f.save_config(
        {imap_account("imap-1"), imap_account("imap-2"), imap_account("desligada", false)},
        {
            rule_of("move", "imap-1",
                    {named(folder_action("a1", "moveToFolder", "Projetos"), "Projetos")}),
            rule_of("two", "imap-1",
                    {named(folder_action("a1", "moveToFolder", "Projetos"), "Projetos"),
                     named(folder_action("a2", "copyToFolder", "Arquivo"), "Arquivo")}),
            rule_of("user-off", "imap-1",
                    {named(folder_action("a1", "moveToFolder", "INBOX"), "INBOX")}, false),
            rule_of("no-ids", "imap-1", {no_ids}),
            rule_of("lower-case", "imap-1",
                    {named(folder_action("a1", "moveToFolder", "inbox"), "inbox")}),
            rule_of("no-folder", "imap-1", {mark_read}),
            rule_of("other", "imap-2",
                    {named(folder_action("a1", "moveToFolder", "Projetos"), "Antigo")}),
        });
  }

  // Keyed by rule id, so comparisons do not depend on the order of the rules. Two rules with the
  // same id would collapse into one entry.
  std::map<std::string, RuleState> states(const std::vector<records::MailRule>& rules) {
    std::map<std::string, RuleState> out;
    for (const auto& rule : rules)
      out[rule.id] = state_of(rule);
    return out;
  }

  testing::RuleConfigFixture f;
  RecordingMailBackend backend;
};

// The steps share one configuration, and each starts from what the step before it stored. Their
// order is part of the test: a rule can only come back after an earlier step made it wait.
TEST_F(ReconcileTest, RulesFollowTheFoldersAcrossCalls) {
  const std::string waiting = kWaitingForDestinationText;
  // Stays at its old name "Antigo" although imap-1 lists a "Projetos" too: the rule belongs to
  // imap-2 and is skipped.
  const RuleState other{true, std::nullopt, {"Projetos"}, {"Antigo"}};
  const RuleState no_folder{true, std::nullopt, {std::nullopt}, {std::nullopt}};
  // No remote id appears even after normalisation, because there is no folder id to restore it
  // from.
  const RuleState no_ids{false, waiting, {std::nullopt}, {std::nullopt}};
  // Ids are compared exactly, so "inbox" does not match "INBOX". The action keeps its old name, as
  // the listing's values are copied only on a match, and its remote id is present again because
  // normalisation restores it from the folder id.
  const RuleState lower_case{false, waiting, {"inbox"}, {"inbox"}};
  // A disabled rule still has its destination refreshed, here from "INBOX" to the name "Caixa",
  // but it stays disabled, since its lastError is not the waiting text.
  const RuleState user_off{false, std::nullopt, {"INBOX"}, {"Caixa"}};
  // One call: the listing the server gives, whether the call may write, and the state of every
  // rule afterwards.
  struct Step {
    std::string name;
    std::vector<records::RuleFolderOption> listing;
    bool writes;
    std::map<std::string, RuleState> expected;
  };
  // The display name differs from the one saved in the rules while the remote id is the same, so
  // this counts as a found folder with a new name, not as a missing one.
  const auto projetos = folder("imap-1", "Projetos", "Projetos Novo", "imap", "custom");
  const auto inbox = folder("imap-1", "INBOX", "Caixa", "imap", "inbox");
  const auto arquivo = folder("imap-1", "Arquivo", "Arquivo", "imap", "archive");
  // Rule "two" shows that one missing action is enough: in the first step its "Projetos" is found
  // and takes the new name, yet the rule waits because "Arquivo" is not listed. It returns only in
  // the last step, when both are there. "move" waits from the second step on. The third step
  // repeats the second listing to show that a rule already waiting is not stored again.
  const std::vector<Step> steps = {
      {"renamed on the server with the same remote id, one of two actions missing",
       {inbox, projetos},
       true,
       {{"move", {true, std::nullopt, {"Projetos"}, {"Projetos Novo"}}},
        {"two", {false, waiting, {"Projetos", "Arquivo"}, {"Projetos Novo", "Arquivo"}}},
        {"user-off", user_off},
        {"no-ids", no_ids},
        {"lower-case", lower_case},
        {"no-folder", no_folder},
        {"other", other}}},
      {"deleted on the server",
       {inbox},
       true,
       {{"move", {false, waiting, {"Projetos"}, {"Projetos Novo"}}},
        {"two", {false, waiting, {"Projetos", "Arquivo"}, {"Projetos Novo", "Arquivo"}}},
        {"user-off", user_off},
        {"no-ids", no_ids},
        {"lower-case", lower_case},
        {"no-folder", no_folder},
        {"other", other}}},
      {"still deleted: nothing changes",
       {inbox},
       false,
       {{"move", {false, waiting, {"Projetos"}, {"Projetos Novo"}}},
        {"two", {false, waiting, {"Projetos", "Arquivo"}, {"Projetos Novo", "Arquivo"}}},
        {"user-off", user_off},
        {"no-ids", no_ids},
        {"lower-case", lower_case},
        {"no-folder", no_folder},
        {"other", other}}},
      {"back on the server, found by the folder id",
       {arquivo, inbox, folder("imap-1", "Projetos", "Projetos", "imap", "custom")},
       true,
       {{"move", {true, std::nullopt, {"Projetos"}, {"Projetos"}}},
        {"two", {true, std::nullopt, {"Projetos", "Arquivo"}, {"Projetos", "Arquivo"}}},
        {"user-off", user_off},
        {"no-ids", no_ids},
        {"lower-case", lower_case},
        {"no-folder", no_folder},
        {"other", other}}},
  };
  // The baselines are read anew in each round, because the steps that write change both the file
  // and the number of backups.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    backend.set_imap_folders("imap-1", step.listing);
    const auto backups = f.row_count("rule_migration_backups");
    const std::string bytes = f.config_bytes();
    // Forgets the calls of earlier steps, so the check below sees this call alone. The listing set
    // just before has to survive it, which the comparison of the returned folders confirms.
    backend.clear();

    auto result = reconcile_rule_destinations(f.settings, backend, "imap-1");
    ASSERT_TRUE(result) << result.error();
    // One listing serves both the reconciliation and the answer.
    EXPECT_THAT(backend.operations(), ElementsAre("list_imap_folders"));
    EXPECT_EQ(result->folders, step.listing);
    // The same states are expected in three places: the answer, the rule store and "config.json".
    // A call that updated only some of them would fail here.
    EXPECT_EQ(states(result->config.rules), step.expected);
    EXPECT_EQ(states(f.stored_rules()), step.expected);
    EXPECT_EQ(states(f.file_rules()), step.expected);
    if (step.writes) {
      // Replacing the rule store writes one backup, so exactly one more row shows that the step
      // stored the rules once.
      EXPECT_EQ(f.row_count("rule_migration_backups"), backups + 1);
    } else {
      EXPECT_EQ(f.row_count("rule_migration_backups"), backups);
      // Comparing bytes also catches a rewrite that leaves the rules alike but raises a revision.
      EXPECT_EQ(f.config_bytes(), bytes);
    }
  }
}

// Reconciliation gives back only what it took: the person's own disabled rules keep their state
// and lastError while their folder goes and comes back, and a broken rule of a removed account,
// carried over as it is, stops no reconciliation.
TEST(ReconcileOnlyWhatItTook, KeepsThePersonsChoicesAndOtherAccountsRules) {
  testing::RuleConfigFixture f;
  RecordingMailBackend backend;
  const std::string waiting = kWaitingForDestinationText;
  // An error left by a run. As it differs from the waiting text, the rule that carries it must not
  // be enabled when the folder returns.
  const std::string run_error = "Regra \"x\": o servidor recusou";
  auto with_error = [](records::MailRule rule, std::string error) {
    rule.lastError = std::move(error);
    return rule;
  };
  // Forwarding has no destination folder, so this action plays no part in matching the listing.
  // Its rule is there for the account it names, which the configuration does not have.
  auto forward = [] {
    records::RuleAction action;
    action.id = "a1";
    action.actionType = "forward";
    action.forwardTo = "chefe@example.com";
    return action;
  };
  const auto projetos_action = named(folder_action("a1", "moveToFolder", "Projetos"), "Projetos");
  // Three rules of imap-1 name the same folder and differ only in how they were before it
  // vanished: enabled, switched off, and switched off with an error.
  f.save_config(
      {imap_account("imap-1"), imap_account("imap-2")},
      {rule_of("waits", "imap-1", {projetos_action}),
       rule_of("user-off", "imap-1", {projetos_action}, false),
       with_error(rule_of("user-off-error", "imap-1", {projetos_action}, false), run_error),
       rule_of("other", "imap-2", {projetos_action})});
  // A rule migrated without validation whose account was removed later.
  auto migrated = f.stored_rules();
  // Added to the rows already stored and written straight through the database call, since the
  // replacement swaps the whole set and the earlier rules have to stay in it.
  migrated.push_back(rule_of("removed-account", "removida", {forward()}));
  ASSERT_TRUE(db::replace_mail_rules(f.db(), migrated, std::nullopt));
  // Loads once before the baseline is read, so the carried rules are compared in the form a load
  // leaves them in.
  ASSERT_TRUE(settings::load_app_config(f.settings));
  // Reads the store afresh at each call and keeps what does not belong to imap-1, whole records in
  // stored order.
  const auto carried = [&] {
    std::vector<records::MailRule> others;
    for (const auto& rule : f.stored_rules())
      if (rule.accountId != "imap-1")
        others.push_back(rule);
    return others;
  };
  const std::vector<records::MailRule> others_before = carried();
  // The two are "other" and "removed-account". Without this check, a load that dropped the second
  // would leave the later comparisons with nothing to prove.
  ASSERT_EQ(others_before.size(), 2u);

  const auto inbox = folder("imap-1", "INBOX", "Caixa");
  const auto projetos = folder("imap-1", "Projetos", "Projetos");
  // Expected values cover only enabled and lastError, the two fields that tell a rule the
  // reconciliation disabled from one it found disabled.
  struct Step {
    std::string name;
    std::vector<records::RuleFolderOption> listing;
    std::map<std::string, std::pair<bool, std::optional<std::string>>> expected;
  };
  // Only "waits" changes, first to disabled and then back. The other two are disabled throughout,
  // and neither takes on the waiting text, which would make the second step enable them.
  const std::vector<Step> steps = {
      {"the folder is deleted on the server",
       {inbox},
       {{"waits", {false, waiting}},
        {"user-off", {false, std::nullopt}},
        {"user-off-error", {false, run_error}}}},
      {"the folder is back",
       {inbox, projetos},
       {{"waits", {true, std::nullopt}},
        {"user-off", {false, std::nullopt}},
        {"user-off-error", {false, run_error}}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    backend.set_imap_folders("imap-1", step.listing);
    auto result = reconcile_rule_destinations(f.settings, backend, "imap-1");
    ASSERT_TRUE(result) << result.error();
    // The same check runs over the answer, the store and the file. Rules of other accounts are
    // left out here and compared in full after the loop.
    for (const auto& rules : {result->config.rules, f.stored_rules(), f.file_rules()}) {
      std::map<std::string, std::pair<bool, std::optional<std::string>>> states;
      for (const auto& rule : rules)
        if (rule.accountId == "imap-1")
          states[rule.id] = {rule.enabled, rule.lastError};
      EXPECT_EQ(states, step.expected);
    }
    // Compares whole records, so any change to a rule of another account shows, not just one to
    // its state.
    EXPECT_EQ(carried(), others_before);
  }
}

// A folder made in the app is listed as itself, before and after the server has its mailbox; its
// rule keeps it as destination throughout, with the app's name.
TEST(ReconcileAFolderMadeInTheApp, StaysTheRulesDestinationOnceTheServerListsItsMailbox) {
  testing::RuleConfigFixture f;
  RecordingMailBackend backend;
  // The app's own id for the folder. The server listings below never contain it; they know the
  // mailbox only by its name.
  const std::string reports = "custom:imap-1:relatorios-2024:5f3a9c1e";
  records::MailAccount account = imap_account("imap-1");
  // The account itself carries the folder, which is how the listing can offer it before the server
  // has any such mailbox.
  account.folders = {{reports, "Relatórios 2024", "custom", 0}};
  f.save_config(
      {account},
      {rule_of("reports", "imap-1",
               {named(folder_action("a1", "moveToFolder", reports), "Relatórios 2024")})});
  const auto inbox = folder("imap-1", "INBOX", "INBOX");
  // The entry callers are offered: it is addressed by the app's id, while on_server describes the
  // same folder by the server's name.
  const records::RuleFolderOption own{"imap-1",          reports, reports, "Relatórios 2024",
                                      "Relatórios 2024", "imap",  "custom"};
  const auto on_server = folder("imap-1", "Relatórios 2024", "Relatórios 2024");
  // "listing" is what the server answers, "offered" what the call returns after the account's own
  // folders are taken into account.
  struct Step {
    std::string name;
    std::vector<records::RuleFolderOption> listing;
    std::vector<records::RuleFolderOption> offered;
  };
  // The offered list is the same in both steps. In the second the server's mailbox does not show
  // up beside the app's folder, which stands in its place.
  const std::vector<Step> steps = {
      {"before the first move", {inbox}, {inbox, own}},
      {"after the first move made the mailbox", {inbox, on_server}, {inbox, own}},
  };
  // Neither the id nor the name moves to the server's, and the rule does not wait at any point,
  // not even while the mailbox does not exist.
  const RuleState kept{true, std::nullopt, {reports}, {"Relatórios 2024"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    backend.set_imap_folders("imap-1", step.listing);
    auto result = reconcile_rule_destinations(f.settings, backend, "imap-1");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->folders, step.offered);
    ASSERT_EQ(result->config.rules.size(), 1u);
    EXPECT_EQ(state_of(result->config.rules[0]), kept);
    EXPECT_EQ(result->config.rules[0].actions[0].targetFolderType, "custom");
    ASSERT_EQ(f.stored_rules().size(), 1u);
    EXPECT_EQ(state_of(f.stored_rules()[0]), kept);
  }
}

// Calls the in-place function directly, with no store or normalisation around it. That makes the
// cleared remote id visible, which a stored rule would have back from its folder id.
TEST(ReconcileRulesWithFolders, AMissingDestinationLosesItsRemoteIdAndKeepsItsFolderId) {
  std::vector<records::MailRule> rules = {
      rule_of("r1", "imap-1", {named(folder_action("a1", "moveToFolder", "Projetos"), "P")})};
  // Two things change here: the remote id is cleared and the enabled rule is made to wait.
  EXPECT_TRUE(reconcile_rules_with_folders(rules, "imap-1", {folder("imap-1", "INBOX", "INBOX")}));
  EXPECT_FALSE(rules[0].actions[0].targetRemoteId);
  // The folder id has to survive, since it is all that is left to find the folder by when it
  // returns.
  EXPECT_EQ(rules[0].actions[0].targetFolderId, "Projetos");
  EXPECT_FALSE(rules[0].enabled);
  // Once waiting, only the remote id that a load puts back changes.
  rules[0].actions[0].targetRemoteId.reset();
  // The lookup falls back to the folder id "Projetos" and misses again, but there is no remote id
  // left to clear and the rule is already disabled, so nothing counts as a change.
  EXPECT_FALSE(reconcile_rules_with_folders(rules, "imap-1", {folder("imap-1", "INBOX", "INBOX")}));
}

TEST_F(ReconcileTest, UnknownOrDisabledAccountsAndFailedListingsWriteNothing) {
  // Armed before the loop but meant for the last case. The first two never list folders, so the
  // failure is still pending when the third one does.
  backend.fail_next("list_imap_folders", fail(ErrorKind::network, "Servidor fora do ar"));
  // "calls" lists the backend operations expected, which tells a refusal made before contacting
  // the server from a failure of the listing itself.
  struct Case {
    std::string name;
    std::string account_id;
    std::string error;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"no such account", "nenhuma", kReconcileAccountNotFoundText, {}},
      {"a disabled account lists nothing", "desligada", kReconcileAccountDisabledText, {}},
      {"the server cannot be listed", "imap-1", "Servidor fora do ar", {"list_imap_folders"}},
  };
  // Read once before all the cases, since none of them may write. The comparisons after the loop
  // cover the three together.
  const std::string bytes = f.config_bytes();
  const auto stored = f.stored_rules();
  const auto backups = f.row_count("rule_migration_backups");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clear();
    auto result = reconcile_rule_destinations(f.settings, backend, c.account_id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // An empty list proves that an unknown or disabled account is turned away before the backend
    // is used.
    EXPECT_EQ(backend.operations(), c.calls);
  }
  EXPECT_EQ(f.config_bytes(), bytes);
  EXPECT_EQ(f.stored_rules(), stored);
  EXPECT_EQ(f.row_count("rule_migration_backups"), backups);
}

// Covers the order of the two writes: the rule store is replaced first and the file saved second,
// so a failed save has to undo the first.
TEST_F(ReconcileTest, AFailedSaveRestoresTheRowsExactly) {
  // Statistics of earlier runs, which a restore through a replacement would have reset.
  ASSERT_TRUE(db::record_rule_run_result(f.db(), "move", 7, std::nullopt));
  ASSERT_TRUE(settings::load_app_config(f.settings)); // copies the statistics into the file
  const auto before = f.stored_rules();
  const std::string bytes = f.config_bytes();
  const auto backups = f.row_count("rule_migration_backups");
  // Leaves out "Projetos" and "Arquivo", so rules change and the call gets as far as storing them.
  backend.set_imap_folders("imap-1", {folder("imap-1", "INBOX", "Caixa")});

  // Fails the save of "config.json" at its last stage, before the finished file takes the old
  // one's place. The hook is set only now because the load above may need to save.
  f.settings.before_rename = [](const std::filesystem::path&) -> Result<void> {
    return fail(ErrorKind::storage, "disco cheio");
  };
  auto result = reconcile_rule_destinations(f.settings, backend, "imap-1");
  ASSERT_FALSE(result);
  // The message ends with the error from the hook, which fills the placeholder of the "reverted"
  // text.
  EXPECT_EQ(result.error(),
            "A reconciliação foi revertida porque a configuração não pôde ser salva: disco cheio");
  // Compares full rows, statistics and revisions included, not just the rules' states.
  EXPECT_EQ(f.stored_rules(), before);
  // Looks in the earlier snapshot to make sure it really held statistics, the 7 processed messages
  // and a time of the last run. Otherwise the equality above would say nothing about keeping them.
  const auto move = std::ranges::find(before, "move", &records::MailRule::id);
  ASSERT_NE(move, before.end());
  EXPECT_EQ(move->processedCount, 7u);
  EXPECT_TRUE(move->lastRunAt);
  EXPECT_EQ(f.config_bytes(), bytes);
  // The backup written before the save stays.
  EXPECT_EQ(f.row_count("rule_migration_backups"), backups + 1);
}

// The counterpart of the test before it: here putting the rows back fails too, and the message
// must not claim that the change was undone.
TEST_F(ReconcileTest, AFailedRestoreIsNotReportedAsARevert) {
  backend.set_imap_folders("imap-1", {folder("imap-1", "INBOX", "Caixa")});
  // Runs between the two writes, when the rules are already replaced. Dropping the table at this
  // point lets the replacement succeed and makes only the restore fail.
  f.settings.before_rename = [this](const std::filesystem::path&) -> Result<void> {
    auto connection = db::Connection::open(f.db());
    EXPECT_TRUE(connection && connection->execute("DROP TABLE mail_rules"));
    return fail(ErrorKind::storage, "disco cheio");
  };
  auto result = reconcile_rule_destinations(f.settings, backend, "imap-1");
  ASSERT_FALSE(result);
  // Both causes are named in the order they occurred: the failed save fills the first placeholder
  // of "restore_failed", and SQLite's error from the restore fills the second.
  EXPECT_EQ(result.error(), "A reconciliação falhou e a reversão também falhou: disco cheio. no "
                            "such table: mail_rules");
}

} // namespace
} // namespace kalvo::rule_actions
