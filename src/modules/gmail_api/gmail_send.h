#pragma once

// Sending from a Google account: the built message uploaded whole through the Gmail API, then a
// read copy kept in the cache's "sent".

#include <string>
#include <vector>

#include "common/result.h"
#include "common/uuid.h"
#include "modules/google/context.h"
#include "modules/mime/outgoing_message.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/send_requests.h"

namespace kalvo::gmail_api {

inline constexpr std::string_view kGmailSentMessage = "E-mail enviado pela Gmail API.";

// Uploads the serialisation that keeps Bcc: Gmail delivers from the headers and drops Bcc
// itself. The copy's id is "{account}:sent:gmail:{id}" with Gmail's id, or with `new_uuid` when
// Gmail returns none. A copy that cannot be stored fails the call although the mail has gone.
Result<records::SendEmailResult>
send_gmail_message(const google::Context& context, const records::MailAccount& account,
                   const mime::BuiltMessage& message, const records::SendEmailRequest& request,
                   const std::vector<std::string>& recipients,
                   const common::UuidSource& new_uuid = common::new_uuid_v4);

} // namespace kalvo::gmail_api
