#pragma once

// For tests: a MailBackend that reaches no server. It records every call with its arguments,
// answers with what the test scripted (failures per operation, a failure on the n-th call, the
// folder listings of each account, the folder a Gmail move reports, the body a content refresh
// brings) and succeeds otherwise. Safe to call from several threads.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "modules/rule_actions/mail_backend.h"
#include "records/account_records.h"
#include "records/system_mailboxes.h"

namespace kalvo::rule_actions::testing {

// One call: the operation's name (the provider's call it stands for) and its arguments as texts,
// the account's id first; flags are "true" or "false", a message is its id, a send request its
// recipient.
struct BackendCall {
  std::string operation;
  std::vector<std::string> args;
  friend bool operator==(const BackendCall&, const BackendCall&) = default;
};

class RecordingMailBackend final : public MailBackend {
public:
  std::vector<BackendCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The operation names of calls(), in order.
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const BackendCall& call : calls_)
      names.push_back(call.operation);
    return names;
  }
  std::vector<records::SendEmailRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    sent_.clear();
  }

  // The next call of `operation` fails with `error`; several are used in turn.
  void fail_next(std::string operation, Error error) {
    std::lock_guard lock(mutex_);
    failures_[std::move(operation)].push_back(std::move(error));
  }
  // The n-th call from now on (1 the next one), whatever its operation, fails with `error`.
  void fail_on_call(std::size_t n, Error error) {
    std::lock_guard lock(mutex_);
    nth_failures_[calls_.size() + n] = std::move(error);
  }
  void set_imap_folders(std::string account_id, std::vector<records::RuleFolderOption> folders) {
    std::lock_guard lock(mutex_);
    imap_folders_[std::move(account_id)] = std::move(folders);
  }
  // What the account's listing marks for the system folders (nothing otherwise).
  void set_imap_system_mailboxes(std::string account_id, records::SystemMailboxes marked) {
    std::lock_guard lock(mutex_);
    imap_system_mailboxes_[std::move(account_id)] = std::move(marked);
  }
  void set_gmail_labels(std::string account_id, std::vector<records::RuleFolderOption> labels) {
    std::lock_guard lock(mutex_);
    gmail_labels_[std::move(account_id)] = std::move(labels);
  }
  // What move_gmail_message_to_label answers for this label id (the label id itself otherwise).
  void set_gmail_move_folder(std::string label_id, std::string folder) {
    std::lock_guard lock(mutex_);
    gmail_move_folders_[std::move(label_id)] = std::move(folder);
  }
  // The body ensure_full_message_content gives the message with this id when its own is blank.
  void set_full_body(std::string message_id, std::string body) {
    std::lock_guard lock(mutex_);
    full_bodies_[std::move(message_id)] = std::move(body);
  }

  // The message operations are recorded under the provider's call they stand for: a Google
  // OAuth account's Gmail label call by the message id; else, in the inbox, the IMAP call by the
  // message id, and in any other folder the IMAP call by the raw headers and that folder.
  Result<sync::MovedMessage> move_message(const records::MailAccount& account,
                                          const records::CachedMessage& message,
                                          std::string_view folder_id,
                                          std::string_view target_folder_id) override {
    if (records::is_google_oauth_account(account)) {
      KALVO_CHECK(
          record("move_gmail_message_to_label", {account.id, message.id, str(target_folder_id)}));
      std::lock_guard lock(mutex_);
      const auto found = gmail_move_folders_.find(str(target_folder_id));
      return sync::MovedMessage{.folder = found == gmail_move_folders_.end() ? str(target_folder_id)
                                                                             : found->second,
                                .id = std::nullopt,
                                .place = std::nullopt};
    }
    KALVO_CHECK(imap_transfer("move", account, message, folder_id, target_folder_id));
    return sync::MovedMessage{
        .folder = str(target_folder_id), .id = std::nullopt, .place = std::nullopt};
  }
  Result<void> copy_message(const records::MailAccount& account,
                            const records::CachedMessage& message, std::string_view folder_id,
                            std::string_view target_folder_id) override {
    if (records::is_google_oauth_account(account))
      return record("apply_gmail_label", {account.id, message.id, str(target_folder_id)});
    return imap_transfer("copy", account, message, folder_id, target_folder_id);
  }
  Result<void> set_message_read(const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                bool read) override {
    if (records::is_google_oauth_account(account))
      return record("set_gmail_message_read", {account.id, message.id, flag_text(read)});
    return imap_flag(account, message, folder_id, "\\Seen", read);
  }
  Result<void> set_message_important(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, bool important) override {
    if (records::is_google_oauth_account(account))
      return record("set_gmail_message_starred", {account.id, message.id, flag_text(important)});
    return imap_flag(account, message, folder_id, "\\Flagged", important);
  }
  Result<void> apply_message_category(const records::MailAccount& account,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id,
                                      std::string_view category) override {
    if (records::is_google_oauth_account(account))
      return record("apply_gmail_label", {account.id, message.id, str(category)});
    return record("apply_imap_category", {account.id, message.id, str(folder_id), str(category)});
  }
  Result<sync::MovedMessage> trash_message(const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           std::string_view folder_id) override {
    if (records::is_google_oauth_account(account))
      KALVO_CHECK(record("trash_gmail_message", {account.id, message.id}));
    else
      KALVO_CHECK(imap_transfer("move", account, message, folder_id, "trash"));
    return sync::MovedMessage{.folder = "trash", .id = std::nullopt, .place = std::nullopt};
  }
  Result<void> delete_message_for_good(const records::MailAccount& account,
                                       const records::CachedMessage& message) override {
    if (records::is_google_oauth_account(account))
      return record("delete_gmail_message", {account.id, message.id});
    return record("expunge_imap_messages_by_message_id", {account.id, message.rawHeaders});
  }
  Result<void> empty_trash(const records::MailAccount& account,
                           std::span<const records::CachedMessage> messages) override {
    std::vector<std::string> args{account.id};
    for (const records::CachedMessage& message : messages)
      args.push_back(message.id);
    return record("empty_trash", std::move(args));
  }
  // Like the real servers: IMAP's changes are recorded, Gmail's are not; nothing is pending.
  bool records_pending_changes(const records::MailAccount& account) override {
    return !records::is_google_oauth_account(account);
  }
  Result<std::vector<std::string>> finish_pending_changes(const records::MailAccount&,
                                                          std::string_view) override {
    return std::vector<std::string>{};
  }
  // With what set_imap_system_mailboxes marked for an IMAP account.
  Result<records::FolderListing> list_folders(const records::MailAccount& account) override {
    if (records::is_google_oauth_account(account)) {
      KALVO_TRY(auto labels, listing("list_gmail_label_folders", account.id, gmail_labels_));
      return records::FolderListing{.folders = std::move(labels), .system = {}};
    }
    KALVO_TRY(auto folders, listing("list_imap_folders", account.id, imap_folders_));
    std::lock_guard lock(mutex_);
    const auto marked = imap_system_mailboxes_.find(account.id);
    return records::FolderListing{.folders = std::move(folders),
                                  .system = marked == imap_system_mailboxes_.end()
                                                ? records::SystemMailboxes{}
                                                : marked->second};
  }
  // The label of the account's scripted listing with this remote id; none is "not found".
  Result<records::RuleFolderOption> verify_gmail_label(const records::MailAccount& account,
                                                       std::string_view label_id) override {
    KALVO_CHECK(record("verify_gmail_label", {account.id, str(label_id)}));
    std::lock_guard lock(mutex_);
    if (const auto labels = gmail_labels_.find(account.id); labels != gmail_labels_.end()) {
      for (const records::RuleFolderOption& label : labels->second) {
        if (label.remoteId == label_id)
          return label;
      }
    }
    return fail(ErrorKind::not_found, "Selecione novamente a pasta de destino.");
  }

  Result<records::SendEmailResult> send_smtp_message(const records::SendEmailRequest& request,
                                                     const SendClaim& claim = {}) override {
    KALVO_CHECK(record("send_smtp_message", {request.accountId, request.to}));
    if (claim)
      KALVO_CHECK(claim());
    std::lock_guard lock(mutex_);
    sent_.push_back(request);
    return records::SendEmailResult{.messageId = "sent:" + request.accountId + ":fake",
                                    .sentAt = {},
                                    .recipients = {request.to},
                                    .message = "Mensagem enviada."};
  }
  Result<records::CachedMessage>
  fetch_whole_message(const records::MailAccount& account,
                      const records::CachedMessage& message) override {
    KALVO_CHECK(record("ensure_full_message_content", {account.id, message.id}));
    records::CachedMessage full = message;
    std::lock_guard lock(mutex_);
    if (const auto body = full_bodies_.find(message.id);
        body != full_bodies_.end() && (!full.body || common::is_blank(*full.body)))
      full.body = body->second;
    return full;
  }

private:
  using Listings = std::map<std::string, std::vector<records::RuleFolderOption>, std::less<>>;

  static std::string str(std::string_view text) { return std::string(text); }
  static std::string flag_text(bool value) { return value ? "true" : "false"; }

  // "{kind}_imap_message" by the message id in the inbox, "{kind}_imap_message_by_message_id"
  // by the raw headers in any other folder.
  Result<void> imap_transfer(std::string_view kind, const records::MailAccount& account,
                             const records::CachedMessage& message, std::string_view folder_id,
                             std::string_view target_folder_id) {
    const std::string name = str(kind) + "_imap_message";
    if (folder_id == "inbox")
      return record(name, {account.id, message.id, str(target_folder_id)});
    return record(name + "_by_message_id",
                  {account.id, message.rawHeaders, str(folder_id), str(target_folder_id)});
  }
  Result<void> imap_flag(const records::MailAccount& account, const records::CachedMessage& message,
                         std::string_view folder_id, std::string_view flag, bool add) {
    if (folder_id == "inbox")
      return record("set_imap_flag", {account.id, message.id, str(flag), flag_text(add)});
    return record("store_flag_by_message_id",
                  {account.id, message.rawHeaders, str(folder_id), str(flag), flag_text(add)});
  }

  // Logs the call and answers its scripted failure, if any.
  Result<void> record(std::string operation, std::vector<std::string> args) {
    std::lock_guard lock(mutex_);
    calls_.push_back({operation, std::move(args)});
    if (auto nth = nth_failures_.find(calls_.size()); nth != nth_failures_.end()) {
      Error error = std::move(nth->second);
      nth_failures_.erase(nth);
      return error;
    }
    if (auto queued = failures_.find(operation);
        queued != failures_.end() && !queued->second.empty()) {
      Error error = std::move(queued->second.front());
      queued->second.pop_front();
      return error;
    }
    return {};
  }

  Result<std::vector<records::RuleFolderOption>>
  listing(std::string operation, const std::string& account_id, const Listings& listings) {
    KALVO_CHECK(record(std::move(operation), {account_id}));
    std::lock_guard lock(mutex_);
    const auto found = listings.find(account_id);
    return found == listings.end() ? std::vector<records::RuleFolderOption>{} : found->second;
  }

  mutable std::mutex mutex_;
  std::vector<BackendCall> calls_;
  std::vector<records::SendEmailRequest> sent_;
  std::map<std::string, std::deque<Error>> failures_;
  std::map<std::size_t, Error> nth_failures_;
  Listings imap_folders_;
  std::map<std::string, records::SystemMailboxes, std::less<>> imap_system_mailboxes_;
  Listings gmail_labels_;
  std::map<std::string, std::string, std::less<>> gmail_move_folders_;
  std::map<std::string, std::string, std::less<>> full_bodies_;
};

} // namespace kalvo::rule_actions::testing
