#pragma once

// A MailBackend that hands every call to another one: what a backend's session is when it
// shares nothing, the base of a session that takes over some calls, and of a test's backend that
// holds, hooks or ends only the calls it overrides. A session opened on it is its own (the
// default), so the calls of that session still reach its overrides.

#include "modules/rule_actions/mail_backend.h"

namespace kalvo::rule_actions {

class ForwardingMailBackend : public MailBackend {
public:
  explicit ForwardingMailBackend(MailBackend& inner) : inner_(inner) {}

  Result<void> move_imap_message(const records::MailAccount& a, std::string_view id,
                                 std::string_view target) override {
    return inner_.move_imap_message(a, id, target);
  }
  Result<void> copy_imap_message(const records::MailAccount& a, std::string_view id,
                                 std::string_view target) override {
    return inner_.copy_imap_message(a, id, target);
  }
  Result<void> set_imap_flag(const records::MailAccount& a, std::string_view id,
                             std::string_view flag, bool add) override {
    return inner_.set_imap_flag(a, id, flag, add);
  }
  Result<void> store_flag_by_message_id(const records::MailAccount& a, std::string_view headers,
                                        std::string_view folder, std::string_view flag,
                                        bool add) override {
    return inner_.store_flag_by_message_id(a, headers, folder, flag, add);
  }
  Result<void> move_imap_message_by_message_id(const records::MailAccount& a,
                                               std::string_view headers, std::string_view folder,
                                               std::string_view target) override {
    return inner_.move_imap_message_by_message_id(a, headers, folder, target);
  }
  Result<void> copy_imap_message_by_message_id(const records::MailAccount& a,
                                               std::string_view headers, std::string_view folder,
                                               std::string_view target) override {
    return inner_.copy_imap_message_by_message_id(a, headers, folder, target);
  }
  Result<void> apply_imap_category(const records::MailAccount& a,
                                   const records::CachedMessage& message, std::string_view folder,
                                   std::string_view category) override {
    return inner_.apply_imap_category(a, message, folder, category);
  }
  Result<std::vector<records::RuleFolderOption>>
  list_imap_folders(const records::MailAccount& a) override {
    return inner_.list_imap_folders(a);
  }
  Result<records::ImapFolderListing>
  list_imap_folder_listing(const records::MailAccount& a) override {
    return inner_.list_imap_folder_listing(a);
  }
  Result<void> trash_gmail_message(const records::MailAccount& a, std::string_view id) override {
    return inner_.trash_gmail_message(a, id);
  }
  Result<void> set_gmail_message_read(const records::MailAccount& a, std::string_view id,
                                      bool read) override {
    return inner_.set_gmail_message_read(a, id, read);
  }
  Result<void> set_gmail_message_starred(const records::MailAccount& a, std::string_view id,
                                         bool starred) override {
    return inner_.set_gmail_message_starred(a, id, starred);
  }
  Result<std::string> apply_gmail_label(const records::MailAccount& a, std::string_view id,
                                        std::string_view label) override {
    return inner_.apply_gmail_label(a, id, label);
  }
  Result<std::string> move_gmail_message_to_label(const records::MailAccount& a,
                                                  std::string_view id,
                                                  std::string_view label) override {
    return inner_.move_gmail_message_to_label(a, id, label);
  }
  Result<std::vector<records::RuleFolderOption>>
  list_gmail_label_folders(const records::MailAccount& a) override {
    return inner_.list_gmail_label_folders(a);
  }
  Result<records::RuleFolderOption> verify_gmail_label(const records::MailAccount& a,
                                                       std::string_view label) override {
    return inner_.verify_gmail_label(a, label);
  }
  Result<records::SendEmailResult> send_smtp_message(const records::SendEmailRequest& request,
                                                     const SendClaim& claim = {}) override {
    return inner_.send_smtp_message(request, claim);
  }
  Result<records::CachedMessage>
  ensure_full_message_content(const records::MailAccount& a,
                              const records::CachedMessage& message) override {
    return inner_.ensure_full_message_content(a, message);
  }

private:
  MailBackend& inner_;
};

namespace testing {
using ForwardingMailBackend = rule_actions::ForwardingMailBackend;
} // namespace testing

} // namespace kalvo::rule_actions
