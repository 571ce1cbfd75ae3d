#include "modules/sync/mail_server.h"

#include "modules/sync/forwarding_mail_server.h"

namespace kalvo::sync {

std::unique_ptr<MailServer> MailServer::open_account_session(const records::MailAccount&) {
  // Shares nothing: every call is this server's.
  return std::make_unique<ForwardingMailServer>(*this);
}

} // namespace kalvo::sync
