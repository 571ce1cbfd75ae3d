#pragma once

// The commands that change cached mail on the user's request, and what they share. Each loads
// "config.json" afresh, finds the account, makes the change on the server first, whatever the
// cached folder, through the mail server seam with the commands' conversations
// (account_mail_server.h, Conversation::request: for IMAP in the mailbox of the cached folder,
// where the message is found by its INBOX UID or its Message-ID; one found by neither is not
// found, and nothing changes), then in the cache,
// and saves the unread counts of the account's folders through settings::update_app_config,
// applied to the document as it is by then, so that what another command saved meanwhile stays.
// A failed server step leaves the cache and the document alone; nothing is rolled back after it.
//
// A message id whose IMAP or Gmail form names another account than the one the message resolves
// to (a message handed over by address) keeps that account's UID or Gmail id: such a message is
// changed in the cache only, for the id would name another message on this account's server.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/message_locks.h"
#include "records/account_records.h"
#include "records/config_records.h"
#include "records/folder_requests.h"
#include "records/mail_results.h"
#include "records/message_requests.h"
#include "records/rule_records.h"

namespace kalvo::sync {

// The id of the account that owns the cached message: the request's account when the row is
// under it, or when the row can be handed to it by the account's address; else the first account
// whose address the row names, to which the row is handed. Blank and "local" accounts and mail of
// "local" are refused before the cache is opened.
Result<std::string> resolve_message_account(const std::string& cache_path,
                                            const records::AppConfig& config,
                                            const std::string& account_id,
                                            const std::string& message_id);

// Whether the address, trimmed and with ASCII letters lowered, stands in the message's sender (in
// "sent") or its recipients (elsewhere), lowered the same way. A blank address never does.
bool find_account_by_address(const records::CachedMessage& message, std::string_view address);

// Sets each folder's unreadCount to the cache's count; a count that cannot be read is 0.
void refresh_folder_unread_counts(const std::string& cache_path, records::MailAccount& account);

// The folder that takes over from a deleted one: the requested one when it exists and is not the
// deleted one, else "archive", else "inbox", else the first other folder; none when there is no
// other folder.
std::optional<std::string>
choose_folder_deletion_destination(const std::vector<records::MailFolder>& folders,
                                   const std::optional<std::string>& requested,
                                   std::string_view deleted);

// Points every "moveToFolder" action of every account that targets the deleted folder at the
// destination: its targetFolderId and targetFolderName both become the destination id, and so
// does a targetRemoteId naming the deleted folder (which the rules' normalisation would copy back
// over targetFolderId).
void retarget_rules_to_folder(std::vector<records::MailRule>& rules, std::string_view deleted,
                              std::string_view destination);

// The commands; each returns the saved document. The four on one message hold it in `locks`
// from the moment they read its cached row until they have written it back, so two of them on
// one message (a mark-read on opening it and a move asked at once) take turns, and the second
// looks for the message where the first one left it.
Result<records::AppConfig> delete_message(const Context& context, MessageLocks& locks,
                                          const records::DeleteMessageRequest& request);
Result<records::AppConfig> mark_message_read(const Context& context, MessageLocks& locks,
                                             const records::MessageReadRequest& request);
Result<records::AppConfig> set_message_important(const Context& context, MessageLocks& locks,
                                                 const records::MessageImportantRequest& request);
Result<records::AppConfig> move_message_to_folder(const Context& context, MessageLocks& locks,
                                                  const records::MoveMessageRequest& request);
// A Google account's cached trash is deleted for good on Gmail first, an IMAP account's in the
// server's trash mailbox (one the server does not have holds nothing); when that server step
// fails, the cache keeps every row.
Result<records::AppConfig> empty_trash(const Context& context,
                                       const records::EmptyTrashRequest& request);
// Custom folders live only in the document and the cache: no server is contacted.
Result<records::AppConfig> delete_custom_folder(const Context& context,
                                                const records::DeleteCustomFolderRequest& request);

} // namespace kalvo::sync
