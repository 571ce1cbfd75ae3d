#pragma once

// The MailServer of the running application: each call goes to the implementation of its
// account's provider, the Gmail API for Google OAuth accounts and IMAP for every other. This is
// the one place a mail operation chooses its provider.

#include <memory>

#include "modules/sync/gmail_mail_server.h"
#include "modules/sync/imap_mail_server.h"

namespace kalvo::sync {

class AccountMailServer final : public MailServer {
public:
  // The services `context` refers to outlive the server.
  explicit AccountMailServer(Context context)
      : context_(std::move(context)), gmail_(context_), imap_(context_, *this) {}
  AccountMailServer(const AccountMailServer&) = delete;
  AccountMailServer& operator=(const AccountMailServer&) = delete;

  const Context& context() const { return context_; }

  Result<std::string> move_message(const records::MailAccount& account,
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
  Result<void> trash_message(const records::MailAccount& account,
                             const records::CachedMessage& message,
                             std::string_view folder_id) override;
  Result<records::CachedMessage>
  fetch_whole_message(const records::MailAccount& account,
                      const records::CachedMessage& message) override;
  Result<std::vector<records::RuleFolderOption>>
  list_folders(const records::MailAccount& account) override;
  std::unique_ptr<MailServer> open_account_session(const records::MailAccount& account) override;

private:
  MailServer& of(const records::MailAccount& account);

  Context context_;
  GmailMailServer gmail_;
  ImapMailServer imap_;
};

} // namespace kalvo::sync
