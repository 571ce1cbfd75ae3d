#pragma once

// The one way the rules reach the mail servers: sync's MailServer for every operation on a cached
// message and the folder listings, and beside it the send command and the Gmail label check of a
// rule's destination. The rules hold a MailBackend and never call those layers directly, so a test
// hands in a recording fake (testing/recording_mail_backend.h) and the composition root the real
// one (sync_mail_backend.h). Implementations may be called from several threads at once (the
// synchronisations of different accounts and the manual runs); a backend that
// open_account_backend returns may not.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/sync/mail_server.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_results.h"
#include "records/send_requests.h"

namespace kalvo::rule_actions {

// What a sender records just before a message leaves (the forwards' claims).
using SendClaim = std::function<Result<void>()>;

class MailBackend : public sync::MailServer {
public:
  // The Gmail label `label_id` of the account, checked on Gmail.
  virtual Result<records::RuleFolderOption> verify_gmail_label(const records::MailAccount& account,
                                                               std::string_view label_id) = 0;

  // The send command: the Gmail API or SMTP by the sending account, with the read copy in "sent".
  // `claim`, when given, runs once the message is checked and built, right before it leaves: a
  // claim that fails sends nothing, and a send that never comes back leaves the claim made.
  virtual Result<records::SendEmailResult>
  send_smtp_message(const records::SendEmailRequest& request, const SendClaim& claim = {}) = 0;

  // A backend for a series of calls about `account` made one after another on the calling
  // thread (the actions of a run, or of one synchronised batch): the same calls, but those of
  // its IMAP message operations may share one connection (open_account_session), kept until the
  // returned backend is destroyed. Calls about other accounts are this backend's. The returned
  // backend is not shared between threads; this one outlives it. By default nothing is shared:
  // every call is this backend's own.
  virtual std::unique_ptr<MailBackend> open_account_backend(const records::MailAccount& account);
};

} // namespace kalvo::rule_actions
