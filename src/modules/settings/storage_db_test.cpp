// The storage preparation and the legacy migration against the real cache database.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>

#include "common/build_settings.h"
#include "modules/settings/legacy_migration.h"
#include "modules/settings/storage.h"
#include "modules/settings/test_support.h"

namespace kalvo::settings {
namespace {

using namespace kalvo::settings::testing;

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

SqlitePtr open_db(const fs::path& path) {
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  return SqlitePtr(raw);
}

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
}

// The first column of the first row, as text.
std::string query(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(db);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW)
    return "";
  const auto* text = sqlite3_column_text(raw, 0);
  return text ? reinterpret_cast<const char*>(text) : "";
}

class RealStorage : public SettingsTest {
protected:
  void SetUp() override {
    SettingsTest::SetUp();
    detail::use_storage_services(nullptr);
    detail::use_builtin_oauth_client(std::nullopt); // the build's own settings
  }
};

TEST_F(RealStorage, AFirstStartOnAnEmptyFolderWritesTheDefaultFilesAndTheSchema) {
  ASSERT_TRUE(prepare_app_storage().ok());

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
  EXPECT_EQ(query(db.get(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(read_file(data_dir / kLegacyMarkerName), "0.1.44\n");
}

TEST_F(RealStorage, TheLegacyDatabaseComesOverWholeAndItsJournalStaysBehind) {
  const fs::path legacy = root / "local" / "VeltoMail";
  fs::create_directories(legacy);
  // A legacy database whose last rows still sit in its write-ahead log.
  auto old_db = open_db(legacy / "cache.sqlite");
  exec(old_db.get(), "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                     "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('in the log');");
  ASSERT_TRUE(fs::exists(legacy / "cache.sqlite-wal"));

  ASSERT_TRUE(migrate_legacy_storage(data_dir).ok());
  EXPECT_FALSE(fs::exists(data_dir / "cache.sqlite-wal"));
  EXPECT_FALSE(fs::exists(data_dir / "cache.sqlite-shm"));
  auto copied = open_db(data_dir / "cache.sqlite");
  EXPECT_EQ(query(copied.get(), "SELECT text FROM notes"), "in the log");
  copied.reset();

  // The schema step then upgrades the copy in place.
  ASSERT_TRUE(prepare_app_storage().ok());
  copied = open_db(data_dir / "cache.sqlite");
  EXPECT_EQ(query(copied.get(), "SELECT text FROM notes"), "in the log");
  EXPECT_EQ(query(copied.get(), "SELECT name FROM sqlite_master WHERE name = 'messages'"),
            "messages");
}

} // namespace
} // namespace kalvo::settings
