#include "modules/rule_actions/sync_mail_backend.h"

#include <utility>

#include "modules/gmail_api/label_changes.h"
#include "modules/gmail_api/label_folders.h"
#include "modules/rule_actions/forwarding_mail_backend.h"
#include "modules/sync/account_imap_session.h"
#include "modules/sync/content_refresh.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/send_command.h"

namespace kalvo::rule_actions {
namespace {

// The IMAP message operations of one account over one kept connection; everything else, and
// every call about another account, is the backend's.
class SyncSessionMailBackend final : public ForwardingMailBackend {
public:
  SyncSessionMailBackend(MailBackend& backend, const sync::Context& context,
                         records::MailAccount account)
      : ForwardingMailBackend(backend), session_(context, std::move(account)) {}

  Result<void> move_imap_message(const records::MailAccount& account, std::string_view message_id,
                                 std::string_view target_folder_id) override {
    if (!ours(account))
      return ForwardingMailBackend::move_imap_message(account, message_id, target_folder_id);
    KALVO_CHECK(sync::move_imap_message(session_, message_id, target_folder_id));
    return {};
  }
  Result<void> copy_imap_message(const records::MailAccount& account, std::string_view message_id,
                                 std::string_view target_folder_id) override {
    if (!ours(account))
      return ForwardingMailBackend::copy_imap_message(account, message_id, target_folder_id);
    return sync::copy_imap_message(session_, message_id, target_folder_id);
  }
  Result<void> set_imap_flag(const records::MailAccount& account, std::string_view message_id,
                             std::string_view flag, bool add) override {
    if (!ours(account))
      return ForwardingMailBackend::set_imap_flag(account, message_id, flag, add);
    return sync::set_imap_flag(session_, message_id, flag, add);
  }
  Result<void> store_flag_by_message_id(const records::MailAccount& account,
                                        std::string_view raw_headers, std::string_view folder_id,
                                        std::string_view flag, bool add) override {
    if (!ours(account))
      return ForwardingMailBackend::store_flag_by_message_id(account, raw_headers, folder_id, flag,
                                                             add);
    return sync::store_flag_by_message_id(session_, raw_headers, folder_id, flag, add);
  }
  Result<void> move_imap_message_by_message_id(const records::MailAccount& account,
                                               std::string_view raw_headers,
                                               std::string_view folder_id,
                                               std::string_view target_folder_id) override {
    if (!ours(account))
      return ForwardingMailBackend::move_imap_message_by_message_id(account, raw_headers, folder_id,
                                                                    target_folder_id);
    return sync::move_imap_message_by_message_id(session_, raw_headers, folder_id,
                                                 target_folder_id);
  }
  Result<void> copy_imap_message_by_message_id(const records::MailAccount& account,
                                               std::string_view raw_headers,
                                               std::string_view folder_id,
                                               std::string_view target_folder_id) override {
    if (!ours(account))
      return ForwardingMailBackend::copy_imap_message_by_message_id(account, raw_headers, folder_id,
                                                                    target_folder_id);
    return sync::copy_imap_message_by_message_id(session_, raw_headers, folder_id,
                                                 target_folder_id);
  }
  Result<void> apply_imap_category(const records::MailAccount& account,
                                   const records::CachedMessage& message,
                                   std::string_view folder_id, std::string_view category) override {
    if (!ours(account))
      return ForwardingMailBackend::apply_imap_category(account, message, folder_id, category);
    return sync::apply_imap_category(session_, message, folder_id, category);
  }

private:
  // The session logs in as the account it was opened for; another one has a login of its own.
  bool ours(const records::MailAccount& account) const {
    return account.id == session_.account().id;
  }

  sync::AccountImapSession session_;
};

} // namespace

Result<void> SyncMailBackend::move_imap_message(const records::MailAccount& account,
                                                std::string_view message_id,
                                                std::string_view target_folder_id) {
  KALVO_CHECK(sync::move_imap_message(context_, account, message_id, target_folder_id));
  return {};
}

Result<void> SyncMailBackend::copy_imap_message(const records::MailAccount& account,
                                                std::string_view message_id,
                                                std::string_view target_folder_id) {
  return sync::copy_imap_message(context_, account, message_id, target_folder_id);
}

Result<void> SyncMailBackend::set_imap_flag(const records::MailAccount& account,
                                            std::string_view message_id, std::string_view flag,
                                            bool add) {
  return sync::set_imap_flag(context_, account, message_id, flag, add);
}

Result<void> SyncMailBackend::store_flag_by_message_id(const records::MailAccount& account,
                                                       std::string_view raw_headers,
                                                       std::string_view folder_id,
                                                       std::string_view flag, bool add) {
  return sync::store_flag_by_message_id(context_, account, raw_headers, folder_id, flag, add);
}

Result<void> SyncMailBackend::move_imap_message_by_message_id(const records::MailAccount& account,
                                                              std::string_view raw_headers,
                                                              std::string_view folder_id,
                                                              std::string_view target_folder_id) {
  return sync::move_imap_message_by_message_id(context_, account, raw_headers, folder_id,
                                               target_folder_id);
}

Result<void> SyncMailBackend::copy_imap_message_by_message_id(const records::MailAccount& account,
                                                              std::string_view raw_headers,
                                                              std::string_view folder_id,
                                                              std::string_view target_folder_id) {
  return sync::copy_imap_message_by_message_id(context_, account, raw_headers, folder_id,
                                               target_folder_id);
}

Result<void> SyncMailBackend::apply_imap_category(const records::MailAccount& account,
                                                  const records::CachedMessage& message,
                                                  std::string_view folder_id,
                                                  std::string_view category) {
  return sync::apply_imap_category(context_, account, message, folder_id, category);
}

Result<std::vector<records::RuleFolderOption>>
SyncMailBackend::list_imap_folders(const records::MailAccount& account) {
  return sync::list_imap_folders(context_, account);
}

Result<records::ImapFolderListing>
SyncMailBackend::list_imap_folder_listing(const records::MailAccount& account) {
  return sync::list_imap_folder_listing(context_, account);
}

Result<void> SyncMailBackend::trash_gmail_message(const records::MailAccount& account,
                                                  std::string_view message_id) {
  return gmail_api::trash_gmail_message(context_.google, account, message_id, false);
}

Result<void> SyncMailBackend::set_gmail_message_read(const records::MailAccount& account,
                                                     std::string_view message_id, bool read) {
  return gmail_api::set_gmail_message_read(context_.google, account, message_id, read);
}

Result<void> SyncMailBackend::set_gmail_message_starred(const records::MailAccount& account,
                                                        std::string_view message_id, bool starred) {
  return gmail_api::set_gmail_message_starred(context_.google, account, message_id, starred);
}

Result<std::string> SyncMailBackend::apply_gmail_label(const records::MailAccount& account,
                                                       std::string_view message_id,
                                                       std::string_view label_id) {
  return gmail_api::apply_gmail_label(context_.google, account, message_id, label_id);
}

Result<std::string> SyncMailBackend::move_gmail_message_to_label(
    const records::MailAccount& account, std::string_view message_id, std::string_view label_id) {
  return gmail_api::move_gmail_message_to_label(context_.google, account, message_id, label_id);
}

Result<std::vector<records::RuleFolderOption>>
SyncMailBackend::list_gmail_label_folders(const records::MailAccount& account) {
  return gmail_api::list_gmail_label_folders(context_.google, account);
}

Result<records::RuleFolderOption>
SyncMailBackend::verify_gmail_label(const records::MailAccount& account,
                                    std::string_view label_id) {
  return gmail_api::verify_gmail_label(context_.google, account, label_id);
}

Result<records::SendEmailResult>
SyncMailBackend::send_smtp_message(const records::SendEmailRequest& request,
                                   const SendClaim& claim) {
  return sync::send_smtp_message(context_, request, claim);
}

Result<records::CachedMessage>
SyncMailBackend::ensure_full_message_content(const records::MailAccount& account,
                                             const records::CachedMessage& message) {
  return sync::ensure_full_message_content(context_, account, message);
}

std::unique_ptr<MailBackend>
SyncMailBackend::open_account_session(const records::MailAccount& account) {
  return std::make_unique<SyncSessionMailBackend>(*this, context_, account);
}

} // namespace kalvo::rule_actions
