#include "modules/db/cache_database.h"

#include "common/text.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kalvo::db {

namespace {

// Every object is created only when missing, so the script also runs on an existing database.
// It runs without a surrounding transaction: PRAGMA journal_mode cannot change inside one.
constexpr const char* schema_script = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  from_addr TEXT NOT NULL DEFAULT '',
  to_addr TEXT NOT NULL DEFAULT '',
  cc_addr TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  body_preview TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  raw_headers TEXT NOT NULL DEFAULT '',
  received_at TEXT NOT NULL DEFAULT '',
  is_read INTEGER NOT NULL DEFAULT 0,
  is_important INTEGER NOT NULL DEFAULT 0,
  category TEXT,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  server_uid_validity INTEGER,
  server_uid INTEGER
);

CREATE TABLE IF NOT EXISTS attachments (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL,
  file_name TEXT NOT NULL,
  mime_type TEXT NOT NULL DEFAULT '',
  size_bytes INTEGER NOT NULL DEFAULT 0,
  cached_path TEXT,
  FOREIGN KEY(message_id) REFERENCES messages(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS folders (
  id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  uid_validity TEXT,
  last_uid TEXT,
  PRIMARY KEY (id, account_id)
);

CREATE INDEX IF NOT EXISTS idx_messages_account_folder
  ON messages(account_id, folder);
-- The pages of a folder's list of one account: the whole order of the search, ties included, so
-- that the rows skipped before a page are stepped over in the index alone.
CREATE INDEX IF NOT EXISTS idx_messages_account_folder_received
  ON messages(account_id, folder, received_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_messages_account_received
  ON messages(account_id, received_at DESC);
CREATE INDEX IF NOT EXISTS idx_messages_received_at
  ON messages(received_at);
CREATE INDEX IF NOT EXISTS idx_messages_search
  ON messages(from_addr, to_addr, subject);
-- The same for a folder's list of all accounts.
CREATE INDEX IF NOT EXISTS idx_messages_folder_page
  ON messages(folder, received_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_attachments_message
  ON attachments(message_id);

CREATE TABLE IF NOT EXISTS mail_rules (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  revision INTEGER NOT NULL DEFAULT 1,
  rule_json TEXT NOT NULL,
  last_run_at TEXT,
  processed_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mail_rules_account_order
  ON mail_rules(account_id, enabled, sort_order, id);

CREATE TABLE IF NOT EXISTS rule_executions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  rule_id TEXT NOT NULL,
  rule_revision INTEGER NOT NULL,
  action_key TEXT NOT NULL,
  executed_at TEXT NOT NULL,
  result TEXT NOT NULL,
  error TEXT,
  UNIQUE(account_id, message_id, rule_id, rule_revision, action_key)
);
CREATE INDEX IF NOT EXISTS idx_rule_executions_message
  ON rule_executions(account_id, message_id, rule_id);

CREATE TABLE IF NOT EXISTS rule_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  rule_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  executed_at TEXT NOT NULL,
  result TEXT NOT NULL,
  actions_json TEXT NOT NULL DEFAULT '[]',
  error TEXT
);
CREATE INDEX IF NOT EXISTS idx_rule_history_account_date
  ON rule_history(account_id, executed_at DESC);
CREATE INDEX IF NOT EXISTS idx_rule_history_rule_date
  ON rule_history(rule_id, executed_at DESC);

CREATE TABLE IF NOT EXISTS rule_migration_backups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL,
  source TEXT NOT NULL,
  rules_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS rule_schema_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS rule_creation_idempotency (
  idempotency_key TEXT PRIMARY KEY,
  rule_id TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS rule_creation_equivalence (
  equivalence_key TEXT PRIMARY KEY,
  rule_id TEXT NOT NULL,
  created_at TEXT NOT NULL
);

-- Changes of mail sent to a server whose cache step is not done yet (pending_changes.h). Made
-- here when missing, so a cache of an older version gains it on its next open.
CREATE TABLE IF NOT EXISTS pending_changes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  folder TEXT NOT NULL,
  uid INTEGER,
  message_id_header TEXT NOT NULL DEFAULT '',
  target_folder TEXT,
  detail TEXT,
  value INTEGER NOT NULL DEFAULT 0,
  rule_id TEXT,
  rule_revision INTEGER NOT NULL DEFAULT 0,
  action_key TEXT,
  recorded_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pending_changes_account_message
  ON pending_changes(account_id, message_id);
)sql";

// Column names are formatted into ALTER TABLE, so only plain identifiers may pass.
bool is_plain_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
    return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

constexpr auto owner_only =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Removes a database file together with its write-ahead log and shared-memory index: a stale log
// left beside a new main file would be replayed into it.
void remove_database_files(const std::string& path) {
  remove_quietly(path);
  remove_quietly(path + "-wal");
  remove_quietly(path + "-shm");
}

// Copies the main file and, when there is one, its write-ahead log, which holds committed
// transactions not yet written into the main file. Returns the operating system's error text.
std::optional<std::string> copy_database_files(const std::string& source,
                                               const std::string& destination) {
  // A copy takes the mode of its source; the copy is kept to its owner, whatever the source
  // allowed.
  const auto copy_private = [](const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, ec);
    if (!ec)
      std::filesystem::permissions(to, owner_only, std::filesystem::perm_options::replace, ec);
    return ec;
  };
  if (const auto ec = copy_private(source, destination))
    return ec.message();
  const std::string wal = source + "-wal";
  std::error_code size_ec;
  const auto wal_size = std::filesystem::file_size(wal, size_ec);
  if (!size_ec && wal_size > 0) {
    if (const auto ec = copy_private(wal, destination + "-wal"))
      return ec.message();
  }
  return std::nullopt;
}

// Adds the column to the table with its declaration unless the table already has it under any
// ASCII letter case. `table` and `declaration` are fixed pieces of this file.
Result<void> ensure_column(Connection& connection, std::string_view table, std::string_view column,
                           std::string_view declaration) {
  if (!is_plain_identifier(column))
    return fail(fmt::format("invalid column name: {}", column));
  {
    KALVO_TRY(auto info, connection.prepare(fmt::format("PRAGMA table_info({})", table)));
    while (true) {
      KALVO_TRY(const bool has_row, info.step());
      if (!has_row)
        break;
      KALVO_TRY(const std::string name, info.text(1));
      if (common::ascii_iequals(name, column)) {
        info.reset();
        return {};
      }
    }
  }
  const std::string alter =
      fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration);
  return connection.execute_script(alter.c_str());
}

// A cache made before the list's order was folded into idx_messages_account_folder_received has
// that index without the id, and the whole order in a page index of its own beside it: the index
// is made again as the schema has it, and the page index goes, in one transaction.
Result<void> fold_account_folder_page_index(Connection& connection) {
  KALVO_TRY(auto keys, connection.prepare("SELECT COUNT(*) FROM pragma_index_xinfo("
                                          "'idx_messages_account_folder_received') WHERE key = 1"));
  KALVO_TRY(const bool counted, keys.step());
  std::int64_t columns = 0;
  if (counted) {
    KALVO_TRY(columns, keys.int64(0));
    keys.reset();
  }
  if (columns == 4)
    return {};
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  KALVO_CHECK(
      connection.execute_script("DROP INDEX IF EXISTS idx_messages_account_folder_received;"
                                // The schema's own definition.
                                "CREATE INDEX idx_messages_account_folder_received\n"
                                "  ON messages(account_id, folder, received_at DESC, id DESC);"
                                "DROP INDEX IF EXISTS idx_messages_account_folder_page;"));
  return transaction.commit();
}

} // namespace

Result<void> open_cache_database(const std::string& path) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_CHECK(connection.execute_script(schema_script));
  KALVO_CHECK(fold_account_folder_page_index(connection));
  KALVO_CHECK(ensure_messages_column(connection, "cc_addr"));
  KALVO_CHECK(ensure_messages_column(connection, "raw_headers"));
  // Where the server said the message went when the app last moved it (COPYUID), for its cached
  // folder only: both are cleared whenever the folder changes.
  KALVO_CHECK(ensure_column(connection, "messages", "server_uid_validity", "INTEGER"));
  KALVO_CHECK(ensure_column(connection, "messages", "server_uid", "INTEGER"));
  // The inbox's HIGHESTMODSEQ (CONDSTORE) at its last synchronisation, as decimal text.
  KALVO_CHECK(ensure_column(connection, "folders", "highest_modseq", "TEXT"));
  return {};
}

Result<void> ensure_messages_column(Connection& connection, std::string_view column) {
  return ensure_column(connection, "messages", column, "TEXT NOT NULL DEFAULT ''");
}

Result<void> copy_cache_database(const std::string& source, const std::string& destination) {
  std::string vacuum_error;
  {
    // A missing source is an error, not an empty database to copy.
    KALVO_TRY(auto connection, Connection::open_existing(source));
    Result<void> vacuum;
    if (common::is_valid_utf8(destination))
      vacuum = [&]() -> Result<void> {
        // VACUUM INTO fills an empty file as it would a new one, and keeps its mode.
        create_private_database_file(destination);
        KALVO_TRY(auto statement, connection.prepare("VACUUM INTO ?1", destination));
        return statement.run();
      }();
    else
      vacuum = fail("invalid destination path: not valid UTF-8 text");
    if (vacuum)
      return {};
    vacuum_error = std::move(vacuum).error();
    // Fold what the write-ahead log holds into the main file as far as other connections allow,
    // without waiting on them; whatever stays in the log is copied along with the file.
    (void)connection.execute_script("PRAGMA wal_checkpoint(PASSIVE)");
  }
  remove_database_files(destination);
  if (const auto copy_error = copy_database_files(source, destination)) {
    // A half-made copy would pass for a complete database on the next start.
    remove_database_files(destination);
    return fail(fmt::format("VACUUM INTO falhou ({}); copia direta falhou ({})", vacuum_error,
                            *copy_error));
  }
  return {};
}

} // namespace kalvo::db
