#pragma once

// A MailServer that hands every call to another one: what a session that shares nothing is, the
// base of a server or a backend that takes over some calls, and of one that chooses the server
// of each call by its account (target). `Base` is MailServer or an interface built on it that
// adds calls of its own.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/sync/mail_server.h"

namespace kalvo::sync {

template <class Base = MailServer> class ForwardingMailServerOf : public Base {
public:
  // `target` outlives this server.
  explicit ForwardingMailServerOf(MailServer& target) : target_(&target) {}

  Result<MovedMessage> move_message(const records::MailAccount& account,
                                    const records::CachedMessage& message,
                                    std::string_view folder_id,
                                    std::string_view target_folder_id) override {
    return target(account).move_message(account, message, folder_id, target_folder_id);
  }
  Result<void> copy_message(const records::MailAccount& account,
                            const records::CachedMessage& message, std::string_view folder_id,
                            std::string_view target_folder_id) override {
    return target(account).copy_message(account, message, folder_id, target_folder_id);
  }
  Result<void> set_message_read(const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                bool read) override {
    return target(account).set_message_read(account, message, folder_id, read);
  }
  Result<void> set_message_important(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, bool important) override {
    return target(account).set_message_important(account, message, folder_id, important);
  }
  Result<void> apply_message_category(const records::MailAccount& account,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id,
                                      std::string_view category) override {
    return target(account).apply_message_category(account, message, folder_id, category);
  }
  Result<MovedMessage> trash_message(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id) override {
    return target(account).trash_message(account, message, folder_id);
  }
  Result<void> delete_message_for_good(const records::MailAccount& account,
                                       const records::CachedMessage& message) override {
    return target(account).delete_message_for_good(account, message);
  }
  Result<void> empty_trash(const records::MailAccount& account,
                           std::span<const records::CachedMessage> messages) override {
    return target(account).empty_trash(account, messages);
  }
  bool records_pending_changes(const records::MailAccount& account) override {
    return target(account).records_pending_changes(account);
  }
  Result<std::vector<std::string>> finish_pending_changes(const records::MailAccount& account,
                                                          std::string_view message_id) override {
    return target(account).finish_pending_changes(account, message_id);
  }
  Result<records::CachedMessage>
  fetch_whole_message(const records::MailAccount& account,
                      const records::CachedMessage& message) override {
    return target(account).fetch_whole_message(account, message);
  }
  Result<records::FolderListing> list_folders(const records::MailAccount& account) override {
    return target(account).list_folders(account);
  }
  std::unique_ptr<MailServer> open_account_session(const records::MailAccount& account) override {
    return target(account).open_account_session(account);
  }

protected:
  // A server that overrides target needs none of its own.
  ForwardingMailServerOf() = default;
  // The server of a call about `account`.
  virtual MailServer& target(const records::MailAccount&) { return *target_; }

private:
  MailServer* target_ = nullptr;
};

using ForwardingMailServer = ForwardingMailServerOf<>;

} // namespace kalvo::sync
