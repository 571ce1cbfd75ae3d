#include "modules/db/cache_database.h"
#include "modules/db/folder_state.h"

#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/testing/test_support.h"

#include "tests/support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace kalvo::db {
namespace {

using testing::CacheTest;
using ::testing::HasSubstr;
using testing::sample_message;
using ::testing::StartsWith;
using testing::TempDir;

// Collects one column of the query's rows in the order the query gives them. An SQL NULL becomes
// the text "NULL", so it cannot be told from a stored string of that spelling. If the prepare
// fails, the expectation records the error and the loop condition keeps the failed statement from
// being stepped, which leaves an empty list.
std::vector<std::string> texts(Connection& connection, const std::string& query, int column = 0) {
  std::vector<std::string> out;
  auto statement = connection.prepare(query);
  EXPECT_TRUE(statement) << statement.error();
  while (statement && statement->step().value()) {
    out.push_back(statement->is_null(column) ? "NULL" : statement->text(column).value());
  }
  return out;
}

// One line per column of PRAGMA table_info: "name|type|notnull|default|pk".
std::vector<std::string> table_columns(Connection& connection, const std::string& table) {
  std::vector<std::string> out;
  auto statement = connection.prepare("SELECT name, type, \"notnull\", dflt_value, pk "
                                      "FROM pragma_table_info(?1) ORDER BY cid",
                                      table);
  EXPECT_TRUE(statement) << statement.error();
  while (statement && statement->step().value()) {
    // The default is the SQL text of the declaration, so an empty string default reads as two
    // quotes, while NULL means that none was declared. The last field is the 1-based position in
    // the primary key, or 0 outside it: in folders, id gives 1 and account_id gives 2.
    out.push_back(statement->text(0).value() + "|" + statement->text(1).value() + "|" +
                  std::to_string(statement->int64(2).value()) + "|" +
                  (statement->is_null(3) ? "NULL" : statement->text(3).value()) + "|" +
                  std::to_string(statement->int64(4).value()));
  }
  return out;
}

// The table name is pasted into the SQL rather than bound, because texts() takes no parameters;
// callers pass fixed names.
std::vector<std::string> column_names(Connection& connection, const std::string& table) {
  return texts(connection, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// The tests on this fixture inspect the database at db_path without creating the schema first, so
// they rely on CacheTest having done that during setup.
class SchemaTest : public CacheTest {};

TEST_F(SchemaTest, CreatedDatabaseHasExactlyTheTables) {
  auto db = connect();
  // Tables and indexes being the sole object types also rules out views and triggers, which the
  // name list below would not show.
  EXPECT_THAT(texts(db, "SELECT DISTINCT type FROM sqlite_master ORDER BY type"),
              ::testing::ElementsAre("index", "table"));
  // sqlite_sequence is SQLite's own bookkeeping for the AUTOINCREMENT keys.
  EXPECT_THAT(texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ::testing::ElementsAre(
                  "attachments", "folders", "mail_rules", "messages", "pending_changes",
                  "rule_creation_equivalence", "rule_creation_idempotency", "rule_executions",
                  "rule_history", "rule_migration_backups", "rule_schema_meta", "sqlite_sequence"));
}

TEST_F(SchemaTest, CreatedDatabaseHasExactlyTheColumns) {
  // The order within a table matters, since whole vectors are compared. highest_modseq closes
  // folders because it is not in the CREATE TABLE text: ensure_column adds it afterwards. The TEXT
  // primary keys show notnull 0 because SQLite does not imply NOT NULL for them.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"messages",
       {"id|TEXT|0|NULL|1", "account_id|TEXT|1|NULL|0", "folder|TEXT|1|NULL|0",
        "from_addr|TEXT|1|''|0", "to_addr|TEXT|1|''|0", "cc_addr|TEXT|1|''|0",
        "subject|TEXT|1|''|0", "body_preview|TEXT|1|''|0", "body|TEXT|1|''|0",
        "raw_headers|TEXT|1|''|0", "received_at|TEXT|1|''|0", "is_read|INTEGER|1|0|0",
        "is_important|INTEGER|1|0|0", "category|TEXT|0|NULL|0", "has_attachments|INTEGER|1|0|0",
        "server_uid_validity|INTEGER|0|NULL|0", "server_uid|INTEGER|0|NULL|0"}},
      {"attachments",
       {"id|TEXT|0|NULL|1", "message_id|TEXT|1|NULL|0", "file_name|TEXT|1|NULL|0",
        "mime_type|TEXT|1|''|0", "size_bytes|INTEGER|1|0|0", "cached_path|TEXT|0|NULL|0"}},
      {"folders",
       {"id|TEXT|1|NULL|1", "account_id|TEXT|1|NULL|2", "name|TEXT|1|NULL|0", "kind|TEXT|1|NULL|0",
        "uid_validity|TEXT|0|NULL|0", "last_uid|TEXT|0|NULL|0", "highest_modseq|TEXT|0|NULL|0"}},
      {"mail_rules",
       {"id|TEXT|0|NULL|1", "account_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0",
        "enabled|INTEGER|1|1|0", "sort_order|INTEGER|1|0|0", "revision|INTEGER|1|1|0",
        "rule_json|TEXT|1|NULL|0", "last_run_at|TEXT|0|NULL|0", "processed_count|INTEGER|1|0|0",
        "last_error|TEXT|0|NULL|0", "updated_at|TEXT|1|NULL|0"}},
      {"rule_executions",
       {"id|INTEGER|0|NULL|1", "account_id|TEXT|1|NULL|0", "message_id|TEXT|1|NULL|0",
        "rule_id|TEXT|1|NULL|0", "rule_revision|INTEGER|1|NULL|0", "action_key|TEXT|1|NULL|0",
        "executed_at|TEXT|1|NULL|0", "result|TEXT|1|NULL|0", "error|TEXT|0|NULL|0"}},
      {"rule_history",
       {"id|INTEGER|0|NULL|1", "rule_id|TEXT|1|NULL|0", "account_id|TEXT|1|NULL|0",
        "message_id|TEXT|1|NULL|0", "executed_at|TEXT|1|NULL|0", "result|TEXT|1|NULL|0",
        "actions_json|TEXT|1|'[]'|0", "error|TEXT|0|NULL|0"}},
      {"rule_migration_backups",
       {"id|INTEGER|0|NULL|1", "created_at|TEXT|1|NULL|0", "source|TEXT|1|NULL|0",
        "rules_json|TEXT|1|NULL|0"}},
      {"rule_schema_meta", {"key|TEXT|0|NULL|1", "value|TEXT|1|NULL|0"}},
      {"pending_changes",
       {"id|INTEGER|0|NULL|1", "account_id|TEXT|1|NULL|0", "message_id|TEXT|1|NULL|0",
        "kind|TEXT|1|NULL|0", "folder|TEXT|1|NULL|0", "uid|INTEGER|0|NULL|0",
        "message_id_header|TEXT|1|''|0", "target_folder|TEXT|0|NULL|0", "detail|TEXT|0|NULL|0",
        "value|INTEGER|1|0|0", "rule_id|TEXT|0|NULL|0", "rule_revision|INTEGER|1|0|0",
        "action_key|TEXT|0|NULL|0", "recorded_at|TEXT|1|NULL|0"}},
      {"rule_creation_idempotency",
       {"idempotency_key|TEXT|0|NULL|1", "rule_id|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0"}},
      {"rule_creation_equivalence",
       {"equivalence_key|TEXT|0|NULL|1", "rule_id|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0"}},
  };
  auto db = connect();
  for (const auto& [table, columns] : expected)
    EXPECT_EQ(table_columns(db, table), columns) << table;
  // The loop above would not notice a table missing from the map, so the number of tables is
  // compared too. sqlite_sequence is left out because SQLite makes it itself.
  EXPECT_THAT(texts(db, "SELECT m.name FROM sqlite_master m WHERE type = 'table' AND name NOT IN "
                        "('sqlite_sequence') ORDER BY name")
                  .size(),
              expected.size());
}

TEST_F(SchemaTest, CreatedDatabaseHasExactlyTheIndexesAndKeys) {
  auto db = connect();
  // Every index with its table, uniqueness and origin (c: created, u: UNIQUE, pk: primary key),
  // then its key columns with their direction.
  std::vector<std::string> indexes;
  for (const std::string& table :
       texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // "unique" is an SQL keyword and has to be quoted to be read as a column name. Ordering by
    // name within tables that are themselves sorted makes the final list independent of creation
    // order.
    auto list = db.prepare("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1) "
                           "ORDER BY name",
                           table);
    ASSERT_TRUE(list) << list.error();
    while (list->step().value()) {
      const std::string name = list->text(0).value();
      std::string line = table + " " + name + " unique=" + std::to_string(list->int64(1).value()) +
                         " " + list->text(2).value() + (list->int64(3).value() ? " partial" : "") +
                         " (";
      // index_xinfo also lists the auxiliary columns an index stores, such as the rowid, with key
      // = 0; the filter leaves the declared key columns. fold_account_folder_page_index counts key
      // columns with the same filter.
      auto keys = db.prepare("SELECT name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 "
                             "ORDER BY seqno",
                             name);
      ASSERT_TRUE(keys) << keys.error();
      bool first = true;
      while (keys->step().value()) {
        // For idx_messages_folder_page this builds "folder, received_at DESC, id DESC": the first
        // column gets no separator, and ascending columns get no suffix.
        line +=
            (first ? "" : ", ") + keys->text(0).value() + (keys->int64(1).value() ? " DESC" : "");
        first = false;
      }
      indexes.push_back(line + ")");
    }
  }
  // Tables keyed on INTEGER PRIMARY KEY, such as rule_history, have no pk entry because that
  // column is the rowid itself. TEXT and composite keys get an sqlite_autoindex instead.
  EXPECT_THAT(
      indexes,
      ::testing::ElementsAre(
          "attachments idx_attachments_message unique=0 c (message_id)",
          "attachments sqlite_autoindex_attachments_1 unique=1 pk (id)",
          "folders sqlite_autoindex_folders_1 unique=1 pk (id, account_id)",
          "mail_rules idx_mail_rules_account_order unique=0 c (account_id, enabled, sort_order, "
          "id)",
          "mail_rules sqlite_autoindex_mail_rules_1 unique=1 pk (id)",
          "messages idx_messages_account_folder unique=0 c (account_id, folder)",
          "messages idx_messages_account_folder_received unique=0 c (account_id, folder, "
          "received_at DESC, id DESC)",
          "messages idx_messages_account_received unique=0 c (account_id, received_at DESC)",
          "messages idx_messages_folder_page unique=0 c (folder, received_at DESC, id DESC)",
          "messages idx_messages_received_at unique=0 c (received_at)",
          "messages idx_messages_search unique=0 c (from_addr, to_addr, subject)",
          "messages sqlite_autoindex_messages_1 unique=1 pk (id)",
          "pending_changes idx_pending_changes_account_message unique=0 c (account_id, "
          "message_id)",
          "rule_creation_equivalence sqlite_autoindex_rule_creation_equivalence_1 unique=1 pk "
          "(equivalence_key)",
          "rule_creation_idempotency sqlite_autoindex_rule_creation_idempotency_1 unique=1 pk "
          "(idempotency_key)",
          "rule_executions idx_rule_executions_message unique=0 c (account_id, message_id, "
          "rule_id)",
          "rule_executions sqlite_autoindex_rule_executions_1 unique=1 u (account_id, message_id, "
          "rule_id, rule_revision, action_key)",
          "rule_history idx_rule_history_account_date unique=0 c (account_id, executed_at DESC)",
          "rule_history idx_rule_history_rule_date unique=0 c (rule_id, executed_at DESC)",
          "rule_schema_meta sqlite_autoindex_rule_schema_meta_1 unique=1 pk (key)"));

  // The one foreign key of the schema.
  std::vector<std::string> keys;
  // Going through all tables, rather than attachments alone, makes a foreign key added anywhere
  // else fail this test.
  for (const std::string& table :
       texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    auto list = db.prepare("SELECT \"table\", \"from\", \"to\", on_update, on_delete "
                           "FROM pragma_foreign_key_list(?1)",
                           table);
    ASSERT_TRUE(list) << list.error();
    while (list->step().value())
      keys.push_back(table + "." + list->text(1).value() + " -> " + list->text(0).value() + "." +
                     list->text(2).value() + " ON UPDATE " + list->text(3).value() + " ON DELETE " +
                     list->text(4).value());
  }
  EXPECT_THAT(keys, ::testing::ElementsAre(
                        "attachments.message_id -> messages.id ON UPDATE NO ACTION ON DELETE "
                        "CASCADE"));
}

TEST_F(SchemaTest, JournalModeIsStoredAndConnectionsEnforceForeignKeys) {
  auto db = connect();
  EXPECT_THAT(texts(db, "PRAGMA journal_mode"), ::testing::ElementsAre("wal"));
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar("PRAGMA busy_timeout"), 5000);
  // NORMAL: a WAL file is flushed at checkpoints, not at every commit.
  EXPECT_EQ(scalar("PRAGMA synchronous"), 1);
}

TEST_F(SchemaTest, OpeningAgainChangesNothing) {
  ASSERT_TRUE(store_synced_messages(db_path, {{sample_message("m1"), {}}}));
  // Indexes that SQLite makes for keys have a NULL sql column, and joining NULL with || would turn
  // the whole line into NULL. ifnull keeps their type and name in the dump.
  const auto dump = [&] {
    auto db = connect();
    return texts(db, "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master "
                     "ORDER BY name");
  };
  const auto before = dump();
  ASSERT_TRUE(open_cache_database(db_path));
  EXPECT_EQ(dump(), before);
  // Equal schemas alone would not reveal a table that was dropped and made again, so the row
  // stored beforehand must still be there.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 1);
}

TEST_F(SchemaTest, ConstraintsOfTheSchema) {
  // Two attachments share one message, so that the delete further down has to cascade to more than
  // one row.
  sql("INSERT INTO messages (id, account_id, folder) VALUES ('m1', 'acc', 'inbox');"
      "INSERT INTO attachments (id, message_id, file_name) VALUES ('a1', 'm1', 'x.pdf');"
      "INSERT INTO attachments (id, message_id, file_name) VALUES ('a2', 'm1', 'y.pdf');");
  auto db = connect();
  auto orphan = db.execute("INSERT INTO attachments (id, message_id, file_name) "
                           "VALUES ('a3', 'nobody', 'z.pdf')");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

  // Removes a1 and a2 through ON DELETE CASCADE, which needs foreign keys enforced on this
  // connection. The rejected a3 was never stored, so the count falls from 2 to 0.
  ASSERT_TRUE(db.execute("DELETE FROM messages WHERE id = 'm1'"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attachments"), 0);

  // The message m1 is gone by now, yet the insert works because rule_executions has no foreign key
  // to messages. The sole parameter is the result, which is not part of the UNIQUE key: "success"
  // and then "error" for the same action still collide.
  const char* execution = "INSERT INTO rule_executions (account_id, message_id, rule_id, "
                          "rule_revision, action_key, executed_at, result) "
                          "VALUES ('acc', 'm1', 'r1', 1, 'k', '2026-01-01T00:00:00+00:00', ?1)";
  ASSERT_TRUE(db.execute(execution, "success"));
  auto twin = db.execute(execution, "error");
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error(), "UNIQUE constraint failed: rule_executions.account_id, "
                          "rule_executions.message_id, rule_executions.rule_id, "
                          "rule_executions.rule_revision, rule_executions.action_key");

  // Folder state is keyed on the pair.
  sql("INSERT INTO folders (id, account_id, name, kind) VALUES ('inbox', 'a', 'inbox', 'inbox');"
      "INSERT INTO folders (id, account_id, name, kind) VALUES ('inbox', 'b', 'inbox', 'inbox');");
  // The same folder id was accepted for accounts a and b just above; repeating the pair (inbox, a)
  // is what breaks the composite key.
  auto same_pair = db.execute("INSERT INTO folders (id, account_id, name, kind) "
                              "VALUES ('inbox', 'a', 'inbox', 'inbox')");
  ASSERT_FALSE(same_pair);
  EXPECT_EQ(same_pair.error(), "UNIQUE constraint failed: folders.id, folders.account_id");
}

TEST(CacheDatabase, OperationsOnADatabaseWithoutSchemaFailWithSQLiteText) {
  TempDir dir;
  // The file does not exist beforehand. The error names the table, not the file, which shows that
  // opening succeeded with an empty database and that the query was what failed.
  auto found = get_cached_message(dir.file("empty.sqlite"), "acc", "m1");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "no such table: messages");
}

TEST(CacheDatabase, OpenFailureIsSQLiteText) {
  TempDir dir;
  // SQLite can create a database file but not the folder it belongs in, so opening fails before
  // any of the schema script runs.
  auto opened = open_cache_database(dir.file("missing-folder/cache.sqlite"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "unable to open database file");
}

// Sets the process's umask for the guard's lifetime and puts the previous one back.
class UmaskGuard {
public:
  // umask() sets the new mask and returns the old one, so a single call both applies the guard and
  // saves what the destructor needs. The mask belongs to the whole process, so files created by
  // other threads meanwhile are affected as well.
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }
  // A copied guard would put the mask back a second time, possibly while another guard was still
  // in force.
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
  mode_t previous_;
};

// Cached mail is the user's alone: however the file comes to be, the database, its write-ahead
// log and its shared-memory index are 0600 under a umask that lets others read.
TEST(CacheDatabase, ItsFilesAreTheOwnersAloneWhateverTheUmask) {
  // Under 022 a file created with mode 0666 comes out as 0644, readable by others, so a result of
  // 0600 has to come from the database code. Declared before the directory, the guard is destroyed
  // after it and covers the whole test.
  const UmaskGuard umask(022);
  TempDir dir;
  // A source that others may read, with transactions still in its write-ahead log.
  const std::string source = dir.file("source.sqlite");
  ASSERT_TRUE(open_cache_database(source));
  // This connection stays open until the test ends. Were it the last one and closed, SQLite would
  // normally fold the log into the main file and delete it, and the byte copy case would have no
  // log to copy.
  auto writer = Connection::open(source).value();
  ASSERT_TRUE(writer.execute_script("PRAGMA wal_autocheckpoint = 0"));
  ASSERT_TRUE(upsert_message_row(writer, sample_message("m1")));
  for (const char* suffix : {"", "-wal"})
    std::filesystem::permissions(source + suffix, std::filesystem::perms(0644));

  struct Case {
    std::string name;
    std::function<Result<void>(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"the schema creates it", [](const std::string& path) { return open_cache_database(path); }},
      {"any connection creates it",
       [](const std::string& path) -> Result<void> {
         // Opens a plain connection without going through open_cache_database, which shows that
         // the private mode does not depend on the schema step.
         KALVO_TRY(auto connection, Connection::open(path));
         return connection.execute_script("CREATE TABLE t (v)");
       }},
      {"a copy through VACUUM INTO",
       [&](const std::string& path) { return copy_cache_database(source, path); }},
      {"a byte copy with its log",
       [&](const std::string& path) {
         // A damaged file in the way makes VACUUM INTO fail.
         std::ofstream(path) << "not a database";
         // The temporary stream on the line above is destroyed at the end of its statement, so the
         // junk text is already on disk when the copy starts. copy_cache_database then removes
         // that file and copies the bytes of the source, whose mode is 0644 at this point.
         return copy_cache_database(source, path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name + ".sqlite");
    auto made = c.make(path);
    ASSERT_TRUE(made) << made.error();
    for (const char* suffix : {"", "-wal"}) {
      // Not every way of making the file leaves a log behind, so a missing one is skipped here.
      // The second round of checks expects all three files.
      if (std::filesystem::exists(path + suffix)) {
        EXPECT_EQ(test_support::mode_of(path + suffix), 0600u) << "as made: " << suffix;
      }
    }
    // Writing in WAL mode brings the log and the index into being, if they were not yet.
    auto connection = Connection::open(path).value();
    ASSERT_TRUE(connection.execute_script(
        "PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS probe (v); INSERT INTO probe "
        "VALUES (1);"));
    // The connection must still be open at this point: closing the last one normally deletes the
    // log and the shared-memory index, and there would be no mode to read.
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(test_support::mode_of(path + suffix), 0600u) << suffix;
  }
}

// Databases made by older versions lack cc_addr and raw_headers in messages.
TEST(CacheDatabaseUpgrade, AddsMissingMessageColumns) {
  struct Case {
    std::string name;
    std::string old_columns; // between "id TEXT PRIMARY KEY, account_id, folder" and the flags
    // The two columns expected just before server_uid_validity and server_uid, in table order and
    // in their original letter case.
    std::vector<std::string> expected_tail;
  };
  // ALTER TABLE appends, so a column the old table already had stays ahead of one added now: with
  // raw_headers present and cc_addr missing, the order is raw_headers, cc_addr. Names differing
  // merely in case count as present, and SQLite would itself refuse to add them as duplicates.
  const std::vector<Case> cases = {
      {"both missing", "", {"cc_addr", "raw_headers"}},
      {"raw_headers missing", ", cc_addr TEXT NOT NULL DEFAULT ''", {"cc_addr", "raw_headers"}},
      {"cc_addr missing", ", raw_headers TEXT NOT NULL DEFAULT ''", {"raw_headers", "cc_addr"}},
      {"present in other letter case",
       ", CC_ADDR TEXT NOT NULL DEFAULT '', Raw_Headers TEXT NOT NULL DEFAULT ''",
       {"CC_ADDR", "Raw_Headers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("cache.sqlite");
    {
      auto db = Connection::open(path).value();
      const std::string create =
          "CREATE TABLE messages (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, folder TEXT NOT "
          "NULL, from_addr TEXT NOT NULL DEFAULT '', to_addr TEXT NOT NULL DEFAULT '', subject "
          "TEXT NOT NULL DEFAULT '', body_preview TEXT NOT NULL DEFAULT '', body TEXT NOT NULL "
          "DEFAULT '', received_at TEXT NOT NULL DEFAULT '', is_read INTEGER NOT NULL DEFAULT 0, "
          "is_important INTEGER NOT NULL DEFAULT 0, category TEXT, has_attachments INTEGER NOT "
          "NULL DEFAULT 0" +
          c.old_columns +
          ");"
          "INSERT INTO messages (id, account_id, folder, subject, received_at) "
          "VALUES ('m1', 'acc', 'inbox', 'Antiga', '2025-01-01T00:00:00+00:00');";
      ASSERT_TRUE(db.execute_script(create.c_str()));
    }
    // CREATE TABLE IF NOT EXISTS leaves the old messages table as it is, so the missing columns
    // come from ensure_column. The schema script runs before that, which works because its indexes
    // on messages name columns this old table already has. An index on a newly added column would
    // have to be created after the column.
    auto opened = open_cache_database(path);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(open_cache_database(path));

    auto db = Connection::open(path).value();
    const auto names = column_names(db, "messages");
    // The old table has 13 columns before c.old_columns. cc_addr and raw_headers bring it to 15,
    // whether they were there already or are added, and the two server columns make 17. A
    // duplicate added under another letter case would raise the count.
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end() - 2), c.expected_tail);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"server_uid_validity", "server_uid"}));

    auto message = get_cached_message(path, "acc", "m1");
    ASSERT_TRUE(message) << message.error();
    ASSERT_TRUE(message->has_value());
    EXPECT_EQ((*message)->subject, "Antiga");
    // The row predates the column in some cases, so it reads the declared default. SQLite also
    // requires a non-NULL default before it will add a NOT NULL column.
    EXPECT_EQ((*message)->ccAddr, "");
    // No place was kept for a row of an older cache, and one can be now.
    EXPECT_EQ(*get_message_place(path, "acc", "m1", "inbox"), std::nullopt);
    // Moves the row to another folder together with a place there, which writes the two columns
    // the upgrade has just added; the next line reads the pair back for the new folder.
    ASSERT_TRUE(update_message_folder(db, "acc", "m1", "archive", MailboxUid{7, 3}));
    EXPECT_EQ(*get_message_place(path, "acc", "m1", "archive"), (MailboxUid{7, 3}));
    // The rest of the schema is there too.
    EXPECT_EQ(texts(db, "SELECT name FROM sqlite_master WHERE name = 'mail_rules'").size(), 1u);
  }
}

// A folders table made before the mod-sequence was kept gains its column; the positions stay.
TEST(CacheDatabaseUpgrade, AddsTheModSequenceColumnToOlderFolders) {
  TempDir dir;
  const std::string path = dir.file("cache.sqlite");
  {
    auto db = Connection::open(path).value();
    // The INSERT gives values by position, so it depends on this table having exactly these six
    // columns. It runs before the upgrade adds the seventh.
    ASSERT_TRUE(db.execute_script(
        "CREATE TABLE folders (id TEXT NOT NULL, account_id TEXT NOT NULL, name TEXT NOT NULL, "
        "kind TEXT NOT NULL, uid_validity TEXT, last_uid TEXT, PRIMARY KEY (id, account_id));"
        "INSERT INTO folders VALUES ('inbox', 'acc', 'inbox', 'inbox', '7', '42');"));
  }
  ASSERT_TRUE(open_cache_database(path));
  ASSERT_TRUE(open_cache_database(path));
  auto db = Connection::open(path).value();
  EXPECT_EQ(column_names(db, "folders").back(), "highest_modseq");
  // The position is stored as the text '42' and comes back as a number. The new column is NULL for
  // this row, and that is reported as no value rather than as zero.
  EXPECT_EQ(*get_folder_last_uid(path, "acc", "inbox"), std::optional<std::uint32_t>(42));
  EXPECT_EQ(*get_folder_highest_mod_sequence(path, "acc", "inbox"), std::nullopt);
}

// Caches of earlier versions end with the indexes of a new one, their rows untouched: one made
// before the list's page indexes, and one that kept the order of one account's folder in a page
// index of its own beside the shorter idx_messages_account_folder_received.
TEST(CacheDatabaseUpgrade, OlderCachesEndWithTheIndexesOfANewOne) {
  // The stored CREATE text is compared, so line breaks and spaces count as well as columns. This
  // is why fold_account_folder_page_index writes its CREATE INDEX with the same line break and
  // indentation as the schema script. Indexes SQLite makes for keys have no text and are left out.
  const auto index_definitions = [](Connection& db) {
    return texts(db, "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' AND "
                     "tbl_name = 'messages' AND sql IS NOT NULL ORDER BY name");
  };
  std::vector<std::string> expected;
  {
    TempDir dir;
    const std::string path = dir.file("cache.sqlite");
    ASSERT_TRUE(open_cache_database(path));
    auto db = Connection::open(path).value();
    expected = index_definitions(db);
  }
  // Six indexes on messages are created by name. Checking the number here stops a query that finds
  // nothing from making the comparisons below pass with empty lists.
  ASSERT_EQ(expected.size(), 6u);

  // Leaves out the id, so the index has three key columns instead of four. The name is already
  // taken, so CREATE INDEX IF NOT EXISTS would keep this version; the count of 3 is what makes the
  // upgrade drop and rebuild it.
  const std::string shorter_received = "DROP INDEX idx_messages_account_folder_received;"
                                       "CREATE INDEX idx_messages_account_folder_received "
                                       "ON messages(account_id, folder, received_at DESC);";
  struct Case {
    std::string name;
    std::string older_indexes; // run on a new cache to make it as an older version left it
  };
  // In the first case the schema script brings back idx_messages_folder_page and the fold rebuilds
  // the shorter index. In the second the fold also drops the separate page index. In the third the
  // key count is already 4, so the fold returns before starting a transaction.
  const std::vector<Case> cases = {
      {"before the page indexes", shorter_received + "DROP INDEX idx_messages_folder_page;"},
      {"with a page index for one account's folder",
       shorter_received + "CREATE INDEX idx_messages_account_folder_page "
                          "ON messages(account_id, folder, received_at DESC, id DESC);"},
      {"already folded", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("cache.sqlite");
    ASSERT_TRUE(open_cache_database(path));
    {
      auto db = Connection::open(path).value();
      const std::string script =
          c.older_indexes + "INSERT INTO messages (id, account_id, folder, subject, received_at) "
                            "VALUES ('m1', 'acc', 'inbox', 'Antiga', '2025-01-01T00:00:00+00:00');";
      ASSERT_TRUE(db.execute_script(script.c_str()));
    }
    auto opened = open_cache_database(path);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(open_cache_database(path));

    auto db = Connection::open(path).value();
    EXPECT_EQ(index_definitions(db), expected);
    // INDEXED BY makes the statement fail if that index cannot be used, so this shows that the
    // rebuilt index exists and contains the row inserted before the upgrade.
    EXPECT_THAT(texts(db, "SELECT id || ' ' || subject FROM messages "
                          "INDEXED BY idx_messages_account_folder_received "
                          "WHERE account_id = 'acc' AND folder = 'inbox'"),
                ::testing::ElementsAre("m1 Antiga"));
  }
}

TEST(CacheDatabaseUpgrade, RejectsColumnNamesThatAreNotIdentifiers) {
  TempDir dir;
  const std::string path = dir.file("cache.sqlite");
  ASSERT_TRUE(open_cache_database(path));
  auto db = Connection::open(path).value();
  // The name is refused at its second character, the space, before any SQL is built. Formatted
  // into ALTER TABLE, it would end the statement early and run a DROP TABLE.
  auto added = ensure_messages_column(db, "x TEXT); DROP TABLE messages; --");
  EXPECT_FALSE(added);
  // Still 17 columns, as in a new cache: the table exists and nothing was added to it.
  EXPECT_EQ(column_names(db, "messages").size(), 17u);
}

class CopyTest : public CacheTest {
protected:
  // Initialised after the CacheTest base, so `dir` already exists. This builds a path without
  // creating the file, which the missing-source test depends on.
  std::string copy_path = dir.file("copy.sqlite");

  // Opens the copy as a normal database, so a write-ahead log lying beside it takes part in what
  // is read. The tests below use that to detect both a log that was lost and one that should have
  // gone.
  std::vector<std::string> ids_at(const std::string& path) {
    auto db = Connection::open(path).value();
    return texts(db, "SELECT id FROM messages ORDER BY id");
  }
};

TEST_F(CopyTest, CopiesIntoANewFile) {
  ASSERT_TRUE(store_synced_messages(db_path, {{sample_message("m1"), {}}}));
  auto copied = copy_cache_database(db_path, copy_path);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_THAT(ids_at(copy_path), ::testing::ElementsAre("m1"));
}

TEST_F(CopyTest, MissingSourceFailsAndCreatesNothing) {
  // The source is opened with Connection::open_existing, which fails before the destination is
  // touched. An ordinary open would create an empty source and copy that.
  auto copied = copy_cache_database(dir.file("absent.sqlite"), copy_path);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent.sqlite")));
  EXPECT_FALSE(std::filesystem::exists(copy_path));
}

TEST_F(CopyTest, BothWaysFailingNameBothErrors) {
  // With the folder missing, VACUUM INTO cannot create its file. The cleanup before the fallback
  // ignores files that are not there, and copy_file then reports the operating system's own error,
  // so the message carries both causes.
  auto copied = copy_cache_database(db_path, dir.file("no-such-folder/copy.sqlite"));
  ASSERT_FALSE(copied);
  EXPECT_THAT(copied.error(), StartsWith("VACUUM INTO falhou (unable to open database"));
  EXPECT_THAT(copied.error(), HasSubstr("); copia direta falhou (No such file or directory)"));
}

// An existing destination makes VACUUM INTO fail; the byte copy that replaces it must carry the
// transactions that are still only in the source's write-ahead log.
TEST_F(CopyTest, ByteCopyKeepsTransactionsOfTheWriteAheadLog) {
  { std::ofstream(copy_path) << "not a database"; }
  auto writer = connect();
  // Turns off automatic checkpoints on the writer, so that its commits stay in the log instead of
  // being moved into the main file.
  ASSERT_TRUE(writer.execute_script("PRAGMA wal_autocheckpoint = 0"));
  ASSERT_TRUE(upsert_message_row(writer, sample_message("m1")));
  // A reader on an old snapshot keeps a checkpoint from folding in what comes after it.
  auto reader = connect();
  // A plain BEGIN takes no snapshot; the SELECT does. The transaction is left open, so the reader
  // holds a view that contains m1 but not m2.
  ASSERT_TRUE(reader.execute_script("BEGIN; SELECT COUNT(*) FROM messages;"));
  // Committed after the reader's snapshot, so the passive checkpoint in copy_cache_database cannot
  // move it into the main file. Copying the main file alone would lose m2.
  ASSERT_TRUE(upsert_message_row(writer, sample_message("m2")));
  ASSERT_GT(std::filesystem::file_size(db_path + "-wal"), 0u);

  auto copied = copy_cache_database(db_path, copy_path);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_THAT(ids_at(copy_path), ::testing::ElementsAre("m1", "m2"));
}

TEST_F(CopyTest, ByteCopyDropsAStaleLogOfTheReplacedDestination) {
  // Leave the destination as another database with a write-ahead log of its own.
  std::string stale_log;
  {
    ASSERT_TRUE(open_cache_database(copy_path));
    auto other = Connection::open(copy_path).value();
    ASSERT_TRUE(other.execute_script("PRAGMA wal_autocheckpoint = 0"));
    ASSERT_TRUE(upsert_message_row(other, sample_message("other")));
    stale_log = dir.file("stale-wal");
    // The log is copied while `other` is still open, since closing it at the end of this block
    // would normally fold the log into the main file and delete it.
    std::filesystem::copy_file(copy_path + "-wal", stale_log);
  }
  // A damaged main file beside the log makes VACUUM INTO fail before it reads the log.
  std::filesystem::remove(copy_path);
  std::ofstream(copy_path) << "not a database";
  // Puts the saved log back under the name SQLite looks for beside the destination, replacing one
  // that may already be there.
  std::filesystem::copy_file(stale_log, copy_path + "-wal",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(store_synced_messages(db_path, {{sample_message("m1"), {}}}));

  auto copied = copy_cache_database(db_path, copy_path);
  ASSERT_TRUE(copied) << copied.error();
  // The byte copy writes a log beside the destination only when the source has a non-empty one, so
  // it cannot be counted on to overwrite the stale file. remove_database_files has to delete it
  // first; otherwise opening the copy could bring in pages of the database that held "other".
  EXPECT_THAT(ids_at(copy_path), ::testing::ElementsAre("m1"));
}

} // namespace
} // namespace kalvo::db
