#pragma once

// The changes of one cached message on its account's IMAP server, and the listing of the
// account's mailboxes: what the IMAP side of the mail server seam (imap_mail_server.h) and the
// message commands send to servers that are not Gmail. Each operation is one conversation of its
// own: its arguments are checked before any connection is made, it logs in (open_imap_session),
// selects, sends its commands and logs out. The first failing command ends it and drops the
// connection without LOGOUT; a LOGOUT failing after the commands were answered OK fails nothing,
// for the change was made. Nothing is retried or rolled back, and the cache is the caller's
// business (pending_change_finisher.h).
//
// Message ids name the message by its UID in INBOX as of the synchronisation that stored it
// ("{accountId}:inbox:{uid}"): the operations that take only an id select INBOX and act on that
// UID, which names the message only while it lies there. The operations by raw headers find it by
// its Message-ID in the mailbox of the folder they are given, and those on a cached message find
// it where the cache shows it (cached_message_locator.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/sync/account_imap_session.h"
#include "modules/sync/app_folder_mailboxes.h"
#include "modules/sync/cached_message_locator.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/imap_uid_primitives.h"
#include "modules/sync/message_id.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_results.h"
#include "records/system_mailboxes.h"

namespace kalvo::sync {

// Deletes for good, in the mailbox of `folder_id`, the messages whose raw headers are given, each
// found by its Message-ID with every exact copy: one conversation, STORE \Deleted on the UIDs
// found and, with UIDPLUS only, UID EXPUNGE of exactly those UIDs. Headers without a Message-ID
// and messages no longer in the mailbox are skipped; nothing to remove opens no connection. A
// mailbox that the server refuses to select and does not list holds nothing: 0. Answers how many
// were marked.
Result<std::size_t> expunge_imap_messages_by_message_id(const Context& context,
                                                        const records::MailAccount& account,
                                                        std::span<const std::string> raw_headers,
                                                        std::string_view folder_id);

// Deletes for good, as expunge_imap_messages_by_message_id does, the cached message alone: at the
// place the cache kept for it in `folder_id` while that holds (place_holds), else its exact copy
// that its header block tells apart (find_cached_copy); copies nothing tells apart are refused
// with kIndistinctCopiesText, nothing removed. Without a Message-ID, 0 and no connection.
Result<std::size_t> expunge_cached_message(const Context& context,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           std::string_view folder_id);

// The category, trimmed, with every character but the ASCII letters, digits and "-" turned into
// one "_", and "_" removed from both ends. Empty when nothing usable is left.
std::string sanitize_imap_keyword(std::string_view category);

// The operations below learn the server's system mailboxes (learn_system_mailboxes) in their
// conversation, or from their kept session, only when a folder they name is a system folder other
// than the inbox or one made in the app (depends_on_system_mailboxes), and map every folder
// through mailbox_of_folder with them.

// The message commands' changes of a cached message where it lies now, the mailbox of
// `folder_id` (its cached folder): by its INBOX UID while that folder is "inbox" and INBOX
// still holds the UID, else by the UID the cache kept for it there (kept_place) while it holds,
// else by the Message-ID of its raw headers (locate_cached_message, which refuses copies it
// cannot tell apart). A message found by neither
// fails with kind not_found and "O e-mail não foi encontrado.", nothing sent to change it. In
// "inbox" an id without a valid UID is refused before connecting, with the text of
// set_imap_flag or move_imap_message; in any other folder, raw headers without a usable
// Message-ID are, with the text of the lookups by Message-ID (the mail may well be there, but
// nothing can find it).
Result<void> set_cached_message_flag(const Context& context, const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, std::string_view flag, bool add);
// Where move_cached_message left the message.
struct CachedMove {
  // Its UID in INBOX, for a move into the inbox.
  std::optional<std::uint32_t> inbox_uid;
  // Its UID in any other destination, as the server's COPYUID told, for the cache to keep
  // (db::update_message_folder) so that later changes find this copy and no other.
  Destination place;
};

// CAPABILITY, then as move_imap_message moves a UID, to the mailbox of `target_folder_id`.
// Moved into the inbox, the message has a UID of INBOX's numbering, which the synchronisation
// will meet as new: it is looked up by Message-ID in INBOX and answered (the greatest found, the
// copy just made), so that the cache can name the message by it; no INBOX UID is answered when
// INBOX does not show the copy. Moved elsewhere, its destination UID is answered when the server
// told it.
Result<CachedMove> move_cached_message(const Context& context, const records::MailAccount& account,
                                       const records::CachedMessage& message,
                                       std::string_view folder_id,
                                       std::string_view target_folder_id);

// The operations below that name a message by its INBOX UID, and every copy and move, never
// report as done a change made to nothing: a UID that the mailbox does not hold (the message
// was moved or removed by another client) fails with kind not_found and "O e-mail não foi
// encontrado.". A copy or a move knows it from its answer (COPYUID, EXPUNGE); a STORE, and a
// copy answered without COPYUID, ask first or after with UID FETCH {uid} UID.

// UID STORE {uid} +FLAGS.SILENT ({flag}) in INBOX when `add`, -FLAGS.SILENT otherwise.
Result<void> set_imap_flag(const Context& context, const records::MailAccount& account,
                           std::string_view message_id, std::string_view flag, bool add);

// UID COPY of the message from INBOX to the mailbox of the folder id.
Result<void> copy_imap_message(const Context& context, const records::MailAccount& account,
                               std::string_view message_id, std::string_view target_folder_id);

// UID MOVE of the message from INBOX to the mailbox of the folder id when the server's
// capabilities name MOVE; else UID COPY, then STORE \Deleted and, with UIDPLUS only, UID EXPUNGE
// of that UID (never a plain EXPUNGE, which would take other sessions' deletions too). Without
// UIDPLUS the message stays in INBOX marked \Deleted. True on success.
Result<bool> move_imap_message(const Context& context, const records::MailAccount& account,
                               std::string_view message_id, std::string_view target_folder_id);

// As move_imap_message, answering where the server's COPYUID put the message, when it told.
Result<Destination> move_inbox_message(const Context& context, const records::MailAccount& account,
                                       std::string_view message_id,
                                       std::string_view target_folder_id);

// A message that no longer lies in INBOX, found by the Message-ID of its raw headers in the
// mailbox of `folder_id` (the search of store_flag_by_message_id, with its texts) and moved to the
// mailbox of `target_folder_id` as move_imap_message moves an INBOX UID. All three are checked
// before connecting.
Result<void> move_imap_message_by_message_id(const Context& context,
                                             const records::MailAccount& account,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id);

// The same search, then UID COPY to the mailbox of `target_folder_id`.
Result<void> copy_imap_message_by_message_id(const Context& context,
                                             const records::MailAccount& account,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id);

// The forms above on a cached message, with the place the cache kept for it in `folder_id`
// (kept_place): the same checks, commands and texts, but of several exact copies the one taken is
// the message itself, at `place` while that holds (place_holds), else the copy its header block
// tells apart (find_cached_copy), and copies nothing tells apart are refused with
// kIndistinctCopiesText, nothing changed. The move answers where COPYUID put the message.
Result<Destination>
move_imap_message_by_message_id(const Context& context, const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                std::string_view target_folder_id, const Destination& place);
Result<void>
copy_imap_message_by_message_id(const Context& context, const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                std::string_view target_folder_id, const Destination& place);
Result<void> store_flag_by_message_id(const Context& context, const records::MailAccount& account,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id, std::string_view flag, bool add,
                                      const Destination& place);

// Adds the keyword "Kalvo_{sanitised category}" to the message, found in the mailbox of
// `folder_id`, where it lies now, as the forms on a cached message find it.
Result<void> apply_imap_category(const Context& context, const records::MailAccount& account,
                                 const records::CachedMessage& message, std::string_view folder_id,
                                 std::string_view category, const Destination& place = {});

// Finds the message by the Message-ID of its raw headers in the mailbox of `folder_id` (after a
// move its INBOX UID no longer names it) and stores the flag there, on the first exact copy
// (find_by_message_id). A value that is empty once bare, or holds a control character, a double
// quote or a backslash, is refused before connecting.
Result<void> store_flag_by_message_id(const Context& context, const records::MailAccount& account,
                                      std::string_view raw_headers, std::string_view folder_id,
                                      std::string_view flag, bool add);

// Every mailbox of LIST "" * (with RETURN (SPECIAL-USE) when the server announces SPECIAL-USE),
// as a rule folder option, sorted by path (compare_folder_options, stable), with the system
// mailboxes the same answer marks.
Result<records::FolderListing> list_imap_folder_listing(const Context& context,
                                                        const records::MailAccount& account);
// Its options alone.
Result<std::vector<records::RuleFolderOption>>
list_imap_folders(const Context& context, const records::MailAccount& account);

// The same changes over a session kept for a series of operations of its account
// (account_imap_session.h): the same checks before the server is reached, the same commands and
// texts, without a login and a LOGOUT of their own. A mailbox the session has selected already
// is not selected again, and a move asks the capabilities once per connection.
Result<void> set_imap_flag(AccountImapSession& session, std::string_view message_id,
                           std::string_view flag, bool add);
Result<void> copy_imap_message(AccountImapSession& session, std::string_view message_id,
                               std::string_view target_folder_id);
Result<bool> move_imap_message(AccountImapSession& session, std::string_view message_id,
                               std::string_view target_folder_id);
Result<Destination> move_inbox_message(AccountImapSession& session, std::string_view message_id,
                                       std::string_view target_folder_id);
Result<void> move_imap_message_by_message_id(AccountImapSession& session,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id);
Result<void> copy_imap_message_by_message_id(AccountImapSession& session,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id);
Result<Destination> move_imap_message_by_message_id(AccountImapSession& session,
                                                    const records::CachedMessage& message,
                                                    std::string_view folder_id,
                                                    std::string_view target_folder_id,
                                                    const Destination& place);
Result<void> copy_imap_message_by_message_id(AccountImapSession& session,
                                             const records::CachedMessage& message,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id,
                                             const Destination& place);
Result<void> apply_imap_category(AccountImapSession& session, const records::CachedMessage& message,
                                 std::string_view folder_id, std::string_view category,
                                 const Destination& place = {});
Result<void> store_flag_by_message_id(AccountImapSession& session, std::string_view raw_headers,
                                      std::string_view folder_id, std::string_view flag, bool add);
Result<void> store_flag_by_message_id(AccountImapSession& session,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id, std::string_view flag, bool add,
                                      const Destination& place);

} // namespace kalvo::sync
