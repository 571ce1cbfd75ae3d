#pragma once

// The MailServer of the running application: each call goes to the implementation of its
// account's provider, the Gmail API for Google OAuth accounts and IMAP for every other. This is
// the one place a mail operation chooses its provider.

#include <memory>

#include "modules/sync/forwarding_mail_server.h"
#include "modules/sync/gmail_mail_server.h"
#include "modules/sync/imap_mail_server.h"

namespace kalvo::sync {

class AccountMailServer final : public ForwardingMailServer {
public:
  // The services `context` refers to outlive the server.
  explicit AccountMailServer(Context context, Conversation conversation = Conversation::rules)
      : context_(std::move(context)), gmail_(context_, conversation),
        imap_(context_, *this, conversation) {}
  AccountMailServer(const AccountMailServer&) = delete;
  AccountMailServer& operator=(const AccountMailServer&) = delete;

  const Context& context() const { return context_; }

  // IMAP accounts keep one connection for the session; Gmail calls share nothing.
  std::unique_ptr<MailServer> open_account_session(const records::MailAccount& account) override;

protected:
  MailServer& target(const records::MailAccount& account) override;

private:
  Context context_;
  GmailMailServer gmail_;
  ImapMailServer imap_;
};

} // namespace kalvo::sync
