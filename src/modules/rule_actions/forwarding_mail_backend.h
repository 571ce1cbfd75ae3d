#pragma once

// A MailBackend that hands every call to another one: what a backend's session is when it
// shares nothing, the base of a session that takes over some calls, and of a test's backend that
// holds, hooks or ends only the calls it overrides. A session opened on it is its own (the
// default), so the calls of that session still reach its overrides.

#include "modules/rule_actions/mail_backend.h"
#include "modules/sync/forwarding_mail_server.h"

namespace kalvo::rule_actions {

class ForwardingMailBackend : public sync::ForwardingMailServerOf<MailBackend> {
public:
  explicit ForwardingMailBackend(MailBackend& inner)
      : ForwardingMailServerOf(inner), inner_(inner) {}
  // The message operations go to `server`, the rest to `inner`.
  ForwardingMailBackend(MailBackend& inner, sync::MailServer& server)
      : ForwardingMailServerOf(server), inner_(inner) {}

  Result<records::RuleFolderOption> verify_gmail_label(const records::MailAccount& a,
                                                       std::string_view label_id) override {
    return inner_.verify_gmail_label(a, label_id);
  }
  Result<records::SendEmailResult> send_smtp_message(const records::SendEmailRequest& request,
                                                     const SendClaim& claim = {}) override {
    return inner_.send_smtp_message(request, claim);
  }

private:
  MailBackend& inner_;
};

namespace testing {
using ForwardingMailBackend = rule_actions::ForwardingMailBackend;
} // namespace testing

} // namespace kalvo::rule_actions
