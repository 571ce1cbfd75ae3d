#pragma once

// The MailBackend of the running application: every call forwarded to sync's IMAP operations,
// send command and content refresh, and to gmail_api's label operations, with the session
// context it was built with. Each call is a conversation of its own; a session opened on it
// (open_account_session) runs the IMAP message operations of its account over one kept
// connection (sync::AccountImapSession) and hands every other call to the backend.

#include "modules/rule_actions/mail_backend.h"
#include "modules/sync/imap_session.h"

namespace kalvo::rule_actions {

class SyncMailBackend final : public MailBackend {
public:
  // The services `context` refers to outlive the backend.
  explicit SyncMailBackend(sync::Context context) : context_(std::move(context)) {}

  Result<void> move_imap_message(const records::MailAccount& account, std::string_view message_id,
                                 std::string_view target_folder_id) override;
  Result<void> copy_imap_message(const records::MailAccount& account, std::string_view message_id,
                                 std::string_view target_folder_id) override;
  Result<void> set_imap_flag(const records::MailAccount& account, std::string_view message_id,
                             std::string_view flag, bool add) override;
  Result<void> store_flag_by_message_id(const records::MailAccount& account,
                                        std::string_view raw_headers, std::string_view folder_id,
                                        std::string_view flag, bool add) override;
  Result<void> move_imap_message_by_message_id(const records::MailAccount& account,
                                               std::string_view raw_headers,
                                               std::string_view folder_id,
                                               std::string_view target_folder_id) override;
  Result<void> copy_imap_message_by_message_id(const records::MailAccount& account,
                                               std::string_view raw_headers,
                                               std::string_view folder_id,
                                               std::string_view target_folder_id) override;
  Result<void> apply_imap_category(const records::MailAccount& account,
                                   const records::CachedMessage& message,
                                   std::string_view folder_id, std::string_view category) override;
  Result<std::vector<records::RuleFolderOption>>
  list_imap_folders(const records::MailAccount& account) override;
  Result<records::ImapFolderListing>
  list_imap_folder_listing(const records::MailAccount& account) override;

  Result<void> trash_gmail_message(const records::MailAccount& account,
                                   std::string_view message_id) override;
  Result<void> set_gmail_message_read(const records::MailAccount& account,
                                      std::string_view message_id, bool read) override;
  Result<void> set_gmail_message_starred(const records::MailAccount& account,
                                         std::string_view message_id, bool starred) override;
  Result<std::string> apply_gmail_label(const records::MailAccount& account,
                                        std::string_view message_id,
                                        std::string_view label_id) override;
  Result<std::string> move_gmail_message_to_label(const records::MailAccount& account,
                                                  std::string_view message_id,
                                                  std::string_view label_id) override;
  Result<std::vector<records::RuleFolderOption>>
  list_gmail_label_folders(const records::MailAccount& account) override;
  Result<records::RuleFolderOption> verify_gmail_label(const records::MailAccount& account,
                                                       std::string_view label_id) override;

  Result<records::SendEmailResult> send_smtp_message(const records::SendEmailRequest& request,
                                                     const SendClaim& claim = {}) override;
  Result<records::CachedMessage>
  ensure_full_message_content(const records::MailAccount& account,
                              const records::CachedMessage& message) override;

  std::unique_ptr<MailBackend> open_account_session(const records::MailAccount& account) override;

private:
  sync::Context context_;
};

} // namespace kalvo::rule_actions
