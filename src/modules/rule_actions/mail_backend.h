#pragma once

// The one way the rules reach the mail servers: the IMAP operations and folder listing of sync,
// the Gmail label operations of gmail_api, the send command and the content refresh. The rules
// hold a MailBackend and never call those layers directly, so a test hands in a recording fake
// (testing/recording_mail_backend.h) and the composition root the real one (sync_mail_backend.h).
// Implementations may be called from several threads at once (the synchronisations of different
// accounts and the manual runs); a backend that open_account_session returns may not.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_results.h"
#include "records/send_requests.h"
#include "records/system_mailboxes.h"

namespace kalvo::rule_actions {

// What a sender records just before a message leaves (the forwards' claims).
using SendClaim = std::function<Result<void>()>;

class MailBackend {
public:
  virtual ~MailBackend() = default;

  // IMAP. Operations by message id act on the INBOX UID the id carries; those by raw headers find
  // the message by its Message-ID in the mailbox of `folder_id`.
  virtual Result<void> move_imap_message(const records::MailAccount& account,
                                         std::string_view message_id,
                                         std::string_view target_folder_id) = 0;
  virtual Result<void> copy_imap_message(const records::MailAccount& account,
                                         std::string_view message_id,
                                         std::string_view target_folder_id) = 0;
  virtual Result<void> set_imap_flag(const records::MailAccount& account,
                                     std::string_view message_id, std::string_view flag,
                                     bool add) = 0;
  virtual Result<void> store_flag_by_message_id(const records::MailAccount& account,
                                                std::string_view raw_headers,
                                                std::string_view folder_id, std::string_view flag,
                                                bool add) = 0;
  virtual Result<void> move_imap_message_by_message_id(const records::MailAccount& account,
                                                       std::string_view raw_headers,
                                                       std::string_view folder_id,
                                                       std::string_view target_folder_id) = 0;
  virtual Result<void> copy_imap_message_by_message_id(const records::MailAccount& account,
                                                       std::string_view raw_headers,
                                                       std::string_view folder_id,
                                                       std::string_view target_folder_id) = 0;
  virtual Result<void> apply_imap_category(const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           std::string_view folder_id,
                                           std::string_view category) = 0;
  virtual Result<std::vector<records::RuleFolderOption>>
  list_imap_folders(const records::MailAccount& account) = 0;
  // The same listing, with the mailboxes its answer marks for the system folders.
  virtual Result<records::ImapFolderListing>
  list_imap_folder_listing(const records::MailAccount& account) = 0;

  // Gmail, by the Gmail id inside the cached message id. The trash is never permanent here.
  virtual Result<void> trash_gmail_message(const records::MailAccount& account,
                                           std::string_view message_id) = 0;
  virtual Result<void> set_gmail_message_read(const records::MailAccount& account,
                                              std::string_view message_id, bool read) = 0;
  virtual Result<void> set_gmail_message_starred(const records::MailAccount& account,
                                                 std::string_view message_id, bool starred) = 0;
  // The label id applied.
  virtual Result<std::string> apply_gmail_label(const records::MailAccount& account,
                                                std::string_view message_id,
                                                std::string_view label_id) = 0;
  // The folder the message lies in afterwards: the resolved label id, or "archive".
  virtual Result<std::string> move_gmail_message_to_label(const records::MailAccount& account,
                                                          std::string_view message_id,
                                                          std::string_view label_id) = 0;
  virtual Result<std::vector<records::RuleFolderOption>>
  list_gmail_label_folders(const records::MailAccount& account) = 0;
  virtual Result<records::RuleFolderOption> verify_gmail_label(const records::MailAccount& account,
                                                               std::string_view label_id) = 0;

  // The send command: the Gmail API or SMTP by the sending account, with the read copy in "sent".
  // `claim`, when given, runs once the message is checked and built, right before it leaves: a
  // claim that fails sends nothing, and a send that never comes back leaves the claim made.
  virtual Result<records::SendEmailResult>
  send_smtp_message(const records::SendEmailRequest& request, const SendClaim& claim = {}) = 0;
  // The message itself when its body is not blank; else fetched whole and stored.
  virtual Result<records::CachedMessage>
  ensure_full_message_content(const records::MailAccount& account,
                              const records::CachedMessage& message) = 0;

  // A backend for a series of calls about `account` made one after another on the calling
  // thread (the actions of a run, or of one synchronised batch): the same calls, but those of
  // its IMAP message operations may share one connection, kept until the returned backend is
  // destroyed. Calls about other accounts are this backend's. The returned backend is not shared
  // between threads; this one outlives it. By default nothing is shared: every call is this
  // backend's own.
  virtual std::unique_ptr<MailBackend> open_account_session(const records::MailAccount& account);
};

} // namespace kalvo::rule_actions
