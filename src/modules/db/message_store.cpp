/*
 * Upserts mail messages and their attachment rows into SQLite and turns such rows back into
 * records. The overloads that take a path open a connection for one call, while the batch stores
 * meet in store_batch, which puts one immediate transaction around the row steps
 * upsert_message_row and replace_attachment_rows. Those two begin no transaction of their own, so
 * a caller that needs several of them to stand or fall together must hold one. For reading, one
 * array of column names gives both the select list and the positions the row reader uses. A
 * failing step returns its error at once, before the commit is reached.
 */
#include "modules/db/message_store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kalvo::db {

using records::CachedAttachment;
using records::CachedMessage;

namespace {

// bind_message supplies ?1 to ?15 in the order of this column list, so a new column must go into
// the same place in both. In the update, `excluded` is the offered row and `messages` the stored
// one. SQLite evaluates the right-hand sides against the old row, so the folder tests still see
// the stored folder although folder is assigned earlier. A move from inbox to archive therefore
// sets both server columns to NULL, as their CASE has no ELSE.
constexpr const char* upsert_message_sql =
    "INSERT INTO messages (id, account_id, folder, from_addr, to_addr, cc_addr, subject, "
    "body_preview, body, raw_headers, received_at, is_read, is_important, category, "
    "has_attachments) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
    "ON CONFLICT(id) DO UPDATE SET "
    "account_id = excluded.account_id, "
    "folder = excluded.folder, "
    "from_addr = excluded.from_addr, "
    "to_addr = excluded.to_addr, "
    "cc_addr = excluded.cc_addr, "
    "subject = excluded.subject, "
    "body_preview = excluded.body_preview, "
    // A store without content (a headers-only fetch) must not wipe a body fetched earlier.
    "body = CASE WHEN excluded.body <> '' THEN excluded.body ELSE messages.body END, "
    "raw_headers = CASE WHEN excluded.raw_headers <> '' THEN excluded.raw_headers "
    "ELSE messages.raw_headers END, "
    "received_at = excluded.received_at, "
    "is_read = excluded.is_read, "
    "is_important = excluded.is_important, "
    "category = excluded.category, "
    "has_attachments = CASE WHEN excluded.has_attachments = 1 THEN 1 "
    "ELSE messages.has_attachments END, "
    // What the server said of the message's place holds only in the folder it was said for.
    "server_uid_validity = CASE WHEN excluded.folder = messages.folder "
    "THEN messages.server_uid_validity END, "
    "server_uid = CASE WHEN excluded.folder = messages.folder THEN messages.server_uid END";

// Rows without a path are left out here, so the reader can take column 1 as required text.
constexpr const char* saved_paths_sql =
    "SELECT id, cached_path FROM attachments WHERE message_id = ?1 AND cached_path IS NOT NULL";

// Owns copies of both texts, because the row they came from is deleted before they are used.
struct SavedPath {
  std::string id;
  std::string cached_path;
};

constexpr const char* delete_attachments_sql = "DELETE FROM attachments WHERE message_id = ?1";

// A plain INSERT without a conflict clause: an id that is repeated in the list, or held by another
// message, fails the call.
constexpr const char* insert_attachment_sql =
    "INSERT INTO attachments (id, message_id, file_name, mime_type, size_bytes, cached_path) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

} // namespace

namespace {

// An absent body goes in as an empty view, which the upsert takes as "no content given" and so
// keeps the stored body. The category is passed as the optional itself, so an absent one clears
// what was stored.
Result<void> bind_message(Statement& statement, const CachedMessage& message) {
  return statement.bind_all(message.id, message.accountId, message.folder, message.fromAddr,
                            message.toAddr, message.ccAddr, message.subject, message.bodyPreview,
                            message.body ? std::string_view(*message.body) : std::string_view(),
                            message.rawHeaders, message.receivedAt, message.isRead,
                            message.isImportant, message.category, message.hasAttachments);
}

} // namespace

Result<void> upsert_message_row(Connection& connection, const CachedMessage& message) {
  KALVO_TRY(Statement * statement, connection.prepare_cached(upsert_message_sql));
  KALVO_CHECK(bind_message(*statement, message));
  return statement->run();
}

// The caller should hold a transaction: without one, an insert that fails would leave the old rows
// already deleted.
Result<void> replace_attachment_rows(Connection& connection, const std::string& message_id,
                                     const std::vector<CachedAttachment>& attachments) {
  // A refresh or a later sync knows nothing of what was downloaded: a file still on disk keeps
  // its row's path, matched by the attachment id.
  KALVO_TRY(Statement * saved, connection.prepare_cached(saved_paths_sql));
  KALVO_CHECK(saved->bind_all(message_id));
  KALVO_TRY(const auto paths, collect_rows(*saved, [](const Statement& row) -> Result<SavedPath> {
              KALVO_TRY(std::string id, row.text(0));
              KALVO_TRY(std::string cached_path, row.text(1));
              return SavedPath{std::move(id), std::move(cached_path)};
            }));
  // The delete stands between the two other steps for a reason: the old paths must be in memory
  // before their rows go, and the old ids must be gone before the same ids are inserted again.
  KALVO_CHECK(connection.execute_cached(delete_attachments_sql, message_id));
  for (const CachedAttachment& attachment : attachments) {
    std::optional<std::string> cached_path = attachment.cachedPath;
    if (!cached_path) {
      const auto kept = std::find_if(paths.begin(), paths.end(), [&](const SavedPath& path) {
        return path.id == attachment.id;
      });
      // With an error code the check does not throw. A path that cannot be examined counts as no
      // regular file, so it is dropped just like one whose file is gone.
      std::error_code error;
      if (kept != paths.end() && std::filesystem::is_regular_file(kept->cached_path, error))
        cached_path = kept->cached_path;
    }
    // The row goes under attachment.messageId, while the delete above went by message_id. If the
    // two differ, the rows of one message are removed and a row of another is added.
    KALVO_CHECK(connection.execute_cached(insert_attachment_sql, attachment.id,
                                          attachment.messageId, attachment.fileName,
                                          attachment.mimeType, attachment.sizeBytes, cached_path));
  }
  return {};
}

// One statement is atomic by itself in SQLite, so no explicit transaction is begun.
Result<void> upsert_cached_message(const std::string& path, const CachedMessage& message) {
  KALVO_TRY(auto connection, Connection::open(path));
  return upsert_message_row(connection, message);
}

Result<Connection> open_batch_connection(const std::string& path) {
  KALVO_TRY(auto connection, Connection::open(path));
  // SQLite keeps this setting in the connection and not in the database file, so it has to be
  // given after each open.
  KALVO_CHECK(connection.execute_script("PRAGMA wal_autocheckpoint = 4000"));
  return connection;
}

Result<void> store_synced_messages(const std::string& path,
                                   const std::vector<CachedMessageWithAttachments>& messages) {
  // Checked before the open, so an empty batch never touches the path.
  if (messages.empty())
    return {};
  KALVO_TRY(auto connection, Connection::open(path));
  return store_synced_messages(connection, messages);
}

namespace {

// `was_cached`, when given, takes whether the cache held each message before the batch.
Result<void> store_batch(Connection& connection,
                         const std::vector<CachedMessageWithAttachments>& messages,
                         std::vector<bool>* was_cached) {
  if (messages.empty())
    return {};
  // Filled locally and handed over after the commit, so a failed batch does not leave the caller
  // with flags for rows that were undone.
  std::vector<bool> known;
  // It may read before it writes, so it takes the write lock first: a transaction that read
  // cannot wait for the lock, and fails at once when another connection holds it.
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  for (const CachedMessageWithAttachments& item : messages) {
    // The lookup has to run before the upsert, after which the row would always be found.
    if (was_cached) {
      KALVO_TRY(Statement * lookup,
                connection.prepare_cached("SELECT 1 FROM messages WHERE id = ?1"));
      KALVO_CHECK(lookup->bind_all(item.message.id));
      KALVO_TRY(const bool found, lookup->step());
      // One step leaves the statement standing on its row. The reset ends that read before the
      // upsert writes to the same table.
      lookup->reset();
      known.push_back(found);
    }
    // The message row goes first: each attachment row must name an existing message.
    KALVO_CHECK(upsert_message_row(connection, item.message));
    // The test for an empty list belongs here and not in replace_attachment_rows, because
    // store_message_attachments counts on an empty list deleting the rows.
    if (!item.attachments.empty())
      KALVO_CHECK(replace_attachment_rows(connection, item.message.id, item.attachments));
  }
  // An error return above skips this line, and the unfinished transaction is undone when it goes
  // out of scope.
  KALVO_CHECK(transaction.commit());
  if (was_cached)
    *was_cached = std::move(known);
  return {};
}

} // namespace

Result<void> store_synced_messages(Connection& connection,
                                   const std::vector<CachedMessageWithAttachments>& messages) {
  return store_batch(connection, messages, nullptr);
}

Result<void> store_synced_messages(Connection& connection,
                                   const std::vector<CachedMessageWithAttachments>& messages,
                                   std::vector<bool>& was_cached) {
  // store_batch leaves the vector alone on an empty batch or a failure, so flags from an earlier
  // call must be removed here.
  was_cached.clear();
  return store_batch(connection, messages, &was_cached);
}

Result<void> store_message_attachments(const std::string& path, const std::string& message_id,
                                       const std::vector<CachedAttachment>& attachments) {
  KALVO_TRY(auto connection, Connection::open(path));
  // The rows are read before they are replaced: the write lock first, as in a batch.
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  KALVO_CHECK(replace_attachment_rows(connection, message_id, attachments));
  return transaction.commit();
}

Result<void> set_attachment_cached_path(const std::string& path, const std::string& attachment_id,
                                        const std::string& cached_path) {
  KALVO_TRY(auto connection, Connection::open(path));
  // The count of changed rows that execute returns is dropped, which is why an unknown id still
  // ends in success.
  KALVO_CHECK(connection.execute("UPDATE attachments SET cached_path = ?2 WHERE id = ?1",
                                 attachment_id, cached_path));
  return {};
}

namespace {

// The columns of a message row; the reader below finds each one's position here, so the two
// cannot fall out of step.
constexpr std::array<std::string_view, 15> message_columns = {
    "id",          "account_id", "folder",       "from_addr", "to_addr",
    "cc_addr",     "subject",    "body_preview", "body",      "raw_headers",
    "received_at", "is_read",    "is_important", "category",  "has_attachments"};

// A name that is not in the list does not compile.
consteval int message_column(std::string_view name) {
  // Runs at compile time: "folder" becomes 2 and "subject" 6, counted from 0 as SQLite counts
  // result columns.
  for (std::size_t i = 0; i < message_columns.size(); ++i) {
    if (message_columns[i] == name)
      return static_cast<int>(i);
  }
  throw "not a column of a message row";
}

} // namespace

std::string message_row_columns(bool with_body) {
  std::string list;
  for (const std::string_view column : message_columns) {
    if (!list.empty())
      list += ", ";
    // The body is replaced and not left out, so that raw_headers stays at position 9 and the
    // columns after it keep theirs.
    list += column == "body" && !with_body ? "NULL AS body" : column;
  }
  return list;
}

// Stops at the first column that cannot be read. A NULL is accepted only for body and category; in
// another text column it is an error.
Result<CachedMessage> map_cached_message_row(const Statement& row) {
  CachedMessage message;
  KALVO_TRY(message.id, row.text(message_column("id")));
  KALVO_TRY(message.accountId, row.text(message_column("account_id")));
  KALVO_TRY(message.folder, row.text(message_column("folder")));
  KALVO_TRY(message.fromAddr, row.text(message_column("from_addr")));
  KALVO_TRY(message.toAddr, row.text(message_column("to_addr")));
  KALVO_TRY(message.ccAddr, row.text(message_column("cc_addr")));
  KALVO_TRY(message.subject, row.text(message_column("subject")));
  KALVO_TRY(message.bodyPreview, row.text(message_column("body_preview")));
  // '' is how the table says that no body is stored.
  KALVO_TRY(auto body, row.optional_text(message_column("body")));
  if (body && !body->empty())
    message.body = std::move(body);
  KALVO_TRY(message.rawHeaders, row.text(message_column("raw_headers")));
  KALVO_TRY(message.receivedAt, row.text(message_column("received_at")));
  KALVO_TRY(message.isRead, row.flag(message_column("is_read")));
  KALVO_TRY(message.isImportant, row.flag(message_column("is_important")));
  // Unlike the body, an empty category is kept as a present, empty text.
  KALVO_TRY(message.category, row.optional_text(message_column("category")));
  KALVO_TRY(message.hasAttachments, row.flag(message_column("has_attachments")));
  return message;
}

Result<CachedAttachment> map_attachment_row(const Statement& row) {
  CachedAttachment attachment;
  KALVO_TRY(attachment.id, row.text(0));
  KALVO_TRY(attachment.messageId, row.text(1));
  KALVO_TRY(attachment.fileName, row.text(2));
  KALVO_TRY(attachment.mimeType, row.text(3));
  KALVO_TRY(const std::int64_t size, row.int64(4));
  // A negative size becomes 0. Cast directly, -5 would turn into 18446744073709551611.
  attachment.sizeBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
  KALVO_TRY(attachment.cachedPath, row.optional_text(5));
  return attachment;
}

// The outer Result carries a failure and the inner optional the end of the rows, so a loop must
// check both.
Result<std::optional<CachedMessage>> next_cached_message_row(Statement& statement) {
  KALVO_TRY(const bool has_row, statement.step());
  if (!has_row)
    return std::optional<CachedMessage>();
  KALVO_TRY(auto message, map_cached_message_row(statement));
  return std::optional<CachedMessage>(std::move(message));
}

Result<std::string> map_message_id_row(const Statement& row) {
  return row.text(0);
}

} // namespace kalvo::db
