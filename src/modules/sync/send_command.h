#pragma once

// `send_smtp_message`: the account and recipients checked and the message built once, then
// handed to the account's provider: the Gmail API for a Google OAuth account, SMTP for every
// other, with the read copy kept in "sent". Nothing is queued and nothing is retried.

#include <functional>

#include "common/result.h"
#include "modules/sync/imap_session.h"
#include "records/mail_results.h"
#include "records/send_requests.h"

namespace kalvo::sync {

// `before_sending`, when given, runs once the message is checked and built, right before the
// provider is reached; its failure sends nothing.
Result<records::SendEmailResult>
send_smtp_message(const Context& context, const records::SendEmailRequest& request,
                  const std::function<Result<void>()>& before_sending = {});

} // namespace kalvo::sync
