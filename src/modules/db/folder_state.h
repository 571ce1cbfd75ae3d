#pragma once

// Where a synchronisation stopped in a folder of an account: the inbox's last UID for IMAP, a
// history id for Gmail. One row of `folders` per (folder id, account id). Beside an IMAP last UID
// stands the UIDVALIDITY it counts in: under another one the stored UIDs name other messages.

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvo::db {

// Creates the row or replaces its position; the name and kind of the first store stay.
Result<void> upsert_folder_sync_state(const std::string& path, const std::string& account_id,
                                      const std::string& folder_id, const std::string& position);
Result<void> save_folder_last_uid(const std::string& path, const std::string& account_id,
                                  const std::string& folder_id, std::uint32_t uid);
Result<std::optional<std::string>> get_folder_last_uid_text(const std::string& path,
                                                            const std::string& account_id,
                                                            const std::string& folder_id);
// A stored position that is not a UID reads as none, as if nothing were stored.
Result<std::optional<std::uint32_t>> get_folder_last_uid(const std::string& path,
                                                         const std::string& account_id,
                                                         const std::string& folder_id);
// Stores the last UID, its UIDVALIDITY and the mailbox's HIGHESTMODSEQ (CONDSTORE; none clears
// it) in one statement, so none is ever stored without the others.
Result<void> save_folder_uid_position(const std::string& path, const std::string& account_id,
                                      const std::string& folder_id, std::uint32_t last_uid,
                                      std::uint32_t uid_validity,
                                      std::optional<std::uint64_t> highest_mod_sequence = {});
// None when no row, no value or no number is stored.
Result<std::optional<std::uint64_t>> get_folder_highest_mod_sequence(const std::string& path,
                                                                     const std::string& account_id,
                                                                     const std::string& folder_id);
// None when no row, no value (caches older than this column's use) or no number is stored.
Result<std::optional<std::uint32_t>> get_folder_uid_validity(const std::string& path,
                                                             const std::string& account_id,
                                                             const std::string& folder_id);
// Succeeds also when there is no row.
Result<void> delete_folder_row(const std::string& path, const std::string& account_id,
                               const std::string& folder_id);

// An unsigned 32-bit decimal: an optional "+", then digits only (leading zeros allowed).
std::optional<std::uint32_t> parse_folder_uid(std::string_view text);

} // namespace kalvo::db
