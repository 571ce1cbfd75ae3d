/*
 * Runs the migration on real files under the fixture's root and checks what lands in the data
 * folder, the exact error texts and the marker. The fixture names a user and a machine-wide legacy
 * folder without creating them, so a test decides which exist by writing into them. Database
 * copies go through the fixture's services object, which records source and target and can be told
 * to fail.
 */
#include "modules/settings/legacy_migration.h"

#include <gtest/gtest.h>

#include "common/build_settings.h"
#include "modules/settings/testing/test_support.h"

namespace kalvo::settings {
namespace {

using namespace kalvo::settings::testing;

class LegacyMigration : public SettingsTest {
protected:
  void SetUp() override {
    // The base set-up goes first, since the paths below build on its root.
    SettingsTest::SetUp();
    set_env("PROGRAMDATA", (root / "programdata").string());
    user_legacy = root / "local" / "VeltoMail";
    machine_legacy = root / "programdata" / "VeltoMail";
  }

  fs::path marker() const { return data_dir / kLegacyMarkerName; }

  // Every file under the data folder, as relative paths, the marker and the leftovers of
  // interrupted writes left out.
  std::vector<std::string> data_files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(data_dir)) {
      // An interrupted marker write leaves a temporary file such as
      // ".legacy-storage-migrated-v1.tmp-" plus six characters. It is matched by the ".tmp-" part
      // because the ending varies.
      const bool leftover = entry.path().filename().string().find(".tmp-") != std::string::npos;
      if (!entry.is_directory() && entry.path() != marker() && !leftover)
        files.push_back(fs::relative(entry.path(), data_dir).string());
    }
    // Directory iteration has no fixed order, so the list is sorted to compare with literals.
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path user_legacy;
  fs::path machine_legacy;
};

// A table of environments, none of which needs folders on disk: the function under test just
// builds paths.
TEST_F(LegacyMigration, ListsTheUserAndTheMachineFolders) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"both", {{"LOCALAPPDATA", "/l"}, {"PROGRAMDATA", "/p"}}, {"/l/VeltoMail", "/p/VeltoMail"}},
      {"no PROGRAMDATA, no machine folder", {{"LOCALAPPDATA", "/l"}}, {"/l/VeltoMail"}},
      {"the same folder twice is listed once",
       {{"LOCALAPPDATA", "/l"}, {"PROGRAMDATA", "/l/"}},
       {"/l/VeltoMail"}},
      {"XDG data home", {{"XDG_DATA_HOME", "/x"}}, {"/x/VeltoMail"}},
      {"home", {{"HOME", "/h"}}, {"/h/.local/share/VeltoMail"}},
      {"empty values count as set", {{"LOCALAPPDATA", ""}, {"PROGRAMDATA", ""}}, {"VeltoMail"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the fixture set, so that a case sees its own variables and no others.
    for (const auto& name : kFolderVariables)
      unset_env(name);
    for (const auto& [name, value] : c.env)
      set_env(name, value);
    EXPECT_EQ(list_legacy_storage_folders(env), c.expected);
  }
}

// A run with nothing to copy still counts as done: the marker is written, which spares later
// starts the search.
TEST_F(LegacyMigration, WithoutLegacyFoldersWritesOnlyTheMarker) {
  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  EXPECT_EQ(read_file(marker()), std::string(common::kAppVersion) + "\n");
  // Pins the literal version as well, so this line has to change together with kAppVersion.
  EXPECT_EQ(read_file(marker()), "0.1.44\n");
  EXPECT_EQ(mode_of(marker()), 0600u);
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_TRUE(data_files().empty());
  EXPECT_TRUE(services.copies.empty());
}

// One legacy folder holds something for each skip rule, at the top and one level down, next to
// ordinary files that must arrive.
TEST_F(LegacyMigration, CopiesWithoutOverwritingAndSkipsLinksDatabasesAndJournals) {
  write_file(user_legacy / "config.json", "legacy config");
  write_file(user_legacy / "settings.json", "legacy settings");
  write_file(user_legacy / "attachments" / "m1" / "a.pdf", "pdf");
  // A database below the top level is neither copied as a file nor handed to the storage service,
  // so it must be absent from both results.
  write_file(user_legacy / "attachments" / "cache.sqlite", "nested database");
  write_file(user_legacy / "cache.sqlite", "legacy database");
  for (const char* journal : {"cache.sqlite-wal", "cache.sqlite-shm", "cache.sqlite-journal"}) {
    write_file(user_legacy / journal, "journal");
    write_file(user_legacy / "attachments" / journal, "journal");
  }
  write_file(user_legacy / "attachments" / kLegacyMarkerName, "old marker");
  write_file(root / "elsewhere" / "secret.txt", "not ours");
  // One link to a file and one to a folder: following either would bring "secret.txt" into the
  // data folder.
  fs::create_symlink(root / "elsewhere" / "secret.txt", user_legacy / "file-link");
  fs::create_symlink(root / "elsewhere", user_legacy / "folder-link");
  // Written before the run, so the legacy "config.json" meets an existing file while
  // "settings.json" finds its place free.
  write_file(config_path(), "current config");

  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  // Four files remain. The nested database, the six journals, the nested marker and both links are
  // gone, and "cache.sqlite" is there through the storage service.
  EXPECT_EQ(data_files(), (std::vector<std::string>{"attachments/m1/a.pdf", "cache.sqlite",
                                                    "config.json", "settings.json"}));
  EXPECT_EQ(read_file(config_path()), "current config") << "an existing file is never replaced";
  EXPECT_EQ(read_file(settings_path()), "legacy settings");
  EXPECT_EQ(mode_of(settings_path()), 0600u);
  // Exactly one call, for the top-level database, although two files of that name exist.
  ASSERT_EQ(services.copies.size(), 1u);
  EXPECT_EQ(services.copies[0].first, (user_legacy / "cache.sqlite").string());
  EXPECT_EQ(services.copies[0].second, (data_dir / "cache.sqlite").string());
  EXPECT_TRUE(fs::exists(marker()));

  // Once the marker is there nothing is copied again.
  fs::remove(settings_path());
  // The removed "settings.json" would come back if this run copied anything; its absence shows
  // that the marker alone stops the migration.
  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_EQ(services.copies.size(), 1u);
}

// Both legacy folders hold "cache.sqlite" and "notes.txt", so the order of the folders shows in
// the contents: the user's versions stay, and the machine-wide folder adds just "machine.txt".
TEST_F(LegacyMigration, TheFirstLegacyDatabaseWinsAndALinkedLegacyFolderIsVisited) {
  write_file(root / "real-user-folder" / "cache.sqlite", "user database");
  write_file(root / "real-user-folder" / "notes.txt", "user notes");
  // The link's parent folder has to exist before the link can be made.
  fs::create_directories(user_legacy.parent_path());
  // The legacy folder itself is a link here and must be followed, whereas links inside a legacy
  // folder are skipped.
  fs::create_directory_symlink(root / "real-user-folder", user_legacy);
  write_file(machine_legacy / "cache.sqlite", "machine database");
  write_file(machine_legacy / "notes.txt", "machine notes");
  write_file(machine_legacy / "machine.txt", "machine only");

  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  ASSERT_EQ(services.copies.size(), 1u);
  EXPECT_EQ(read_file(data_dir / "cache.sqlite"), "user database");
  EXPECT_EQ(read_file(data_dir / "notes.txt"), "user notes");
  EXPECT_EQ(read_file(data_dir / "machine.txt"), "machine only");
}

// Four runs over the same folders. The first three stop at successive stages: copying files,
// copying the database, writing the marker. The fourth has to finish from whatever they left.
TEST_F(LegacyMigration, AFailureLeavesTheMarkerUnwrittenAndTheNextRunCarriesOn) {
  write_file(user_legacy / "a.txt", "a");
  write_file(user_legacy / "attachments" / "b.txt", "b");
  write_file(user_legacy / "cache.sqlite", "legacy database");
  // A plain file bearing the folder's name makes creating "attachments" fail. Whether "a.txt" was
  // copied before that depends on the iteration order, so it is not checked here.
  write_file(data_dir / "attachments", "a file where the folder goes");

  auto first = migrate_legacy_storage(context(), data_dir);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Não foi possível criar a pasta de migração " +
                               (data_dir / "attachments").string() + ": File exists");
  EXPECT_FALSE(fs::exists(marker()));

  fs::remove(data_dir / "attachments");
  // With the obstacle gone, the files copy and the run gets as far as the database.
  services.copy_error = "disk full";
  auto second = migrate_legacy_storage(context(), data_dir);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "O Kalvo não conseguiu migrar o banco SQLite legado para " +
                                (data_dir / "cache.sqlite").string() + ": disk full");
  EXPECT_FALSE(fs::exists(marker()));

  services.copy_error.reset();
  // The hook's error stands for a crash just before the marker's rename, when all the data is
  // already in place.
  before_rename = [](const fs::path&) -> Result<void> { return fail("crashed"); };
  auto third = migrate_legacy_storage(context(), data_dir);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "O Kalvo migrou os dados, mas não conseguiu registrar a conclusão em " +
                               marker().string() + ": crashed");

  before_rename = {};
  ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
  EXPECT_TRUE(fs::exists(marker()));
  // The third run's temporary file may still lie in the data folder; data_files() leaves it out,
  // so the list shows migrated data alone.
  EXPECT_EQ(data_files(), (std::vector<std::string>{"a.txt", "attachments/b.txt", "cache.sqlite"}));
}

TEST_F(LegacyMigration, ReportsADataFolderThatCannotBeMade) {
  // A file sits where the data folder should be, so the run fails at its first step, before the
  // marker or a legacy folder is looked at.
  write_file(data_dir, "in the way");
  auto result = migrate_legacy_storage(context(), data_dir);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "O Kalvo não conseguiu preparar a pasta de dados " + data_dir.string() +
                                ": File exists");
}

} // namespace
} // namespace kalvo::settings
