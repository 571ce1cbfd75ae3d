/*
 * Checks the stored folder positions through the public functions, with direct SQL where a state
 * has to be made or seen that those functions do not offer. Each test works on the cache database
 * at db_path from the shared fixture. The recurring distinction is between none, for a missing row
 * or unusable text, and an error, which is kept for a NULL position.
 */
#include "modules/db/folder_state.h"

#include "modules/db/testing/test_support.h"

#include <gtest/gtest.h>

namespace kalvo::db {
namespace {

using testing::CacheTest;

class FolderStateTest : public CacheTest {};

TEST_F(FolderStateTest, StoringAgainReplacesOnlyThePosition) {
  ASSERT_TRUE(save_folder_last_uid(db_path, "acc", "inbox", 42));
  // The second store meets the row of the first and takes the conflict branch; the count of 1
  // shows that no second row was added.
  ASSERT_TRUE(save_folder_last_uid(db_path, "acc", "inbox", 57));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders"), 1);
  EXPECT_EQ(*get_folder_last_uid_text(db_path, "acc", "inbox"), std::optional<std::string>("57"));
  // The insert used the folder id for both name and kind, and a plain position store never touches
  // uid_validity.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders WHERE name = 'inbox' AND kind = 'inbox' AND "
                   "uid_validity IS NULL"),
            1);

  // Only the position changes, even when the row was first made with other texts.
  sql("UPDATE folders SET name = 'Caixa', kind = 'system'");
  ASSERT_TRUE(upsert_folder_sync_state(db_path, "acc", "inbox", "60"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders WHERE name = 'Caixa' AND kind = 'system' AND "
                   "last_uid = '60'"),
            1);
}

TEST_F(FolderStateTest, PositionsAreKeptPerAccountAndFolder) {
  ASSERT_TRUE(save_folder_last_uid(db_path, "a", "inbox", 1));
  ASSERT_TRUE(save_folder_last_uid(db_path, "b", "inbox", 2));
  // The position is free text under any folder id, so a history id can sit beside the inbox UID of
  // the same account.
  ASSERT_TRUE(upsert_folder_sync_state(db_path, "a", "gmail-history-inbox", "98765"));
  EXPECT_EQ(*get_folder_last_uid(db_path, "a", "inbox"), std::optional<std::uint32_t>(1));
  EXPECT_EQ(*get_folder_last_uid(db_path, "b", "inbox"), std::optional<std::uint32_t>(2));
  EXPECT_EQ(*get_folder_last_uid_text(db_path, "a", "gmail-history-inbox"),
            std::optional<std::string>("98765"));
  // An account that was never stored is a success with none, not an error.
  EXPECT_EQ(*get_folder_last_uid(db_path, "c", "inbox"), std::nullopt);
  EXPECT_EQ(*get_folder_last_uid_text(db_path, "a", "sent"), std::nullopt);

  ASSERT_TRUE(delete_folder_row(db_path, "a", "inbox"));
  EXPECT_EQ(*get_folder_last_uid(db_path, "a", "inbox"), std::nullopt);
  EXPECT_EQ(*get_folder_last_uid(db_path, "b", "inbox"), std::optional<std::uint32_t>(2));
  // The row is already gone; deleting nothing still succeeds.
  EXPECT_TRUE(delete_folder_row(db_path, "a", "inbox"));
}

TEST_F(FolderStateTest, StoredTextsThatAreNotUidsReadAsNone) {
  struct Case {
    std::string stored;
    std::optional<std::uint32_t> expected;
  };
  // The limits are exact: 4294967295 is the largest accepted value and 4294967296 the first
  // refused. The twenty-digit text is larger than 64 bits can hold, so it would slip through a
  // parser that checked the range only at the end, after wrapping. The last text has digits
  // outside ASCII, which do not count as digits here.
  const std::vector<Case> cases = {
      {"42", 42},
      {"+42", 42},
      {"0042", 42},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"4a", std::nullopt},
      {"٤٢", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored '" + c.stored + "'");
    // Stores the raw text; save_folder_last_uid takes a number and could never write most of
    // these.
    ASSERT_TRUE(upsert_folder_sync_state(db_path, "acc", "inbox", c.stored));
    auto uid = get_folder_last_uid(db_path, "acc", "inbox");
    ASSERT_TRUE(uid) << uid.error();
    EXPECT_EQ(*uid, c.expected);
  }
  // Zero is a real position, stored as "0", and must stay distinct from nothing stored.
  ASSERT_TRUE(save_folder_last_uid(db_path, "acc", "inbox", 0));
  EXPECT_EQ(*get_folder_last_uid_text(db_path, "acc", "inbox"), std::optional<std::string>("0"));
}

TEST_F(FolderStateTest, ANullPositionIsAnError) {
  // Direct SQL is needed because the store functions bind a text for last_uid every time; leaving
  // the column out here makes it NULL.
  sql("INSERT INTO folders (id, account_id, name, kind) VALUES ('inbox', 'acc', 'inbox', 'inbox')");
  auto text = get_folder_last_uid_text(db_path, "acc", "inbox");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "column 0 (last_uid) holds NULL where TEXT is required");
  // The numeric reader must pass the error on. Turning it into none would make a damaged row look
  // like a folder never synchronised.
  EXPECT_FALSE(get_folder_last_uid(db_path, "acc", "inbox"));
}

TEST_F(FolderStateTest, TheUidValidityIsStoredWithThePositionAndOlderRowsHaveNone) {
  ASSERT_TRUE(save_folder_last_uid(db_path, "acc", "inbox", 9));
  // Two different causes of none: here the row exists with a NULL validity, in the next line there
  // is no row.
  EXPECT_EQ(*get_folder_uid_validity(db_path, "acc", "inbox"), std::nullopt);
  EXPECT_EQ(*get_folder_uid_validity(db_path, "acc", "sent"), std::nullopt);

  // 4000000000 is above 2147483647, so a validity squeezed through a signed 32-bit integer would
  // come back changed.
  ASSERT_TRUE(save_folder_uid_position(db_path, "acc", "inbox", 12, 4000000000u));
  EXPECT_EQ(*get_folder_last_uid(db_path, "acc", "inbox"), std::optional<std::uint32_t>(12));
  EXPECT_EQ(*get_folder_uid_validity(db_path, "acc", "inbox"),
            std::optional<std::uint32_t>(4000000000u));
  EXPECT_EQ(*get_folder_uid_validity(db_path, "other", "inbox"), std::nullopt);

  // A plain position store leaves the validity it counts in.
  ASSERT_TRUE(save_folder_last_uid(db_path, "acc", "inbox", 15));
  EXPECT_EQ(*get_folder_uid_validity(db_path, "acc", "inbox"),
            std::optional<std::uint32_t>(4000000000u));

  // Text that is no number reads as none for the validity too, since it goes through the same
  // parser as the last UID.
  sql("UPDATE folders SET uid_validity = 'x'");
  EXPECT_EQ(*get_folder_uid_validity(db_path, "acc", "inbox"), std::nullopt);
}

TEST_F(FolderStateTest, TheModSequenceTravelsWithThePositionAndNoneClearsIt) {
  EXPECT_EQ(*get_folder_highest_mod_sequence(db_path, "acc", "inbox"), std::nullopt);
  // This number has nineteen digits, the longest text that the reader accepts.
  ASSERT_TRUE(save_folder_uid_position(db_path, "acc", "inbox", 12, 7, 9223372036854775807u));
  EXPECT_EQ(*get_folder_highest_mod_sequence(db_path, "acc", "inbox"),
            std::optional<std::uint64_t>(9223372036854775807u));
  EXPECT_EQ(*get_folder_highest_mod_sequence(db_path, "other", "inbox"), std::nullopt);
  // Leaving out the last argument means none, which clears the stored sequence even though the
  // validity is the same 7. The position still moves on to 13.
  ASSERT_TRUE(save_folder_uid_position(db_path, "acc", "inbox", 13, 7));
  EXPECT_EQ(*get_folder_highest_mod_sequence(db_path, "acc", "inbox"), std::nullopt);
  EXPECT_EQ(*get_folder_last_uid(db_path, "acc", "inbox"), std::optional<std::uint32_t>(13));
  // These are SQL literals, quotes included, as they are pasted into the UPDATE. '12 ' matters
  // most: two good digits come before the space, and the part already read must not be returned.
  for (const char* stored : {"'x'", "''", "'-1'", "'12 '"}) {
    sql(("UPDATE folders SET highest_modseq = " + std::string(stored)).c_str());
    EXPECT_EQ(*get_folder_highest_mod_sequence(db_path, "acc", "inbox"), std::nullopt) << stored;
  }
}

} // namespace
} // namespace kalvo::db
