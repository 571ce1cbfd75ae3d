/*
 * Reads and changes the cached messages, and the rows that name them, in the SQLite cache.
 * Functions taking a path open their own connection for the call, while those taking a connection
 * work on the caller's and so join a transaction it has open. Flag, category and folder updates of
 * one message go through one helper that turns "no row changed" into an error. A message's server
 * validity and UID are kept with its row and dropped when a move to another folder or account
 * makes them meaningless. Giving messages new ids takes several ordered steps across tables, which
 * belong in one transaction.
 */
#include "modules/db/message_queries.h"

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_candidates.h"
#include "records/local_account.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace kalvo::db {

using records::CachedAttachment;
using records::CachedMessage;

namespace {

// "SELECT {the columns of a message row} FROM messages {rest}".
std::string select_messages(std::string_view rest, bool with_body = true) {
  // The callers here read the rows with map_cached_message_row, so the column list has to stay the
  // shared one that this mapper expects, in its order.
  return fmt::format("SELECT {} FROM messages {}", message_row_columns(with_body), rest);
}

// The values bind to ?1, ?2 and so on in the order given. No matching row is a success holding an
// empty optional; an error means the database could not be opened or read.
template <class... Args>
Result<std::optional<CachedMessage>>
query_one_message(const std::string& path, std::string_view rest, const Args&... values) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement, connection.prepare(select_messages(rest), values...));
  return first_row(statement, map_cached_message_row);
}

// One UPDATE or DELETE of a single message, filtered on account_id = ?1 AND id = ?2.
template <class... Args>
Result<void> change_one_message(Connection& connection, const char* sql, const Args&... values) {
  // Kept with the connection: one that serves many messages (a rule run's) prepares it once.
  KALVO_TRY(const std::int64_t changed, connection.execute_cached(sql, values...));
  // SQLite counts the rows an UPDATE matched, even where the new value equals the old one. Marking
  // a read message as read again therefore counts 1 and succeeds, and 0 means that the account has
  // no message of that id.
  if (changed == 0)
    return fail(message_not_found_text);
  return {};
}

// Opens a connection for this one statement. With no transaction begun on it, SQLite commits the
// statement by itself.
template <class... Args>
Result<void> change_one_message(const std::string& path, const char* sql, const Args&... values) {
  KALVO_TRY(auto connection, Connection::open(path));
  return change_one_message(connection, sql, values...);
}

// In this and the next three statements ?3 is the new value, so callers pass the account, the
// message and then the value.
constexpr const char* kUpdateReadFlag =
    "UPDATE messages SET is_read = ?3 WHERE account_id = ?1 AND id = ?2";
constexpr const char* kUpdateImportantFlag =
    "UPDATE messages SET is_important = ?3 WHERE account_id = ?1 AND id = ?2";
constexpr const char* kUpdateCategory =
    "UPDATE messages SET category = ?3 WHERE account_id = ?1 AND id = ?2";
// What the server said of the message's place holds only for the folder it was said for.
#define KALVO_FORGET_PLACE_UNLESS(folder)                                                          \
  "server_uid_validity = CASE WHEN folder = " folder " THEN server_uid_validity END, "             \
  "server_uid = CASE WHEN folder = " folder " THEN server_uid END"
// A CASE without ELSE gives NULL, and the right-hand sides of an UPDATE see the row as it was, so
// "folder" in the CASE is still the old folder although the same statement sets it. A message in
// "inbox" with validity 70 and UID 5 loses both on a move to "archive", and keeps both when
// "moved" to "inbox".
constexpr const char* kUpdateFolder = "UPDATE messages SET " KALVO_FORGET_PLACE_UNLESS(
    "?3") ", folder = ?3 WHERE account_id = ?1 AND id = ?2";
// Writes the place as given, without comparing folders: the caller knows where the server put the
// message, so the old numbers have no say.
constexpr const char* kUpdateFolderAndPlace =
    "UPDATE messages SET folder = ?3, server_uid_validity = ?4, server_uid = ?5 "
    "WHERE account_id = ?1 AND id = ?2";

// LIKE treats % and _ as wildcards; with ESCAPE '\' these escapes make them, and the backslash
// itself, stand for themselves.
std::string escape_like(std::string_view text) {
  // For example a_b becomes a\_b, which no longer matches "axb", and 50% becomes 50\%. The result
  // works only in a LIKE that names the backslash in its ESCAPE clause.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

} // namespace

// Opens a connection for one lookup and hands it to the overload below, so both give the same
// answer.
Result<std::optional<CachedMessage>> get_cached_message(const std::string& path,
                                                        const std::string& account_id,
                                                        const std::string& message_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  return get_cached_message(connection, account_id, message_id);
}

Result<std::optional<CachedMessage>> get_cached_message(Connection& connection,
                                                        const std::string& account_id,
                                                        const std::string& message_id) {
  // Built on the first call and then reused, since the text does not depend on the arguments.
  static const std::string sql = select_messages("WHERE account_id = ?1 AND id = ?2 LIMIT 1");
  KALVO_TRY(Statement * statement, connection.prepare_cached(sql));
  // The prepared statement is shared between calls on this connection, so this call's values have
  // to be bound before the row is read.
  KALVO_CHECK(statement->bind_all(account_id, message_id));
  return first_row(*statement, map_cached_message_row);
}

// Searches by id alone, whichever account the message belongs to, for callers that do not know the
// account. The row found carries it.
Result<std::optional<CachedMessage>> get_cached_message_by_id(const std::string& path,
                                                              const std::string& message_id) {
  return query_one_message(path, "WHERE id = ?1 LIMIT 1", message_id);
}

Result<std::optional<std::string>> get_cached_message_folder(const std::string& path,
                                                             const std::string& account_id,
                                                             const std::string& message_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  return get_cached_message_folder(connection, account_id, message_id);
}

// An unknown message gives an empty optional, not an error, so a caller can tell a missing message
// from a failed read.
Result<std::optional<std::string>> get_cached_message_folder(Connection& connection,
                                                             const std::string& account_id,
                                                             const std::string& message_id) {
  // Cached with the connection: a rule run reads it for every message it applies rules to.
  KALVO_TRY(
      Statement * statement,
      connection.prepare_cached("SELECT folder FROM messages WHERE account_id = ?1 AND id = ?2"));
  KALVO_CHECK(statement->bind_all(account_id, message_id));
  return first_row(*statement, [](const Statement& row) { return row.text(0); });
}

Result<std::uint32_t> count_unread_messages(const std::string& path, const std::string& account_id,
                                            const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement, connection.prepare("SELECT COUNT(*) FROM messages WHERE account_id = "
                                               "?1 AND folder = ?2 AND is_read = 0",
                                               account_id, folder_id));
  KALVO_TRY(auto count, first_row(statement, [](const Statement& row) { return row.int64(0); }));
  // The count is a 64-bit number and the answer a 32-bit one. Clamping makes a count that is too
  // large come out as 4294967295, where a bare cast would turn 4294967296 into 0.
  const std::int64_t value =
      std::clamp<std::int64_t>(count.value_or(0), 0, std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(value);
}

// Ids come in ascending order of received_at. A folder without messages, or one that does not
// exist, gives an empty list and no error.
Result<std::vector<std::string>> list_message_ids_in_folder(const std::string& path,
                                                            const std::string& account_id,
                                                            const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement, connection.prepare("SELECT id FROM messages WHERE account_id = ?1 AND "
                                               "folder = ?2 ORDER BY received_at",
                                               account_id, folder_id));
  return collect_rows(statement, map_message_id_row);
}

Result<std::vector<CachedMessage>>
list_rule_candidate_messages(const std::string& path, const std::string& account_id,
                             const std::optional<std::string>& folder_id, bool only_unread,
                             const std::optional<std::string>& earliest, std::uint32_t limit,
                             bool with_body) {
  KALVO_TRY(auto connection, Connection::open(path));
  std::vector<CachedMessage> messages;
  // Each candidate row is turned into a message of its own as it is visited. If the visit fails
  // part-way, the error is returned and the messages gathered so far are dropped.
  KALVO_CHECK(visit_rule_candidates(
      connection,
      {.account_id = account_id,
       .folder = folder_id,
       .only_unread = only_unread,
       .earliest = earliest,
       .limit = limit,
       .with_body = with_body},
      [&](const RuleCandidateRow& row) { messages.push_back(to_cached_message(row)); }));
  return messages;
}

// Filtered on the message id alone, without an account. The selected columns are read by
// map_attachment_row, so their order has to change together with it.
Result<std::vector<CachedAttachment>> list_attachment_rows(const std::string& path,
                                                           const std::string& message_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement, connection.prepare("SELECT id, message_id, file_name, mime_type, "
                                               "size_bytes, cached_path FROM attachments "
                                               "WHERE message_id = ?1 ORDER BY file_name",
                                               message_id));
  return collect_rows(statement, map_attachment_row);
}

Result<void> update_message_read_flag(const std::string& path, const std::string& account_id,
                                      const std::string& message_id, bool is_read) {
  return change_one_message(path, kUpdateReadFlag, account_id, message_id, is_read);
}

Result<void> update_message_important_flag(const std::string& path, const std::string& account_id,
                                           const std::string& message_id, bool is_important) {
  return change_one_message(path, kUpdateImportantFlag, account_id, message_id, is_important);
}

// An empty category takes the category away from the message; it does not mean "leave unchanged".
Result<void> update_message_category(const std::string& path, const std::string& account_id,
                                     const std::string& message_id,
                                     const std::optional<std::string>& category) {
  return change_one_message(path, kUpdateCategory, account_id, message_id, category);
}

// Also forgets the message's place on the server when the folder really changes. When the new
// place is known, the overload taking a place keeps it in the same statement.
Result<void> update_message_folder(const std::string& path, const std::string& account_id,
                                   const std::string& message_id, const std::string& folder_id) {
  return change_one_message(path, kUpdateFolder, account_id, message_id, folder_id);
}

// This and the following overloads begin and commit nothing themselves. Inside a caller's
// transaction the change stands or falls with the rest of it, and a missing message is still an
// error.
Result<void> update_message_read_flag(Connection& connection, const std::string& account_id,
                                      const std::string& message_id, bool is_read) {
  return change_one_message(connection, kUpdateReadFlag, account_id, message_id, is_read);
}

Result<void> update_message_important_flag(Connection& connection, const std::string& account_id,
                                           const std::string& message_id, bool is_important) {
  return change_one_message(connection, kUpdateImportantFlag, account_id, message_id, is_important);
}

Result<void> update_message_category(Connection& connection, const std::string& account_id,
                                     const std::string& message_id,
                                     const std::optional<std::string>& category) {
  return change_one_message(connection, kUpdateCategory, account_id, message_id, category);
}

Result<void> update_message_folder(Connection& connection, const std::string& account_id,
                                   const std::string& message_id, const std::string& folder_id) {
  return change_one_message(connection, kUpdateFolder, account_id, message_id, folder_id);
}

// Moves the message and records where the server put it. An empty place clears the numbers even if
// the folder stays the same, whereas the overload without a place would keep them in that case.
Result<void> update_message_folder(Connection& connection, const std::string& account_id,
                                   const std::string& message_id, const std::string& folder_id,
                                   const std::optional<MailboxUid>& place) {
  // The two numbers are written together or cleared together, because a UID means nothing without
  // the validity it was given under.
  if (!place)
    return change_one_message(connection, kUpdateFolderAndPlace, account_id, message_id, folder_id,
                              std::nullopt, std::nullopt);
  return change_one_message(connection, kUpdateFolderAndPlace, account_id, message_id, folder_id,
                            place->uid_validity, place->uid);
}

Result<std::optional<MailboxUid>> get_message_place(const std::string& path,
                                                    const std::string& account_id,
                                                    const std::string& message_id,
                                                    const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  return get_message_place(connection, account_id, message_id, folder_id);
}

// Gives the place only if the message is still in the folder asked about. An unknown message,
// another folder, a missing number and a number out of range all come back as an empty place, not
// as an error.
Result<std::optional<MailboxUid>> get_message_place(Connection& connection,
                                                    const std::string& account_id,
                                                    const std::string& message_id,
                                                    const std::string& folder_id) {
  using Place = std::optional<MailboxUid>;
  KALVO_TRY(auto statement,
            connection.prepare("SELECT server_uid_validity, server_uid FROM messages WHERE "
                               "account_id = ?1 AND id = ?2 AND folder = ?3",
                               account_id, message_id, folder_id));
  KALVO_TRY(const bool has_row, statement.step());
  // The row has to be tested first, since there are no columns to look at without one. One number
  // without the other is no place at all.
  if (!has_row || statement.is_null(0) || statement.is_null(1))
    return Place();
  KALVO_TRY(const std::int64_t uid_validity, statement.int64(0));
  KALVO_TRY(const std::int64_t uid, statement.int64(1));
  // Both numbers are copied out by now, so the read can end here.
  statement.reset();
  // IMAP validities and UIDs are 32-bit numbers above zero. Without this test the casts below
  // would turn 4294967297 into 1, which could name a different message.
  const auto in_range = [](std::int64_t value) { return value > 0 && value <= UINT32_MAX; };
  if (!in_range(uid_validity) || !in_range(uid))
    return Place();
  return Place(
      MailboxUid{static_cast<std::uint32_t>(uid_validity), static_cast<std::uint32_t>(uid)});
}

// Runs the rename in a transaction of its own. Taking the write lock at the start keeps other
// writers out between its steps, and the commit is reached only when each of them succeeded.
Result<void> rename_cached_message(const std::string& path, const std::string& account_id,
                                   const std::string& message_id, const std::string& new_id,
                                   const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  KALVO_CHECK(rename_cached_message(connection, account_id, message_id, new_id, folder_id));
  return transaction.commit();
}

// Gives a message a new id and folder by copying its row, repointing the rows that name it and
// deleting the old row. It begins no transaction, so the caller should hold one: a failure
// half-way would otherwise leave both messages, or attachments and rule rows split between them.
Result<void> rename_cached_message(Connection& connection, const std::string& account_id,
                                   const std::string& message_id, const std::string& new_id,
                                   const std::string& folder_id) {
  const std::string columns(message_row_columns());
  // Everything from the first comma on, so a list "id, a, b" gives ", a, b" and the SELECT below
  // becomes "SELECT ?3, a, b". This relies on the id being the first column and on the list having
  // more than one.
  const std::string copied = columns.substr(columns.find(','));
  // The folder changes on the old row before the copy, so the copy already has the new folder and
  // no stale server place. The count also shows whether the message exists, before anything else
  // is touched.
  KALVO_TRY(const std::int64_t found,
            connection.execute(kUpdateFolder, account_id, message_id, folder_id));
  // Carries its own error kind, so a caller can tell a missing message from a database failure
  // without comparing texts.
  if (found == 0)
    return fail(ErrorKind::not_found, std::string(message_not_found_text));
  // The new row first, so that each attachment row always names an existing message.
  KALVO_TRY(const std::int64_t inserted,
            connection.execute(fmt::format("INSERT OR IGNORE INTO messages ({}) SELECT ?3{} FROM "
                                           "messages WHERE account_id = ?1 AND id = ?2",
                                           columns, copied),
                               account_id, message_id, new_id));
  // Nothing is inserted when a row with the new id is already there, for instance because it was
  // stored under that id before the rename. Only a fresh copy takes over the old attachments.
  if (inserted > 0) {
    // An attachment id that starts with the old message id gets the new one in its place: renaming
    // "m1" to "m2" turns "m1:3" into "m2:3", while an id such as "x9" stays. Without this, the id
    // would go on carrying the old message's name.
    KALVO_CHECK(connection.execute(
        "UPDATE attachments SET message_id = ?2, id = CASE WHEN substr(id, 1, length(?1)) = ?1 "
        "THEN ?2 || substr(id, length(?1) + 1) ELSE id END WHERE message_id = ?1",
        message_id, new_id));
  } else {
    // The row already stored under the new id keeps its own attachment rows. The old ones go, so
    // that none is left naming the message deleted below.
    KALVO_CHECK(connection.execute("DELETE FROM attachments WHERE message_id = ?1", message_id));
  }
  // An execution that would collide with one already recorded for the new id is skipped and keeps
  // the old id.
  KALVO_CHECK(connection.execute("UPDATE OR IGNORE rule_executions SET message_id = ?3 WHERE "
                                 "account_id = ?1 AND message_id = ?2",
                                 account_id, message_id, new_id));
  // Clears what the update above had to skip. When nothing collided, this deletes nothing.
  KALVO_CHECK(
      connection.execute("DELETE FROM rule_executions WHERE account_id = ?1 AND message_id = ?2",
                         account_id, message_id));
  KALVO_CHECK(connection.execute("UPDATE rule_history SET message_id = ?3 WHERE account_id = ?1 "
                                 "AND message_id = ?2",
                                 account_id, message_id, new_id));
  // Last, because the copy reads from this row and the attachment rows name it until they are
  // repointed or deleted.
  KALVO_CHECK(connection.execute("DELETE FROM messages WHERE account_id = ?1 AND id = ?2",
                                 account_id, message_id));
  return {};
}

Result<void> delete_cached_message(const std::string& path, const std::string& account_id,
                                   const std::string& message_id) {
  return change_one_message(path, "DELETE FROM messages WHERE account_id = ?1 AND id = ?2",
                            account_id, message_id);
}

// Unlike the overload taking a path, this one succeeds when the message is already gone, so a
// caller can repeat it inside a larger transaction.
Result<void> delete_cached_message(Connection& connection, const std::string& account_id,
                                   const std::string& message_id) {
  KALVO_CHECK(connection.execute("DELETE FROM messages WHERE account_id = ?1 AND id = ?2",
                                 account_id, message_id));
  return {};
}

// Moves a whole folder in one statement, so either each message moves or none does. An empty
// source folder is a success. The server places are dropped as for a single move, and survive only
// if source and target are the same folder.
Result<void> move_folder_messages(const std::string& path, const std::string& account_id,
                                  const std::string& source_folder_id,
                                  const std::string& target_folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_CHECK(connection.execute("UPDATE messages SET " KALVO_FORGET_PLACE_UNLESS(
                                     "?3") ", folder = ?3 WHERE account_id = ?1 AND folder = ?2",
                                 account_id, source_folder_id, target_folder_id));
  return {};
}

// A folder that is already empty counts as done, not as an error.
Result<void> delete_folder_messages(const std::string& path, const std::string& account_id,
                                    const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_CHECK(connection.execute("DELETE FROM messages WHERE account_id = ?1 AND folder = ?2",
                                 account_id, folder_id));
  return {};
}

// Ends the use of ids numbered under an old inbox validity, so that new messages can take the same
// UIDs. Rows still in the inbox are deleted. Messages that have since moved to other folders keep
// their content under a suffixed id: with validity 100, "acc:inbox:5" in the archive becomes
// "acc:inbox:5@100". Tables that name messages follow, all in one transaction.
Result<void> retire_inbox_numbering(const std::string& path, const std::string& account_id,
                                    std::uint32_t old_validity) {
  // ?1 is the prefix "{account}:inbox:", ?2 the suffix "@{validity}": an id of the old numbering
  // is the prefix and decimal digits only.
  constexpr std::string_view old_id = "substr({0}, 1, length(?1)) = ?1 AND length({0}) > "
                                      "length(?1) AND substr({0}, length(?1) + 1) NOT GLOB "
                                      "'*[^0-9]*'";
  // The pattern is filled in for one column at a time, and formatted as a runtime string because
  // it is passed in as a value. For the prefix "acc:inbox:" it accepts "acc:inbox:12", but neither
  // "acc:inbox:", which has no digits, nor "acc:inbox:12@100", which is retired already.
  const auto where = [&](std::string_view column) {
    return fmt::format(fmt::runtime(old_id), column);
  };
  const std::string prefix = account_id + ":inbox:";
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  // A validity can come back (100, 200, then 100 again): its first retirement took
  // "@{validity}", so a later one takes the first "@{validity}.{n}" no id was ever given, in
  // any table that names messages.
  constexpr std::string_view retired_id =
      "substr({0}, 1, length(?1)) = ?1 AND length({0}) > length(?1) + length(?2) AND "
      "substr({0}, -length(?2)) = ?2 AND substr({0}, length(?1) + 1, length({0}) - length(?1) - "
      "length(?2)) NOT GLOB '*[^0-9]*'";
  const auto retired = [&](std::string_view table, std::string_view column) {
    return fmt::format("EXISTS (SELECT 1 FROM {} WHERE {})", table,
                       fmt::format(fmt::runtime(retired_id), column));
  };
  // Gives one row with a single true or false over the four tables. Attachments need no part of
  // their own, because their rows name messages that the first part already covers.
  const std::string used =
      fmt::format("SELECT {} OR {} OR {} OR {}", retired("messages", "id"),
                  retired("rule_executions", "message_id"), retired("rule_history", "message_id"),
                  retired("pending_changes", "message_id"));
  std::string suffix = fmt::format("@{}", old_validity);
  // The plain suffix is tried first, then numbers from 2 up: "@100", "@100.2", "@100.3". The write
  // lock is already held, so no other connection can use the chosen suffix before the rows below
  // get it.
  for (unsigned generation = 2;; ++generation) {
    KALVO_TRY(auto statement, connection.prepare(used, prefix, suffix));
    KALVO_TRY(const auto taken,
              first_row(statement, [](const Statement& row) { return row.flag(0); }));
    // The suffix is free when the query answers false.
    if (!taken || !*taken)
      break;
    suffix = fmt::format("@{}.{}", old_validity, generation);
  }
  // Goes before the copy, so the messages given retired ids below are those that lie in other
  // folders. It goes by folder, so inbox rows whose ids have another form are deleted as well.
  KALVO_CHECK(connection.execute("DELETE FROM messages WHERE account_id = ?1 AND folder = 'inbox'",
                                 account_id));
  // The rows are copied under their new ids before the old ones go, so each attachment row
  // always names an existing message.
  const std::string columns(message_row_columns());
  // As in the rename, this drops the leading id column, so that the SELECT can put the suffixed id
  // in its place.
  const std::string copied = columns.substr(columns.find(','));
  // A plain INSERT, so a clash of ids would stop the whole operation and not pass silently. The
  // suffix chosen above is what keeps the new ids unused.
  KALVO_CHECK(connection.execute(fmt::format("INSERT INTO messages ({}) SELECT id || ?2{} FROM "
                                             "messages WHERE {}",
                                             columns, copied, where("id")),
                                 prefix, suffix));
  // The expressions read message_id as it was before the update, so both columns are built from
  // the old id. With the suffix "@100", the attachment "acc:inbox:5:2" of "acc:inbox:5" becomes
  // "acc:inbox:5@100:2".
  KALVO_CHECK(connection.execute(
      fmt::format("UPDATE attachments SET message_id = message_id || ?2, id = CASE WHEN "
                  "substr(id, 1, length(message_id)) = message_id THEN message_id || ?2 || "
                  "substr(id, length(message_id) + 1) ELSE id END WHERE {}",
                  where("message_id")),
      prefix, suffix));
  // The copies are not caught by this condition: their ids contain "@", which is no digit. Only
  // the rows they were copied from go.
  KALVO_CHECK(
      connection.execute(fmt::format("DELETE FROM messages WHERE {}", where("id")), prefix));
  // A change still on its way keeps naming its message, never the message the new numbering
  // gives the same id.
  for (const std::string_view table : {"rule_executions", "rule_history", "pending_changes"})
    KALVO_CHECK(connection.execute(fmt::format("UPDATE {} SET message_id = message_id || ?2 "
                                               "WHERE {}",
                                               table, where("message_id")),
                                   prefix, suffix));
  // The inbox's folder row goes in the same transaction as its messages, so no reader finds it
  // describing rows that have been retired.
  KALVO_CHECK(
      connection.execute("DELETE FROM folders WHERE account_id = ?1 AND id = 'inbox'", account_id));
  // Other connections see none of the steps above until this succeeds.
  return transaction.commit();
}

// Hands one message to another account, unless it belongs to the local one. False means that
// nothing was changed: the target was blank or local, the message does not exist, or it is local.
Result<bool> reassign_message_account(const std::string& path, const std::string& message_id,
                                      const std::string& new_account_id) {
  if (common::is_blank(new_account_id) || records::is_local_account(new_account_id))
    return false;
  KALVO_TRY(auto connection, Connection::open(path));
  // A server place belongs to one account's mailbox, so it survives only when the account stays
  // the same. The CASE compares the old account_id, although the same statement replaces it.
  // Naming the current account again still matches the row, so the answer is then true.
  KALVO_TRY(const std::int64_t changed,
            connection.execute("UPDATE messages SET account_id = ?1, server_uid_validity = "
                               "CASE WHEN account_id = ?1 THEN server_uid_validity END, "
                               "server_uid = CASE WHEN account_id = ?1 THEN server_uid END "
                               "WHERE id = ?2 AND lower(account_id) <> 'local'",
                               new_account_id, message_id));
  return changed > 0;
}

// Gives an account the messages of other accounts that mention its address, and answers how many
// changed hands. A blank or local account, or a blank address, changes nothing and answers 0.
Result<std::uint64_t> reassign_cached_messages_by_address(const std::string& path,
                                                          const std::string& account_id,
                                                          const std::string& address) {
  if (common::is_blank(account_id) || records::is_local_account(account_id))
    return std::uint64_t{0};
  const std::string_view trimmed_address = common::trim(address);
  // An empty address would make the pattern "%%", which matches any text, and the account would
  // take over messages that have nothing to do with it.
  if (trimmed_address.empty())
    return std::uint64_t{0};
  std::string pattern = "%";
  // Lowercased here because the query lowercases the column. SQLite's built-in lower() folds ASCII
  // letters only, and so does this, so the two sides agree. Escaping keeps an underscore in the
  // address from standing for any character.
  pattern += escape_like(common::ascii_lowercase(trimmed_address));
  pattern += '%';
  KALVO_TRY(auto connection, Connection::open(path));
  // In the sent folder the account's own address is the sender, elsewhere the recipient. Rows
  // already with the account are left out, so they keep their server place and are not counted;
  // for the rest the place is cleared outright, since the account does change.
  KALVO_TRY(const std::int64_t changed,
            connection.execute("UPDATE messages SET account_id = ?1, server_uid_validity = NULL, "
                               "server_uid = NULL "
                               "WHERE account_id <> ?1 AND lower(account_id) <> 'local' AND ("
                               "(folder = 'sent' AND lower(from_addr) LIKE ?2 ESCAPE '\\') OR "
                               "(folder <> 'sent' AND lower(to_addr) LIKE ?2 ESCAPE '\\'))",
                               account_id, pattern));
  return static_cast<std::uint64_t>(changed);
}

} // namespace kalvo::db
#undef KALVO_FORGET_PLACE_UNLESS
