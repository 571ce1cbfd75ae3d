#pragma once

// The MailServer of Google OAuth accounts, over gmail_api's label operations: the message is
// named by the Gmail id inside its cached id wherever the cache shows it, folders are labels, and
// a category is a label of that name. Label changes are not recorded as pending changes, which
// only IMAP finishes.

#include <memory>

#include "modules/sync/imap_session.h"
#include "modules/sync/mail_server.h"

namespace kalvo::sync {

class GmailMailServer final : public MailServer {
public:
  // `context`'s services outlive the server.
  explicit GmailMailServer(const Context& context, Conversation conversation = Conversation::rules)
      : context_(context), conversation_(conversation) {}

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

private:
  const Context& context_;
  Conversation conversation_;
};

} // namespace kalvo::sync
