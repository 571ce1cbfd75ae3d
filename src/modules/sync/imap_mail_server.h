#pragma once

// The MailServer of IMAP accounts, over the operations of imap_operations.h. A message the cache
// shows in the inbox is named by its INBOX UID; one in any other folder is found by the
// Message-ID of its raw headers in that folder's mailbox. Each call is a conversation of its own;
// a session opened on it keeps one connection of its account (AccountImapSession) for the
// message operations, and hands every call about another account to `others`. Its changes are
// recorded as pending changes, which it finishes (pending_change_finisher.h).

#include <memory>

#include "modules/sync/imap_session.h"
#include "modules/sync/mail_server.h"

namespace kalvo::sync {

class ImapMailServer final : public MailServer {
public:
  // `context`'s services outlive the server; `others` serves the accounts its sessions do not.
  ImapMailServer(const Context& context, MailServer& others,
                 Conversation conversation = Conversation::rules)
      : context_(context), others_(others), conversation_(conversation) {}

  Result<MovedMessage> move_message(const records::MailAccount& account,
                                    const records::CachedMessage& message,
                                    std::string_view folder_id,
                                    std::string_view target_folder_id) override;
  Result<void> copy_message(const records::MailAccount& account,
                            const records::CachedMessage& message, std::string_view folder_id,
                            std::string_view target_folder_id) override;
  Result<void> set_message_read(const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                bool read) override;
  Result<void> set_message_important(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, bool important) override;
  Result<void> apply_message_category(const records::MailAccount& account,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id,
                                      std::string_view category) override;
  Result<MovedMessage> trash_message(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id) override;
  Result<void> delete_message_for_good(const records::MailAccount& account,
                                       const records::CachedMessage& message) override;
  Result<void> empty_trash(const records::MailAccount& account,
                           std::span<const records::CachedMessage> messages) override;
  bool records_pending_changes(const records::MailAccount& account) override;
  Result<std::vector<std::string>> finish_pending_changes(const records::MailAccount& account,
                                                          std::string_view message_id) override;
  Result<records::CachedMessage>
  fetch_whole_message(const records::MailAccount& account,
                      const records::CachedMessage& message) override;
  Result<records::FolderListing> list_folders(const records::MailAccount& account) override;
  std::unique_ptr<MailServer> open_account_session(const records::MailAccount& account) override;

private:
  const Context& context_;
  MailServer& others_;
  Conversation conversation_;
};

} // namespace kalvo::sync
