/*
 * Checks the preparation of the data folder and the removal of interrupted saves in a temporary
 * profile, with fake storage services that count calls and fail on demand. Each call gets a new
 * context built from the fixture's members, so a hook or an error set on them takes effect at the
 * next call. Tests that need a file of their own in place run the legacy migration first and then
 * write it, before the preparation or the load sees the folder.
 */
#include "modules/settings/storage.h"

#include <gtest/gtest.h>

#include "modules/settings/config_store.h"
#include "modules/settings/config_writer.h"
#include "modules/settings/file_store.h"
#include "modules/settings/legacy_migration.h"
#include "modules/settings/testing/test_support.h"

namespace kalvo::settings {
namespace {

using namespace kalvo::settings::testing;

// The text expected in "settings.json" for a given client id, made with the same writer as the
// file, so a comparison checks the values and not the layout.
std::string settings_text(const std::string& id) {
  records::AppSettings settings;
  settings.googleOAuth = {id, "", "http://127.0.0.1:17832/oauth/google/callback", true};
  return records::to_pretty_json(settings);
}

using PrepareStorage = SettingsTest;

TEST_F(PrepareStorage, AFirstStartMakesEveryFile) {
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(read_file(data_dir / kLegacyMarkerName), "0.1.44\n");
  EXPECT_EQ(read_file(config_path()), records::to_pretty_json(records::default_app_config()));
  EXPECT_EQ(read_file(settings_path()), settings_text("built-in-id"));
  // The built-in secret must not reach the file in plain text.
  EXPECT_EQ(read_file(settings_path()).find("built-in-secret"), std::string::npos);
  for (const auto& file : {config_path(), settings_path(), data_dir / kLegacyMarkerName})
    EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_EQ(services.opens, 1);
  // The fake creates this file at the path it is given, so its presence shows that the right path
  // was passed.
  EXPECT_TRUE(fs::exists(data_dir / "cache.sqlite"));
}

TEST_F(PrepareStorage, ASecondRunRewritesNothing) {
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  // A save renames a new file over the old one, so the inode changes even when the same bytes are
  // written. Comparing contents would miss such a rewrite.
  const ino_t config = inode_of(config_path());
  const ino_t settings = inode_of(settings_path());
  // The legacy folder appears only after the marker was written, so the second run must leave it
  // alone.
  write_file(root / "local" / "VeltoMail" / "late.txt", "copied only before the marker");
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  EXPECT_EQ(inode_of(config_path()), config);
  EXPECT_EQ(inode_of(settings_path()), settings);
  EXPECT_FALSE(fs::exists(data_dir / "late.txt"));
  EXPECT_EQ(services.opens, 2) << "the schema step runs every time";
}

TEST_F(PrepareStorage, RemovesTheLeftoversOfInterruptedSavesAndNothingElse) {
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  // A save that ends between its temporary file and the rename, as a killed process does.
  fs::path interrupted;
  // The hook runs when the temporary file exists but has not been renamed yet. Failing here leaves
  // that file behind, and its real name is kept for the check below.
  before_rename = [&](const fs::path& temporary) -> Result<void> {
    interrupted = temporary;
    return fail("killed");
  };
  ASSERT_FALSE(save_app_config_file(context(), records::default_app_config()).ok());
  // Cleared so that later saves go through; the hook also refers to a local variable of this test.
  before_rename = {};
  ASSERT_TRUE(fs::exists(interrupted));

  struct Case {
    std::string name;
    bool removed;
  };
  // Only a leading dot, one of the two file names and exactly six letters or digits after ".tmp-"
  // make a leftover. Five or seven characters, a hyphen among them or a further extension keep the
  // file, as do the names of the database and the marker.
  const std::vector<Case> cases = {
      {".config.json.tmp-a1B2c3", true},
      {".settings.json.tmp-ZZZZZZ", true},
      {".config.json.tmp-12345", false},
      {".config.json.tmp-1234567", false},
      {".config.json.tmp-abc-ef", false},
      {".config.json.tmp-abcdef.bak", false},
      {"config.json.tmp-abcdef", false},
      {".cache.sqlite.tmp-abcdef", false},
      {"." + std::string(kLegacyMarkerName) + ".tmp-abcdef", false},
  };
  for (const auto& c : cases)
    write_file(data_dir / c.name, "leftover?");
  // A folder or a link by such a name is not a file of ours.
  fs::create_directory(data_dir / ".config.json.tmp-folder");
  // Both "linked" and "folder" have six letters, so the names fit the pattern and only the kind of
  // entry keeps them from being removed.
  fs::create_symlink(config_path(), data_dir / ".config.json.tmp-linked");

  remove_interrupted_saves(context());
  EXPECT_FALSE(fs::exists(interrupted));
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(data_dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(data_dir / ".config.json.tmp-folder"));
  EXPECT_TRUE(fs::is_symlink(data_dir / ".config.json.tmp-linked"));
  // The document itself is unchanged, although one of the entries was a link to it.
  EXPECT_EQ(read_file(config_path()), records::to_pretty_json(records::default_app_config()));
}

TEST_F(PrepareStorage, LeavesAnEmptyConfigToTheLoad) {
  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  write_file(config_path(), "");
  // The preparation asks only whether the file exists, so an empty one is not replaced here; the
  // load below writes the defaults.
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  EXPECT_EQ(read_file(config_path()), "");
  ASSERT_TRUE(load_app_config(context()).ok());
  EXPECT_EQ(read_file(config_path()), records::to_pretty_json(records::default_app_config()));
}

TEST_F(PrepareStorage, ABrokenSettingsFileDoesNotStopStartUp) {
  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  // JSON cut off in the middle, which cannot be parsed. It must keep its exact bytes through the
  // preparation.
  write_file(settings_path(), "{\"googleOAuth\": [");
  ASSERT_TRUE(prepare_app_storage(context()).ok());
  EXPECT_EQ(read_file(settings_path()), "{\"googleOAuth\": [");
  EXPECT_TRUE(load_app_config(context()).ok());
  // One open comes from the preparation and one from the load, which runs the preparation again.
  EXPECT_EQ(services.opens, 2);
}

TEST_F(PrepareStorage, ReturnsTheFirstFailure) {
  struct Case {
    std::string name;
    // Run inside the loop after the resets, so each failure is set up on a clean start.
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"data folder in the way", [&] { write_file(data_dir, "file"); }, "File exists"},
      {"legacy migration",
       [&] {
         // There must be a legacy database to copy, or the copy error would never be reached.
         write_file(root / "local" / "VeltoMail" / "cache.sqlite", "db");
         services.copy_error = "no space";
       },
       "O Kalvo não conseguiu migrar o banco SQLite legado para " +
           (data_dir / "cache.sqlite").string() + ": no space"},
      {"database schema", [&] { services.open_error = "file is not a database"; },
       "file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the data folder, the legacy folder and the marker, so every case begins as a
    // first start.
    fs::remove_all(root / "local");
    services.copy_error.reset();
    services.open_error.reset();
    c.arrange();
    auto prepared = prepare_app_storage(context());
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error(), c.error);
    // The load passes on the same error from its own preparation. In the migration case this also
    // shows that a failed copy is tried again and not marked as done.
    auto loaded = load_app_config(context());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), c.error);
  }
}

} // namespace
} // namespace kalvo::settings
