/*
 * Lists an account's inbox rows by UID, then applies removals and flag changes to such rows in one
 * transaction. The caller owns the connection and must not have a transaction open on it, since
 * applying begins its own. Time may pass between listing and applying, so the SQL checks folder,
 * account and old flags again. The result is the attachment paths of the removed messages; this
 * code deletes only rows, not files.
 */
#include "modules/db/inbox_reconciliation.h"

#include "modules/db/folder_state.h"

#include <algorithm>
#include <unordered_set>

namespace kalvo::db {

Result<std::vector<InboxRow>> list_inbox_rows(Connection& connection,
                                              const std::string& account_id) {
  // Inbox ids have the form account, ":inbox:", UID. For account "acc", "acc:inbox:42" gives UID
  // 42, and an id of another shape is left out of the list.
  const std::string prefix = account_id + ":inbox:";
  KALVO_TRY(auto statement, connection.prepare("SELECT id, is_read, is_important FROM messages "
                                               "WHERE account_id = ?1 AND folder = 'inbox'",
                                               account_id));
  std::vector<InboxRow> rows;
  while (true) {
    KALVO_TRY(const bool has_row, statement.step());
    if (!has_row)
      break;
    KALVO_TRY(std::string id, statement.text(0));
    if (!id.starts_with(prefix))
      continue;
    // This view points into id, so it must not be used once id has been moved into the row below.
    const std::string_view digits = std::string_view(id).substr(prefix.size());
    const std::optional<std::uint32_t> uid = parse_folder_uid(digits);
    // Only the exact form a synchronisation writes: no sign, no leading zero, never 0.
    if (!uid || *uid == 0 || digits != std::to_string(*uid))
      continue;
    InboxRow row;
    row.uid = *uid;
    row.id = std::move(id);
    KALVO_TRY(row.is_read, statement.flag(1));
    KALVO_TRY(row.is_important, statement.flag(2));
    rows.push_back(std::move(row));
  }
  // The query promises no order, and ordering by id would compare texts, placing "10" before "9";
  // the sort is by number.
  std::sort(rows.begin(), rows.end(),
            [](const InboxRow& a, const InboxRow& b) { return a.uid < b.uid; });
  return rows;
}

Result<std::vector<std::string>> apply_inbox_reconciliation(Connection& connection,
                                                            const std::string& account_id,
                                                            const InboxReconciliation& changes,
                                                            const HeldBackIds& held_back) {
  std::vector<std::string> files;
  // With nothing to do, neither the write lock is taken nor held_back called.
  if (changes.removed.empty() && changes.flags.empty())
    return files;
  // The write lock is taken before held_back reads, so no other connection can change the held ids
  // between that read and the commit.
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  std::unordered_set<std::string> held;
  // The callback may be empty, in which case no id is held.
  if (held_back) {
    KALVO_TRY(std::vector<std::string> ids, held_back(connection));
    held.insert(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  }
  if (!changes.removed.empty()) {
    // The paths are found by joining to the message, so they must be read before its row is
    // deleted. Both statements number the account ?1 and the id ?2, which lets them take the same
    // bind order.
    KALVO_TRY(auto paths, connection.prepare("SELECT a.cached_path FROM attachments a JOIN "
                                             "messages m ON m.id = a.message_id WHERE m.id = ?2 "
                                             "AND m.account_id = ?1 AND m.folder = 'inbox' AND "
                                             "a.cached_path IS NOT NULL"));
    KALVO_TRY(auto remove, connection.prepare("DELETE FROM messages WHERE account_id = ?1 AND "
                                              "id = ?2 AND folder = 'inbox'"));
    for (const std::string& id : changes.removed) {
      if (held.contains(id))
        continue;
      KALVO_CHECK(paths.bind_all(account_id, id));
      while (true) {
        KALVO_TRY(const bool has_row, paths.step());
        if (!has_row)
          break;
        KALVO_TRY(std::string path, paths.text(0));
        files.push_back(std::move(path));
      }
      // An id that has meanwhile left the inbox matches no row here or in the path query, so it
      // adds no file and is not an error.
      KALVO_CHECK(remove.bind_all(account_id, id));
      KALVO_CHECK(remove.run());
    }
  }
  if (!changes.flags.empty()) {
    // One statement for every change, compared with the flags the row was listed with.
    KALVO_TRY(auto update,
              connection.prepare("UPDATE messages SET is_read = ?3, is_important = ?4 WHERE "
                                 "account_id = ?1 AND id = ?2 AND folder = 'inbox' AND is_read = "
                                 "?5 AND is_important = ?6"));
    for (const InboxFlagChange& change : changes.flags) {
      if (held.contains(change.row.id))
        continue;
      // The last two values are the flags as listed. If a row was listed unread and has been
      // marked read since, is_read = ?5 no longer matches and the newer state stays.
      KALVO_CHECK(update.bind_all(account_id, change.row.id, change.is_read, change.is_important,
                                  change.row.is_read, change.row.is_important));
      KALVO_CHECK(update.run());
    }
  }
  // An earlier return on an error destroys the guard uncommitted, which rolls everything back. The
  // paths reach the caller only after a successful commit, so none belongs to a message whose
  // removal was undone.
  KALVO_CHECK(transaction.commit());
  return files;
}

} // namespace kalvo::db
