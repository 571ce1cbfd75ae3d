#pragma once

// Single-statement reads and changes of cached mail. Each opens its own connection and changes
// the cache only; the server side of a change is the caller's business.

#include "common/result.h"
#include "modules/db/connection.h"
#include "records/mail_results.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::db {

// The error of the single-message changes when no message has that id under that account.
inline constexpr const char* message_not_found_text = "O e-mail não foi encontrado.";

// Reads. A missing row is no error: none, an empty list or 0.
Result<std::optional<records::CachedMessage>> get_cached_message(const std::string& path,
                                                                 const std::string& account_id,
                                                                 const std::string& message_id);
// The same on a connection the caller holds for a run of reads, such as one synchronisation's.
Result<std::optional<records::CachedMessage>> get_cached_message(Connection& connection,
                                                                 const std::string& account_id,
                                                                 const std::string& message_id);
Result<std::optional<records::CachedMessage>>
get_cached_message_by_id(const std::string& path, const std::string& message_id);
Result<std::optional<std::string>> get_cached_message_folder(const std::string& path,
                                                             const std::string& account_id,
                                                             const std::string& message_id);
Result<std::optional<std::string>> get_cached_message_folder(Connection& connection,
                                                             const std::string& account_id,
                                                             const std::string& message_id);
Result<std::uint32_t> count_unread_messages(const std::string& path, const std::string& account_id,
                                            const std::string& folder_id);
// Oldest first.
Result<std::vector<std::string>> list_message_ids_in_folder(const std::string& path,
                                                            const std::string& account_id,
                                                            const std::string& folder_id);
// The rows of visit_rule_candidates (rule_candidates.h: newest first, no folder meaning every
// folder of the account, the limit held to 1..1000, the body read only `with_body`), copied.
Result<std::vector<records::CachedMessage>>
list_rule_candidate_messages(const std::string& path, const std::string& account_id,
                             const std::optional<std::string>& folder_id, bool only_unread,
                             const std::optional<std::string>& earliest, std::uint32_t limit,
                             bool with_body = true);
// Ordered by file name.
Result<std::vector<records::CachedAttachment>> list_attachment_rows(const std::string& path,
                                                                    const std::string& message_id);

// Changes of one message; message_not_found_text when no row matched.
Result<void> update_message_read_flag(const std::string& path, const std::string& account_id,
                                      const std::string& message_id, bool is_read);
Result<void> update_message_important_flag(const std::string& path, const std::string& account_id,
                                           const std::string& message_id, bool is_important);
// No category clears the stored one.
Result<void> update_message_category(const std::string& path, const std::string& account_id,
                                     const std::string& message_id,
                                     const std::optional<std::string>& category);
Result<void> update_message_folder(const std::string& path, const std::string& account_id,
                                   const std::string& message_id, const std::string& folder_id);
// The same four on a connection the caller holds.
Result<void> update_message_read_flag(Connection& connection, const std::string& account_id,
                                      const std::string& message_id, bool is_read);
Result<void> update_message_important_flag(Connection& connection, const std::string& account_id,
                                           const std::string& message_id, bool is_important);
Result<void> update_message_category(Connection& connection, const std::string& account_id,
                                     const std::string& message_id,
                                     const std::optional<std::string>& category);
Result<void> update_message_folder(Connection& connection, const std::string& account_id,
                                   const std::string& message_id, const std::string& folder_id);
// Where an IMAP server said a message went when the app last moved it (COPYUID): its UID in the
// mailbox of its cached folder, which holds while that mailbox's UIDVALIDITY is the one given.
// Kept on the message row, for its cached folder only.
struct MailboxUid {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
  bool operator==(const MailboxUid&) const = default;
};

// The place kept for the message while the cache shows it in `folder_id`; none when nothing was
// kept, the message is not cached there, or the row holds values no UID can have.
Result<std::optional<MailboxUid>> get_message_place(const std::string& path,
                                                    const std::string& account_id,
                                                    const std::string& message_id,
                                                    const std::string& folder_id);
Result<std::optional<MailboxUid>> get_message_place(Connection& connection,
                                                    const std::string& account_id,
                                                    const std::string& message_id,
                                                    const std::string& folder_id);
// The message in `folder_id` where the server said it went (`place`), or, with none, where it
// said nothing. Every other change of folder forgets the place.
Result<void> update_message_folder(Connection& connection, const std::string& account_id,
                                   const std::string& message_id, const std::string& folder_id,
                                   const std::optional<MailboxUid>& place);
// The message under the id `new_id` in `folder_id`, its attachment rows and rule records with
// it, in one transaction: a message moved into the inbox is named by its UID there. Where a row
// of `new_id` is stored already (a synchronisation that was quicker), that row and its
// attachments stand and only the rule records move over.
Result<void> rename_cached_message(const std::string& path, const std::string& account_id,
                                   const std::string& message_id, const std::string& new_id,
                                   const std::string& folder_id);
// The message's attachment rows go with it.
Result<void> delete_cached_message(const std::string& path, const std::string& account_id,
                                   const std::string& message_id);
// The same two inside the caller's transaction on its connection; a message already gone is no
// error for the deletion.
Result<void> rename_cached_message(Connection& connection, const std::string& account_id,
                                   const std::string& message_id, const std::string& new_id,
                                   const std::string& folder_id);
Result<void> delete_cached_message(Connection& connection, const std::string& account_id,
                                   const std::string& message_id);

// Changes of a folder's messages; an empty folder is no error.
Result<void> move_folder_messages(const std::string& path, const std::string& account_id,
                                  const std::string& source_folder_id,
                                  const std::string& target_folder_id);
Result<void> delete_folder_messages(const std::string& path, const std::string& account_id,
                                    const std::string& folder_id);

// The account's inbox was renumbered (its UIDVALIDITY changed from `old_validity`), so the ids
// "{account_id}:inbox:{uid}" of the old numbering would name other messages of the new one. In
// one transaction: the cached inbox rows of the account go; every other row whose id still has
// that form, whatever its folder or account now, takes the id "{old id}@{old_validity}" (or, when
// that validity was retired before, "{old id}@{old_validity}.{n}" with the first n from 2 that no
// id of any message table carries), and its attachments (ids built from the message id included),
// rule executions and rule history follow it, as do the executions and history of the inbox rows
// that went; the inbox's sync position is removed, so the next store of a position is that of the
// new numbering.
Result<void> retire_inbox_numbering(const std::string& path, const std::string& account_id,
                                    std::uint32_t old_validity);

// Hands a message to another account. Mail of the account "local" never moves, and nothing moves
// into it: a blank or "local" target gives false without opening the database.
Result<bool> reassign_message_account(const std::string& path, const std::string& message_id,
                                      const std::string& new_account_id);
// Hands to the account every message of another account (not "local") that names its address:
// as sender in "sent", as a recipient elsewhere, ignoring ASCII letter case. The address is
// matched as a literal substring. Returns the number of messages changed.
Result<std::uint64_t> reassign_cached_messages_by_address(const std::string& path,
                                                          const std::string& account_id,
                                                          const std::string& address);

} // namespace kalvo::db
