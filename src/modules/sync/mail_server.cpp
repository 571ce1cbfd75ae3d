#include "modules/sync/mail_server.h"

namespace kalvo::sync {
namespace {

// A session that shares nothing: every call is the server's it was opened on.
class UnsharedSession final : public MailServer {
public:
  explicit UnsharedSession(MailServer& server) : server_(server) {}

  Result<std::string> move_message(const records::MailAccount& account,
                                   const records::CachedMessage& message,
                                   std::string_view folder_id,
                                   std::string_view target_folder_id) override {
    return server_.move_message(account, message, folder_id, target_folder_id);
  }
  Result<void> copy_message(const records::MailAccount& account,
                            const records::CachedMessage& message, std::string_view folder_id,
                            std::string_view target_folder_id) override {
    return server_.copy_message(account, message, folder_id, target_folder_id);
  }
  Result<void> set_message_read(const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                bool read) override {
    return server_.set_message_read(account, message, folder_id, read);
  }
  Result<void> set_message_important(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, bool important) override {
    return server_.set_message_important(account, message, folder_id, important);
  }
  Result<void> apply_message_category(const records::MailAccount& account,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id,
                                      std::string_view category) override {
    return server_.apply_message_category(account, message, folder_id, category);
  }
  Result<void> trash_message(const records::MailAccount& account,
                             const records::CachedMessage& message,
                             std::string_view folder_id) override {
    return server_.trash_message(account, message, folder_id);
  }
  Result<records::CachedMessage>
  fetch_whole_message(const records::MailAccount& account,
                      const records::CachedMessage& message) override {
    return server_.fetch_whole_message(account, message);
  }
  Result<std::vector<records::RuleFolderOption>>
  list_folders(const records::MailAccount& account) override {
    return server_.list_folders(account);
  }
  std::unique_ptr<MailServer> open_account_session(const records::MailAccount& account) override {
    return server_.open_account_session(account);
  }

private:
  MailServer& server_;
};

} // namespace

std::unique_ptr<MailServer> MailServer::open_account_session(const records::MailAccount&) {
  return std::make_unique<UnsharedSession>(*this);
}

} // namespace kalvo::sync
