// The storage preparation and the legacy migration against the real cache database.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>

#include "common/build_settings.h"
#include "common/builtin_client.h"
#include "modules/db/rule_store.h"
#include "modules/settings/config_store.h"
#include "modules/settings/config_writer.h"
#include "modules/settings/legacy_migration.h"
#include "modules/settings/storage.h"
#include "modules/settings/testing/test_support.h"

namespace kalvo::settings {
namespace {

using namespace kalvo::settings::testing;

// Closes the handle when its owner goes out of scope, also when a failed assertion leaves the test
// early.
struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

// SQLite takes a missing file for a new, empty database, and the open's status is not looked at
// here. A database that was not made therefore shows up only in the result of the query that
// follows.
SqlitePtr open_db(const fs::path& path) {
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  return SqlitePtr(raw);
}

// A failed ASSERT returns from this helper only; the calling test goes on. It also requires the
// function to return void.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
}

// The first column of the first row, as text.
std::string query(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  // The error text is returned as if it were the value, so the comparison in the test fails with
  // SQLite's own message.
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(db);
  // Finalizes the statement on every later return; SQLite keeps a connection with open statements
  // from closing.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW)
    return "";
  const auto* text = sqlite3_column_text(raw, 0);
  // The text belongs to the statement, so it is copied into the returned string before the
  // statement is finalized. A NULL column reads as empty text.
  return text ? reinterpret_cast<const char*>(text) : "";
}

// Runs the settings tests over the real database and rule modules instead of the fake in the base
// fixture.
class RealStorage : public SettingsTest {
protected:
  void SetUp() override {
    // The base sets the folders and the environment first. Repointing storage afterwards is
    // enough, because context() follows that pointer anew on each call.
    SettingsTest::SetUp();
    storage = real_storage.get();
    builtin_client = common::builtin_google_client(); // the build's own settings
  }

  std::unique_ptr<StorageServices> real_storage = make_storage_services();
};

TEST_F(RealStorage, AFirstStartOnAnEmptyFolderWritesTheDefaultFilesAndTheSchema) {
  ASSERT_TRUE(prepare_app_storage(context()).ok());

  // The golden file carries one fixed update address, while the document gets the address of the
  // build, so it is swapped in before comparing. The address must occur in the golden file, or
  // replace throws.
  std::string golden = read_file(fs::path(KALVO_RECORDS_TESTDATA) / "default_config.pretty.json");
  const std::string address = "https://updates.velto.com.br/update.json";
  golden.replace(golden.find(address), address.size(), common::kUpdateManifestUrl);
  EXPECT_EQ(read_file(config_path()), golden);

  records::AppSettings settings;
  settings.googleOAuth = {common::kBuiltinGoogleClientId, "",
                          "http://127.0.0.1:17832/oauth/google/callback", true};
  EXPECT_EQ(read_file(settings_path()), records::to_pretty_json(settings));
  EXPECT_NE(read_file(settings_path()).find("\"clientSecret\": \"\""), std::string::npos);

  auto db = open_db(data_dir / "cache.sqlite");
  EXPECT_EQ(query(db.get(), "SELECT name FROM sqlite_master WHERE name = 'messages'"), "messages");
  // Write-ahead logging is recorded in the database file itself, so this separate connection sees
  // the mode that the preparation set.
  EXPECT_EQ(query(db.get(), "PRAGMA journal_mode"), "wal");
  // The marker is written even though there was no legacy folder to copy.
  EXPECT_EQ(read_file(data_dir / kLegacyMarkerName), "0.1.44\n");
}

TEST_F(RealStorage, TheLegacyDatabaseComesOverWholeAndItsJournalStaysBehind) {
  const fs::path legacy = root / "local" / "VeltoMail";
  fs::create_directories(legacy);
  // A legacy database whose last rows still sit in its write-ahead log.
  auto old_db = open_db(legacy / "cache.sqlite");
  // With automatic checkpoints off, the row stays in the "-wal" file. The connection must also
  // stay open during the migration: closing the last one would move the log into the main file and
  // delete it, and a plain file copy would then pass as well.
  exec(old_db.get(), "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                     "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('in the log');");
  ASSERT_TRUE(fs::exists(legacy / "cache.sqlite-wal"));

  // Only the migration runs here, so the side files are looked for before any connection opens the
  // copy, which could create them itself.
  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  EXPECT_FALSE(fs::exists(data_dir / "cache.sqlite-wal"));
  EXPECT_FALSE(fs::exists(data_dir / "cache.sqlite-shm"));
  auto copied = open_db(data_dir / "cache.sqlite");
  EXPECT_EQ(query(copied.get(), "SELECT text FROM notes"), "in the log");
  // Lets go of the copy, so that the schema step does not share it with a connection of this test.
  copied.reset();

  // The schema step then upgrades the copy in place.
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  copied = open_db(data_dir / "cache.sqlite");
  EXPECT_EQ(query(copied.get(), "SELECT text FROM notes"), "in the log");
  EXPECT_EQ(query(copied.get(), "SELECT name FROM sqlite_master WHERE name = 'messages'"),
            "messages");
}

// Builds a rule that the real validation accepts: it has a name, one condition and one action, and
// belongs to the account made by config_with_rules.
records::MailRule valid_rule(std::string id, std::int32_t order) {
  records::MailRule rule;
  rule.id = std::move(id);
  rule.accountId = "acc";
  // Reads rule.id because the parameter has already been moved from.
  rule.name = "Regra " + rule.id;
  rule.order = order;
  rule.conditions = {{"from", "contains", "boss@example.com"}};
  records::RuleAction action;
  action.id = "act-" + rule.id;
  action.actionType = "markRead";
  rule.actions = {action};
  return rule;
}

// The account's id matches the accountId in valid_rule; rules are normalized and validated against
// the accounts of the document.
records::AppConfig config_with_rules(std::vector<records::MailRule> rules) {
  records::AppConfig config;
  records::MailAccount account;
  account.id = "acc";
  account.email = "me@example.com";
  config.accounts = {account};
  config.rules = std::move(rules);
  return config;
}

std::string db_path(const fs::path& data_dir) {
  return (data_dir / "cache.sqlite").string();
}

TEST_F(RealStorage, TheFirstLoadMovesTheDocumentsRulesIntoTheRuleStoreOnce) {
  // Gets the legacy step done first, so that the load works on the file written next.
  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  // Both rules have order 9, so the id breaks the tie: "a" comes first with order 0 and "b"
  // follows with order 1.
  write_file(config_path(),
             records::to_pretty_json(config_with_rules({valid_rule("b", 9), valid_rule("a", 9)})));

  auto loaded = load_app_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->rules.size(), 2u);
  EXPECT_EQ(loaded->rules[0].id, "a");
  EXPECT_EQ(loaded->rules[0].order, 0);
  EXPECT_EQ(loaded->rules[1].order, 1);
  auto stored = db::load_mail_rules(db_path(data_dir));
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(*stored, loaded->rules);
  auto migrated = db::is_config_rules_migrated(db_path(data_dir));
  ASSERT_TRUE(migrated.ok());
  EXPECT_TRUE(*migrated);
  auto db = open_db(data_dir / "cache.sqlite");
  // The backup holds what the store had before the move, not the rules moved in. The store was
  // still empty, hence "[]".
  EXPECT_EQ(query(db.get(), "SELECT source || ' ' || rules_json FROM rule_migration_backups"),
            "config-json-migration []");
  EXPECT_EQ(read_file(config_path()), records::to_pretty_json(config_file_form(*loaded)))
      << "normalisation changed the orders, so the file was rewritten";

  // From now on the store is the master copy: a rule edited only in the file is put back.
  auto edited = *loaded;
  edited.rules[0].name = "edited behind the store's back";
  write_file(config_path(), records::to_pretty_json(edited));
  auto again = load_app_config(context());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->rules, *stored);
  // Still one backup: the second load did not repeat the move.
  EXPECT_EQ(query(db.get(), "SELECT count(*) FROM rule_migration_backups"), "1");
}

TEST_F(RealStorage, ABlankFileKeepsTheStoredRulesThroughTheNextSave) {
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  auto saved = save_app_config(context(), config_with_rules({valid_rule("a", 0)}));
  ASSERT_TRUE(saved.ok()) << saved.error();
  // Blanks only: the load succeeds and takes the rules from the store, though the document no
  // longer names their account.
  write_file(config_path(), "  ");

  auto loaded = load_app_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->rules.size(), 1u);
  EXPECT_EQ(loaded->rules[0].id, "a");
  // The blank file lost the account; once the user adds it back, saving the document keeps
  // the rule instead of wiping the store.
  auto restored = *loaded;
  // Only the accounts are put back; the rules in this document are the ones the load took from the
  // store.
  restored.accounts = config_with_rules({}).accounts;
  auto resaved = save_app_config(context(), restored);
  ASSERT_TRUE(resaved.ok()) << resaved.error();
  auto stored = db::load_mail_rules(db_path(data_dir));
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_EQ(stored->size(), 1u) << "the rules survive the blank file";
  EXPECT_EQ((*stored)[0].id, "a");
}

TEST_F(RealStorage, SaveAppConfigValidatesStoresAndCountsRevisions) {
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  auto first =
      save_app_config(context(), config_with_rules({valid_rule("a", 0), valid_rule("b", 1)}));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->rules[0].revision, 1u);

  auto changed = *first;
  // Changes rule "b" alone, so its revision goes from 1 to 2 while "a" stays at 1.
  changed.rules[1].conditions[0].value = "other@example.com";
  auto second = save_app_config(context(), changed);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->rules[0].revision, 1u) << "an unchanged rule keeps its revision";
  EXPECT_EQ(second->rules[1].revision, 2u);

  auto invalid = *second;
  // A name of blanks counts as missing. The refusal must come before anything is written, so both
  // the file and the store are compared with their earlier state.
  invalid.rules[0].name = "  ";
  const std::string before = read_file(config_path());
  auto refused = save_app_config(context(), invalid);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Informe o nome de todas as regras.");
  EXPECT_EQ(read_file(config_path()), before);
  auto stored = db::load_mail_rules(db_path(data_dir));
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(*stored, second->rules);
}

TEST_F(RealStorage, InitializeAppAnswersWithThePathsAndTheDocument) {
  // Nothing was prepared beforehand: the call makes the folder and the default document itself.
  auto result = initialize_app(context());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dataDir, data_dir.string());
  EXPECT_EQ(result->databasePath, db_path(data_dir));
  EXPECT_EQ(result->config, records::default_app_config());
  ASSERT_TRUE(save_app_config(context(), config_with_rules({})).ok());
  // A second call returns the saved document with its account, not the defaults again.
  auto with_account = initialize_app(context());
  ASSERT_TRUE(with_account.ok()) << with_account.error();
  EXPECT_EQ(with_account->config.accounts.size(), 1u);
}

} // namespace
} // namespace kalvo::settings
