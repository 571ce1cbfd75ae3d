#include "modules/sync/account_mail_server.h"

#include "records/account_records.h"

namespace kalvo::sync {

MailServer& AccountMailServer::of(const records::MailAccount& account) {
  if (records::is_google_oauth_account(account))
    return gmail_;
  return imap_;
}

Result<std::string> AccountMailServer::move_message(const records::MailAccount& account,
                                                    const records::CachedMessage& message,
                                                    std::string_view folder_id,
                                                    std::string_view target_folder_id) {
  return of(account).move_message(account, message, folder_id, target_folder_id);
}

Result<void> AccountMailServer::copy_message(const records::MailAccount& account,
                                             const records::CachedMessage& message,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  return of(account).copy_message(account, message, folder_id, target_folder_id);
}

Result<void> AccountMailServer::set_message_read(const records::MailAccount& account,
                                                 const records::CachedMessage& message,
                                                 std::string_view folder_id, bool read) {
  return of(account).set_message_read(account, message, folder_id, read);
}

Result<void> AccountMailServer::set_message_important(const records::MailAccount& account,
                                                      const records::CachedMessage& message,
                                                      std::string_view folder_id, bool important) {
  return of(account).set_message_important(account, message, folder_id, important);
}

Result<void> AccountMailServer::apply_message_category(const records::MailAccount& account,
                                                       const records::CachedMessage& message,
                                                       std::string_view folder_id,
                                                       std::string_view category) {
  return of(account).apply_message_category(account, message, folder_id, category);
}

Result<void> AccountMailServer::trash_message(const records::MailAccount& account,
                                              const records::CachedMessage& message,
                                              std::string_view folder_id) {
  return of(account).trash_message(account, message, folder_id);
}

Result<records::CachedMessage>
AccountMailServer::fetch_whole_message(const records::MailAccount& account,
                                       const records::CachedMessage& message) {
  return of(account).fetch_whole_message(account, message);
}

Result<std::vector<records::RuleFolderOption>>
AccountMailServer::list_folders(const records::MailAccount& account) {
  return of(account).list_folders(account);
}

std::unique_ptr<MailServer>
AccountMailServer::open_account_session(const records::MailAccount& account) {
  if (records::is_google_oauth_account(account))
    return MailServer::open_account_session(account);
  return imap_.open_account_session(account);
}

} // namespace kalvo::sync
