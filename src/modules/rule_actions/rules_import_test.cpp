// Importing a rules document over the real "config.json" and rule store, with the recording
// backend's folder listings per account: the checks in their order, folder resolution, the
// conflict strategies, a round trip of the system's own export, and all or nothing.

#include "modules/rule_actions/rules_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/rule_actions/rules_document.h"
#include "modules/rule_actions/testing/recording_mail_backend.h"
#include "modules/rule_actions/testing/rule_config_fixture.h"
#include "tests/support/clock.h"

namespace kalvo::rule_actions {
namespace {

using ::testing::ElementsAre;
using testing::folder;
using testing::folder_action;
using testing::imap_account;
using testing::RecordingMailBackend;
using testing::rule_of;

// A move as a foreign document may hold it: a folder id and a name, either possibly absent.
records::RuleAction move_named(std::optional<std::string> folder_id,
                               std::optional<std::string> name) {
  // The remaining target fields stay unset, so a remote id seen on the stored rule has to come
  // from the import's own folder resolution.
  records::RuleAction action;
  action.id = "m";
  action.actionType = "moveToFolder";
  action.targetFolderId = std::move(folder_id);
  action.targetFolderName = std::move(name);
  return action;
}

// A move to INBOX as a verified save leaves it: every target field from the server's listing.
records::RuleAction verified_inbox_move() {
  // The round trip test compares stored rows for equality, so this action must already hold what
  // the import writes when it resolves INBOX. A field left out here would be filled by the import
  // and make the rows differ.
  auto action = folder_action("a1", "moveToFolder", "INBOX");
  action.targetFolderName = "INBOX";
  action.targetProvider = "imap";
  action.targetFolderType = "imap";
  action.targetFolderPath = "INBOX";
  return action;
}

// A folder made in the app on "alvo", whose mailbox the server does not have yet.
constexpr const char* kReports = "custom:alvo:relatorios-2024:5f3a9c1e";

// The folder is added to the configured account and left out of the backend's scripted listing, so
// a rule can resolve to it only through the account's own folders.
records::MailAccount target_account() {
  records::MailAccount account = imap_account("alvo");
  account.folders.push_back({kReports, "Relatórios 2024", "custom", 0});
  return account;
}

// A header that passes the document checks. The failure cases start from it and spoil one field at
// a time, so each refusal has one cause.
records::RulesExportDocument document_of(std::vector<records::RulesExportAccount> accounts) {
  return records::RulesExportDocument{"kalvo-rules", 1, "2026-01-02T03:04:05+00:00", "0.1.44",
                                      std::move(accounts)};
}

// GoogleTest builds a new fixture for each test, so changes do not leak between tests. The cases
// looped inside one test do share the store and the backend, and have to reset what they depend
// on.
class RulesImportTest : public ::testing::Test {
protected:
  RulesImportTest() {
    // Each account has one rule. "existente" is what imported rules collide with in "alvo";
    // "de-outra" shows what happens when an id is already taken in an account that is not the
    // target.
    f.save_config({target_account(), imap_account("outra")},
                  {rule_of("existente", "alvo", {verified_inbox_move()}),
                   rule_of("de-outra", "outra", {verified_inbox_move()})});
    // The listing is built to tell the resolution steps apart. "A/Dup" and "B/Dup" share the leaf
    // "Dup" but have different names, so "dup" is ambiguous by leaf alone. "id-local" has the
    // remote id "Remoto", so a match by folder id can be told from a match by remote id.
    backend.set_imap_folders(
        "alvo", {folder("alvo", "INBOX", "INBOX"), folder("alvo", "Projetos", "Projetos"),
                 records::RuleFolderOption{"alvo", "Clientes/Ana", "Clientes/Ana", "Ana",
                                           "Clientes/Ana", "imap", "custom"},
                 folder("alvo", "A/Dup", "Dup x"), folder("alvo", "B/Dup", "Dup y"),
                 records::RuleFolderOption{"alvo", "id-local", "Remoto", "Outro nome", "Remoto",
                                           "imap", "custom"}});
    backend.set_imap_folders("outra", {folder("outra", "INBOX", "INBOX")});
  }

  // A block from "origem" with the target account's address in other case.
  records::RulesExportAccount block(std::vector<records::MailRule> rules,
                                    std::string email = "ALVO@example.com") {
    // The source id "origem" is not a configured account, so the target must come from a mapping
    // or from the address.
    return records::RulesExportAccount{"origem", std::move(email), "Origem", std::move(rules)};
  }
  // The name is derived from the id, so two rules collide by name only when a test sets the name
  // itself. The rule still belongs to "origem", which the import has to change to the target
  // account.
  records::MailRule imported(std::string id, records::RuleAction action) {
    auto rule = rule_of(std::move(id), "origem", {std::move(action)});
    rule.name = "Importada " + rule.id;
    return rule;
  }

  // The counter is local, so generated ids start again at "novo-1" on each run. Capturing it by
  // reference is fine because the import has finished before this function returns.
  Result<records::AppConfig> run(const records::RulesImportRequest& request) {
    int n = 0;
    return import_mail_rules(f.settings, backend, request,
                             [&n] { return "novo-" + std::to_string(++n); });
  }

  testing::RuleConfigFixture f;
  RecordingMailBackend backend;
};

TEST_F(RulesImportTest, FailuresComeInTheOrderOfTheChecksAndWriteNothing) {
  // The file, the rows and the number of backups are taken once, before any case, and compared
  // after the last one, so a write by any of the refused imports shows up at the end.
  const auto bytes = f.config_bytes();
  const auto stored = f.stored_rules();
  const auto backups = f.row_count("rule_migration_backups");
  // The right word in capitals, to show that the format is compared exactly.
  auto bad_format = document_of({});
  bad_format.format = "KALVO-RULES";
  auto bad_version = document_of({});
  bad_version.schemaVersion = 2;
  // Its folder resolves to INBOX, so the import gets past folder resolution and the missing
  // condition is what stops it.
  auto no_conditions = imported("sem", move_named("INBOX", std::nullopt));
  no_conditions.conditions.clear();
  struct Case {
    std::string name;
    records::RulesImportRequest request;
    std::string error;
    // Backend calls expected before the refusal. Empty means the import was refused before it
    // listed any folder.
    std::vector<std::string> calls = {};
  };
  // The first case breaks both the document and the strategy, and the document's error must win.
  // In the empty mapping case the later pair replaces {"origem", "alvo"}, and its empty id counts
  // as a mapping. " dup " is trimmed, matches no name or path, then matches the leaves of "A/Dup"
  // and "B/Dup", hence the request for a manual mapping. "de-outra" is no collision within "alvo",
  // so skip lets it through and the check of the whole list finds the id twice.
  const std::vector<Case> cases = {
      {"an invalid document before a bad strategy",
       {bad_format, {}, {}, "nada"},
       kRulesFormatInvalidText},
      {"version 2", {bad_version, {}, {}, "skip"}, kRulesSchemaInvalidText},
      {"a strategy in capitals", {document_of({}), {}, {}, "Replace"}, kImportStrategyInvalidText},
      {"no mapping and no account with the e-mail",
       {document_of({block({}, "ninguem@example.com")}), {}, {}, "skip"},
       "Mapeie a conta de origem Origem antes de importar."},
      {"a mapping to an empty id does not fall back to the e-mail",
       {document_of({block({})}), {{"origem", "alvo"}, {"origem", ""}}, {}, "skip"},
       kImportTargetAccountMissingText},
      {"a block without rules still lists, and the server is down",
       {document_of({block({})}), {}, {}, "skip"},
       "Servidor fora do ar",
       {"list_imap_folders"}},
      {"a folder mapped to one the server does not list",
       {document_of({block({imported("r", folder_action("a", "moveToFolder", "Velha"))})}),
        {},
        {{"origem", "Velha", "Sumida", "Sumida"}},
        "skip"},
       "A pasta de destino \"Sumida\" não foi encontrada na conta.",
       {"list_imap_folders"}},
      {"two folders with that leaf and none with it as name or path",
       {document_of({block({imported("r", move_named(std::nullopt, " dup "))})}), {}, {}, "skip"},
       "Há mais de uma pasta chamada \"dup\". Faça o mapeamento manual.",
       {"list_imap_folders"}},
      {"a rule without conditions",
       {document_of({block({no_conditions})}), {}, {}, "duplicate"},
       "Adicione pelo menos uma condição à regra \"Importada sem\".",
       {"list_imap_folders"}},
      {"an id of another account's rule",
       {document_of({block({imported("de-outra", move_named("INBOX", std::nullopt))})}),
        {},
        {},
        "skip"},
       "Existem regras duplicadas com o mesmo identificador.",
       {"list_imap_folders"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This empties the recorded calls but leaves scripted failures queued, so a failure is queued
    // just for the case whose listing uses it up.
    backend.clear();
    if (c.error == "Servidor fora do ar")
      backend.fail_next("list_imap_folders", fail(ErrorKind::network, "Servidor fora do ar"));
    auto result = run(c.request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(backend.operations(), c.calls);
  }
  EXPECT_EQ(f.config_bytes(), bytes);
  EXPECT_EQ(f.stored_rules(), stored);
  EXPECT_EQ(f.row_count("rule_migration_backups"), backups);
}

// Each case imports one block into "alvo" and compares that account's rules as id, name and remote
// folder id.
TEST_F(RulesImportTest, ResolvesFoldersAndPlacesRulesByStrategy) {
  struct Expected {
    std::string id;
    std::string name;
    std::string remote_id;
  };
  struct Case {
    std::string name;
    std::vector<records::MailRule> rules;
    std::vector<records::RuleFolderMapping> folders;
    std::string strategy;
    std::vector<Expected> imported; // the rules of "alvo" after the import, in rule order
  };
  // The fixture's own rule for "alvo", expected unchanged except where a replace case hits it.
  const Expected kept{"existente", "Regra existente", "INBOX"};
  // " id-local " is trimmed and wins over the name "Projetos", giving the remote id "Remoto".
  // "nada" matches no folder id, so the name decides. A mapping with an empty folder id does not
  // apply to a move that has none: "ana" ends in "Clientes/Ana", not in INBOX. In the last case
  // the second "r" replaces the first, which was placed moments before, so the move to INBOX is
  // the one that stays.
  const std::vector<Case> cases = {
      {"the folder id first, whatever the name",
       {imported("r", move_named(" id-local ", "Projetos"))},
       {},
       " skip ",
       {kept, {"r", "Importada r", "Remoto"}}},
      {"then name or path in other case",
       {imported("r", move_named("nada", "projetos"))},
       {},
       "skip",
       {kept, {"r", "Importada r", "Projetos"}}},
      {"then the path's leaf; without a folder id the name is searched",
       {imported("r", move_named(std::nullopt, "ana"))},
       {{"origem", "", "INBOX", "INBOX"}},
       "skip",
       {kept, {"r", "Importada r", "Clientes/Ana"}}},
      {"a folder made in the app, before its mailbox exists",
       {imported("r", move_named("nada", "relatórios 2024"))},
       {},
       "skip",
       {kept, {"r", "Importada r", kReports}}},
      {"a folder mapping, the last one for a pair winning",
       {imported("r", folder_action("a", "moveToFolder", "Velha"))},
       {{"origem", "Velha", "INBOX", "INBOX"}, {"origem", "Velha", "Projetos", "Projetos"}},
       "skip",
       {kept, {"r", "Importada r", "Projetos"}}},
      {"skip keeps the configured rule",
       {imported("existente", move_named("Projetos", std::nullopt))},
       {},
       "skip",
       {kept}},
      {"replace takes the colliding rule's id and place, by trimmed name in other case",
       {[&] {
         // The id is new, so the collision can come from the name alone. The result takes the id
         // "existente" but keeps the imported name with its spaces and capitals: trimming serves
         // the comparison and does not change what is stored.
         auto rule = imported("outro-id", move_named("Projetos", std::nullopt));
         rule.name = "  REGRA EXISTENTE ";
         return rule;
       }()},
       {},
       " replace ",
       {{"existente", "  REGRA EXISTENTE ", "Projetos"}}},
      {"duplicate gives a new id and the suffix",
       {imported("existente", move_named("Projetos", std::nullopt))},
       {},
       "duplicate",
       {kept, {"novo-1", "Importada existente (importada)", "Projetos"}}},
      {"two rules of one document collide with each other",
       {imported("r", move_named("Projetos", std::nullopt)),
        imported("r", move_named("INBOX", std::nullopt))},
       {},
       "replace",
       {kept, {"r", "Importada r", "INBOX"}}},
  };
  const auto initial = f.stored_rules();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the fixture's rows back, so a rule imported by one case cannot collide with those of
    // the next.
    ASSERT_TRUE(db::restore_mail_rules(f.db(), initial));
    ASSERT_TRUE(settings::load_app_config(f.settings));
    backend.clear();
    auto result = run({document_of({block(c.rules)}), {}, c.folders, c.strategy});
    ASSERT_TRUE(result) << result.error();
    // One listing per target account, even in the case with two rules to resolve.
    EXPECT_THAT(backend.operations(), ElementsAre("list_imap_folders"));
    // The answer, the rule store and "config.json" must all hold the same list after a successful
    // import.
    EXPECT_EQ(result->rules, f.stored_rules());
    EXPECT_EQ(f.file_rules(), f.stored_rules());
    std::vector<std::string> got;
    std::vector<std::string> want;
    for (const auto& rule : result->rules) {
      if (rule.accountId != "alvo")
        continue;
      const auto& action = rule.actions.at(0);
      // The import writes the remote id into the folder id too: the move that arrived with
      // "id-local" is stored with "Remoto" in both fields.
      EXPECT_EQ(action.targetFolderId, action.targetRemoteId);
      // An action left without a remote id becomes "-", which matches no expected entry.
      got.push_back(rule.id + "|" + rule.name + "|" + action.targetRemoteId.value_or("-"));
    }
    for (const auto& e : c.imported)
      want.push_back(e.id + "|" + e.name + "|" + e.remote_id);
    EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(want)); // interleaved by order
  }
}

TEST_F(RulesImportTest, AMappingWinsOverTheAccountWithTheBlocksAddress) {
  auto result =
      run({document_of({block({imported("r", move_named("INBOX", std::nullopt))})}),
           {{"origem", "alvo"}, {"origem", "outra"}}, // the last mapping for a source wins
           {},
           "skip"});
  ASSERT_TRUE(result) << result.error();
  // The block's address belongs to "alvo", yet the one listing is for "outra": the account that
  // lost to the mapping is not contacted.
  EXPECT_THAT(backend.operations(), ElementsAre("list_imap_folders"));
  EXPECT_EQ(backend.calls().at(0).args.at(0), "outra");
  const auto rule = std::ranges::find(result->rules, "r", &records::MailRule::id);
  ASSERT_NE(rule, result->rules.end());
  EXPECT_EQ(rule->accountId, "outra");
}

// Each exported rule collides with its own stored original, so every strategy is tested against a
// full set of conflicts.
TEST_F(RulesImportTest, TheSystemsOwnExportComesBackWithEachStrategy) {
  test_support::FixedClock clock{common::SystemTime{}};
  auto exported = export_mail_rules(f.settings, clock, {});
  ASSERT_TRUE(exported) << exported.error();
  const auto before = f.stored_rules();

  for (const std::string strategy : {"skip", "replace"}) {
    SCOPED_TRACE(strategy);
    // Counted again on each pass, because an import that changes no rule still replaces the store
    // and adds one backup.
    const auto backups = f.row_count("rule_migration_backups");
    auto result = run({*exported, {}, {}, strategy});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(f.stored_rules(), before); // revisions and statistics included
    EXPECT_EQ(f.row_count("rule_migration_backups"), backups + 1);
  }

  // Runs last because it adds rows, while the two strategies above must find the store as
  // exported. Ids are drawn in turn, so the copy of "existente" gets "novo-1" and that of
  // "de-outra" gets "novo-2".
  auto duplicated = run({*exported, {}, {}, "duplicate"});
  ASSERT_TRUE(duplicated) << duplicated.error();
  std::vector<std::string> names;
  for (const auto& rule : f.stored_rules())
    names.push_back(rule.id + "|" + rule.name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("existente|Regra existente",
                                                     "de-outra|Regra de-outra",
                                                     "novo-1|Regra existente (importada)",
                                                     "novo-2|Regra de-outra (importada)"));
}

TEST_F(RulesImportTest, AFailedSaveRestoresThePreviousRowsExactly) {
  // Gives the rule a count of 5, so the test can tell restored rows from rows rebuilt out of the
  // configuration's rule definitions.
  ASSERT_TRUE(db::record_rule_run_result(f.db(), "existente", 5, std::nullopt));
  ASSERT_TRUE(settings::load_app_config(f.settings));
  const auto before = f.stored_rules();
  const auto bytes = f.config_bytes();
  // A new id with the existing name makes "replace" alter the stored "existente", so there is a
  // real change to undo.
  auto rule = imported("outro", move_named("Projetos", std::nullopt));
  rule.name = "Regra existente";

  // The hook fails the save of "config.json", which comes after the rule store has been replaced.
  f.settings.before_rename = [](const std::filesystem::path&) -> Result<void> {
    return fail(ErrorKind::storage, "disco cheio");
  };
  auto result = run({document_of({block({rule})}), {}, {}, "replace"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "A importação foi revertida porque a configuração não pôde ser salva: disco cheio");
  EXPECT_EQ(f.stored_rules(), before);
  // The sum avoids relying on row order: 5 for "existente" and 0 for "de-outra".
  EXPECT_EQ(before.at(0).processedCount + before.at(1).processedCount, 5u);
  EXPECT_EQ(f.config_bytes(), bytes);
}

TEST_F(RulesImportTest, AFailedRestoreIsNotReportedAsARevert) {
  // The table is dropped at the moment of the failed save, when the new rows are already stored,
  // so putting the old ones back must fail as well.
  f.settings.before_rename = [this](const std::filesystem::path&) -> Result<void> {
    auto connection = db::Connection::open(f.db());
    // EXPECT is used because GoogleTest's ASSERT macros need a function returning void, and this
    // lambda returns a Result.
    EXPECT_TRUE(connection && connection->execute("DROP TABLE mail_rules"));
    return fail(ErrorKind::storage, "disco cheio");
  };
  auto result = run(
      {document_of({block({imported("r", move_named("INBOX", std::nullopt))})}), {}, {}, "skip"});
  ASSERT_FALSE(result);
  // Both causes are reported, the failed save first and then the database's error from the
  // restore.
  EXPECT_EQ(result.error(), "A importação falhou e a reversão também falhou: disco cheio. no "
                            "such table: mail_rules");
}

} // namespace
} // namespace kalvo::rule_actions
