/*
 * Supplies the default account backend, a forwarder that holds a reference to this backend and so
 * must not outlive it.
 */
#include "modules/rule_actions/mail_backend.h"

#include "modules/rule_actions/forwarding_mail_backend.h"

namespace kalvo::rule_actions {

std::unique_ptr<MailBackend> MailBackend::open_account_backend(const records::MailAccount&) {
  return std::make_unique<ForwardingMailBackend>(*this);
}

} // namespace kalvo::rule_actions
