/*
 * Saves and reads back how far each folder of an account was synchronised, one row of the folders
 * table per folder and account. Each function that takes a path opens its own connection, runs a
 * single statement and returns; a database error ends it early and goes to the caller. Positions
 * are stored as text: the savers format numbers, and the numeric readers parse them strictly, so a
 * malformed text becomes none and not an error.
 */
#include "modules/db/folder_state.h"

#include "modules/db/connection.h"

#include <limits>

namespace kalvo::db {

Result<void> upsert_folder_sync_state(const std::string& path, const std::string& account_id,
                                      const std::string& folder_id, const std::string& position) {
  KALVO_TRY(auto connection, Connection::open(path));
  // The folder id also fills name and kind when the row is new. On a conflict only last_uid is
  // assigned, so uid_validity and highest_modseq keep their values. SQLite accepts this conflict
  // clause only if (id, account_id) has a unique index or is the primary key.
  KALVO_CHECK(connection.execute("INSERT INTO folders (id, account_id, name, kind, last_uid) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5) "
                                 "ON CONFLICT(id, account_id) DO UPDATE SET last_uid = ?5",
                                 folder_id, account_id, folder_id, folder_id, position));
  return {};
}

// Formats the number without sign or leading zeros, 57 as "57", which parse_folder_uid reads back
// to the same value.
Result<void> save_folder_last_uid(const std::string& path, const std::string& account_id,
                                  const std::string& folder_id, std::uint32_t uid) {
  return upsert_folder_sync_state(path, account_id, folder_id, std::to_string(uid));
}

Result<void> save_folder_uid_position(const std::string& path, const std::string& account_id,
                                      const std::string& folder_id, std::uint32_t last_uid,
                                      std::uint32_t uid_validity,
                                      std::optional<std::uint64_t> highest_mod_sequence) {
  // Left empty, this is bound as NULL, and the conflict branch then overwrites an older sequence
  // with NULL. Leaving the column out of the statement would keep a stale one.
  std::optional<std::string> mod_sequence;
  if (highest_mod_sequence)
    mod_sequence = std::to_string(*highest_mod_sequence);
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_CHECK(connection.execute(
      "INSERT INTO folders (id, account_id, name, kind, last_uid, uid_validity, highest_modseq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT(id, account_id) DO UPDATE SET last_uid = ?5, uid_validity = ?6, "
      "highest_modseq = ?7",
      folder_id, account_id, folder_id, folder_id, std::to_string(last_uid),
      std::to_string(uid_validity), mod_sequence));
  return {};
}

Result<std::optional<std::uint64_t>> get_folder_highest_mod_sequence(const std::string& path,
                                                                     const std::string& account_id,
                                                                     const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement, connection.prepare("SELECT highest_modseq FROM folders WHERE "
                                               "account_id = ?1 AND id = ?2 LIMIT 1",
                                               account_id, folder_id));
  // There are two layers of optional here: the outer one is empty when no row matched, the inner
  // one when the column is NULL.
  KALVO_TRY(const auto text,
            first_row(statement, [](const Statement& row) { return row.optional_text(0); }));
  std::optional<std::uint64_t> value;
  // Nineteen digits is the longest length that cannot overflow: 9999999999999999999 is still below
  // the 64-bit maximum of 18446744073709551615. Longer texts read as none.
  if (!text || !*text || (*text)->empty() || (*text)->size() > 19)
    return value;
  std::uint64_t number = 0;
  // The result is assigned only after the last character, so "12 " gives none and not the 12
  // gathered before the space.
  for (const char c : **text) {
    if (c < '0' || c > '9')
      return value;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  value = number;
  return value;
}

Result<std::optional<std::uint32_t>> get_folder_uid_validity(const std::string& path,
                                                             const std::string& account_id,
                                                             const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement,
            connection.prepare("SELECT uid_validity FROM folders WHERE account_id = ?1 AND id = ?2 "
                               "LIMIT 1",
                               account_id, folder_id));
  KALVO_TRY(const auto text,
            first_row(statement, [](const Statement& row) { return row.optional_text(0); }));
  std::optional<std::uint32_t> value;
  // Tests for a row first and then for a non-NULL value. Text that is no 32-bit number also ends
  // as none, through the parser.
  if (text && *text)
    value = parse_folder_uid(**text);
  return value;
}

Result<std::optional<std::string>> get_folder_last_uid_text(const std::string& path,
                                                            const std::string& account_id,
                                                            const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  KALVO_TRY(auto statement, connection.prepare("SELECT last_uid FROM folders WHERE account_id = ?1 "
                                               "AND id = ?2 LIMIT 1",
                                               account_id, folder_id));
  // Unlike the other columns, last_uid is read as required text: no row gives none, but a row with
  // NULL there gives an error.
  return first_row(statement, [](const Statement& row) { return row.text(0); });
}

Result<std::optional<std::uint32_t>> get_folder_last_uid(const std::string& path,
                                                         const std::string& account_id,
                                                         const std::string& folder_id) {
  // The error for a NULL position passes through here. Only a text that was read but is no UID
  // becomes none, such as a history id above 4294967295.
  KALVO_TRY(const auto text, get_folder_last_uid_text(path, account_id, folder_id));
  std::optional<std::uint32_t> uid;
  if (text)
    uid = parse_folder_uid(*text);
  return uid;
}

Result<void> delete_folder_row(const std::string& path, const std::string& account_id,
                               const std::string& folder_id) {
  KALVO_TRY(auto connection, Connection::open(path));
  // Position, validity and mod-sequence are columns of the same row, so they all disappear
  // together.
  KALVO_CHECK(connection.execute("DELETE FROM folders WHERE account_id = ?1 AND id = ?2",
                                 account_id, folder_id));
  return {};
}

std::optional<std::uint32_t> parse_folder_uid(std::string_view text) {
  const std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  // Catches both texts without digits: "" has start 0 and size 0, "+" has start 1 and size 1.
  // Without this they would read as 0.
  if (start == text.size())
    return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value before a multiplication is at most 4294967295 and the
    // next one at most 42949672959. The 64-bit sum therefore cannot wrap, however long the text
    // is.
    if (value > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

} // namespace kalvo::db
