#pragma once

// The MailBackend of the running application: the operations on cached messages and the folder
// listings are sync's AccountMailServer's (IMAP or the Gmail API by the account), the send is
// sync's send command, and the label check gmail_api's, with the session context it was built
// with. Each call is a conversation of its own; a backend opened for an account
// (open_account_backend) runs the IMAP message operations of its account over one kept
// connection (the server's open_account_session) and hands every other call to the backend.

#include <memory>

#include "modules/rule_actions/mail_backend.h"
#include "modules/sync/account_mail_server.h"
#include "modules/sync/forwarding_mail_server.h"
#include "modules/sync/imap_session.h"

namespace kalvo::rule_actions {

class SyncMailBackend final : public sync::ForwardingMailServerOf<MailBackend> {
public:
  // The services `context` refers to outlive the backend.
  explicit SyncMailBackend(sync::Context context)
      : ForwardingMailServerOf(server_), server_(std::move(context)) {}

  Result<records::RuleFolderOption> verify_gmail_label(const records::MailAccount& account,
                                                       std::string_view label_id) override;
  Result<records::SendEmailResult> send_smtp_message(const records::SendEmailRequest& request,
                                                     const SendClaim& claim = {}) override;
  std::unique_ptr<MailBackend> open_account_backend(const records::MailAccount& account) override;

private:
  sync::AccountMailServer server_;
};

} // namespace kalvo::rule_actions
