#include "modules/rule_actions/sync_mail_backend.h"

#include <utility>

#include "modules/gmail_api/label_folders.h"
#include "modules/rule_actions/forwarding_mail_backend.h"
#include "modules/sync/send_command.h"

namespace kalvo::rule_actions {
namespace {

// The message operations of one account over the server's session for it (which hands the calls
// about other accounts back to the server); the send and the label check are the backend's.
class SessionMailBackend final : public ForwardingMailBackend {
public:
  SessionMailBackend(MailBackend& backend, std::unique_ptr<sync::MailServer> session)
      : ForwardingMailBackend(backend, *session), session_(std::move(session)) {}

private:
  std::unique_ptr<sync::MailServer> session_;
};

} // namespace

Result<records::RuleFolderOption>
SyncMailBackend::verify_gmail_label(const records::MailAccount& account,
                                    std::string_view label_id) {
  return gmail_api::verify_gmail_label(server_.context().google, account, label_id);
}

Result<records::SendEmailResult>
SyncMailBackend::send_smtp_message(const records::SendEmailRequest& request,
                                   const SendClaim& claim) {
  return sync::send_smtp_message(server_.context(), request, claim);
}

std::unique_ptr<MailBackend>
SyncMailBackend::open_account_backend(const records::MailAccount& account) {
  return std::make_unique<SessionMailBackend>(*this, server_.open_account_session(account));
}

} // namespace kalvo::rule_actions
