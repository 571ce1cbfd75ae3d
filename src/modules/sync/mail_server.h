#pragma once

// "This cached message, on its account's server": the changes of one cached message and the
// listing of the account's folders, whatever the account's provider. Each operation takes the
// message as the cache holds it and the folder the cache shows it in, and finds the message where
// it lies (cached_message_locator.h for IMAP, the Gmail id inside the cached id for Gmail). The
// caller keeps the cache (pending_changes.h and pending_change_finisher.h for what crosses the
// network). The composition root hands in the real one (account_mail_server.h); tests hand in
// fakes.
//
// May be called from several threads at once (the synchronisations of different accounts, the
// manual runs, the commands); a server that open_account_session returns may not.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_results.h"
#include "records/system_mailboxes.h"

namespace kalvo::sync {

class MailServer {
public:
  virtual ~MailServer() = default;

  // Moves the message from `folder_id` to `target_folder_id` and answers the folder it lies in
  // afterwards: the target for IMAP; for Gmail the resolved label id, or "archive".
  virtual Result<std::string> move_message(const records::MailAccount& account,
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
  virtual Result<void> trash_message(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id) = 0;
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
