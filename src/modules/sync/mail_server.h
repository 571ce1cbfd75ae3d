#pragma once

// "This cached message, on its account's server": the changes of one cached message and the
// listing of the account's folders, whatever the account's provider. Each operation takes the
// message as the cache holds it and the folder the cache shows it in, and finds the message where
// it lies (cached_message_locator.h for IMAP, the Gmail id inside the cached id for Gmail). The
// caller keeps the cache, and for a server that records its changes writes the pending-change
// record around each (pending_changes.h), which the server finishes when its outcome was lost.
// The composition root hands in the real one (account_mail_server.h); tests hand in
// fakes.
//
// May be called from several threads at once (the synchronisations of different accounts, the
// manual runs, the commands); a server that open_account_session returns may not.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/db/message_queries.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_results.h"
#include "records/system_mailboxes.h"

namespace kalvo::sync {

// Whose conversations a server holds; both find the message where the cache shows it.
// - `rules`: a message the cache shows in the inbox is named by its INBOX UID alone, elsewhere
//   it is found as for `request`; a move answers the folder and, into any mailbox but INBOX, the
//   place COPYUID told.
// - `request` (the commands of message_commands.h): a message is found as
//   cached_message_locator.h finds it (its INBOX UID while INBOX holds it, else its Message-ID);
//   a move into the inbox answers the message's new id there; a Gmail move to a system folder is
//   that folder's own label change.
// The operations the commands never make (copy, category, fetch whole, listing) and sessions are
// the same in both.
enum class Conversation { rules, request };

// Where a moved message lies afterwards.
struct MovedMessage {
  // The target for IMAP; for Gmail's rules the resolved label id, or "archive".
  std::string folder;
  // The id the cache names the message by from now on, when the server gave it a new one: moved
  // into the inbox on request, "{accountId}:inbox:{uid}" with the UID of INBOX's numbering, which
  // the next synchronisation would otherwise meet as a new message.
  std::optional<std::string> id;
  // Its UID in any other mailbox of IMAP's, as the server's COPYUID told: kept with the cached
  // row (db::update_message_folder) so that later changes find this copy and no other.
  std::optional<db::MailboxUid> place;
};

class MailServer {
public:
  virtual ~MailServer() = default;

  // Moves the message from `folder_id` to `target_folder_id`.
  virtual Result<MovedMessage> move_message(const records::MailAccount& account,
                                            const records::CachedMessage& message,
                                            std::string_view folder_id,
                                            std::string_view target_folder_id) = 0;
  // A copy in `target_folder_id` (for Gmail, the label added).
  virtual Result<void> copy_message(const records::MailAccount& account,
                                    const records::CachedMessage& message,
                                    std::string_view folder_id,
                                    std::string_view target_folder_id) = 0;
  virtual Result<void> set_message_read(const records::MailAccount& account,
                                        const records::CachedMessage& message,
                                        std::string_view folder_id, bool read) = 0;
  virtual Result<void> set_message_important(const records::MailAccount& account,
                                             const records::CachedMessage& message,
                                             std::string_view folder_id, bool important) = 0;
  // For IMAP the keyword "Kalvo_{sanitised category}"; for Gmail the label of that name.
  virtual Result<void> apply_message_category(const records::MailAccount& account,
                                              const records::CachedMessage& message,
                                              std::string_view folder_id,
                                              std::string_view category) = 0;
  // Into the trash, never for good: for IMAP a move to the mailbox of "trash".
  virtual Result<MovedMessage> trash_message(const records::MailAccount& account,
                                             const records::CachedMessage& message,
                                             std::string_view folder_id) = 0;
  // Deletes for good the message the cache shows in the account's trash. For IMAP, the copy in
  // the trash mailbox that is this message (cached_message_locator.h: its kept place, else its
  // exact Message-ID, copies told apart by their headers or refused); mail with a Message-ID
  // that is not there was removed elsewhere and is not found, mail without one is left alone and
  // succeeds. A failure there reads "O e-mail continua na Lixeira: " and the cause.
  virtual Result<void> delete_message_for_good(const records::MailAccount& account,
                                               const records::CachedMessage& message) = 0;
  // Deletes for good the account's cached trash, `messages`, in one go: what it shows is removed
  // from the server's trash, nothing more (for IMAP, found by Message-ID, those without one
  // skipped, one conversation; a trash the server does not have holds nothing).
  virtual Result<void> empty_trash(const records::MailAccount& account,
                                   std::span<const records::CachedMessage> messages) = 0;

  // Whether a change made here is recorded first as a pending change (pending_changes.h), for
  // finish_pending_changes to complete when its outcome is lost: IMAP's are, Gmail's label
  // changes are not.
  virtual bool records_pending_changes(const records::MailAccount& account) = 0;
  // Finishes the pending changes of the message (pending_change_finisher.h) from what the server
  // shows, and answers the notices of those that could not be; nothing to finish, no I/O.
  virtual Result<std::vector<std::string>>
  finish_pending_changes(const records::MailAccount& account, std::string_view message_id) = 0;

  // The message itself when its body is not blank, with no I/O at all; else fetched whole from
  // where it lies and written to the cache under its id and cached folder.
  virtual Result<records::CachedMessage>
  fetch_whole_message(const records::MailAccount& account,
                      const records::CachedMessage& message) = 0;
  // The account's folders as rule folder options: the IMAP mailboxes, with what that one LIST
  // marks for the system folders, or the Gmail labels, which mark nothing.
  virtual Result<records::FolderListing> list_folders(const records::MailAccount& account) = 0;

  // A server for a series of calls about `account` made one after another on the calling thread
  // (the actions of a run, or of one synchronised batch): the same calls, but those of its IMAP
  // message operations may share one connection, kept until the returned server is destroyed.
  // Calls about other accounts are this server's. The returned server is not shared between
  // threads; this one outlives it. By default nothing is shared: every call is this server's.
  virtual std::unique_ptr<MailServer> open_account_session(const records::MailAccount& account);
};

} // namespace kalvo::sync
