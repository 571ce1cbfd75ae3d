#pragma once

// The whole of one cached Gmail message fetched again: body, raw headers, attachment list and its
// inline pictures as data URIs, stored in "cache.sqlite".

#include <string>

#include "common/result.h"
#include "modules/google/context.h"
#include "records/account_records.h"
#include "records/mail_results.h"

namespace kalvo::gmail_api {

// The attachment rows are replaced only when the refreshed message has attachments.
Result<records::CachedMessage> refresh_gmail_message_content(const google::Context& context,
                                                             const records::MailAccount& account,
                                                             const std::string& message_id,
                                                             const std::string& folder_id);

} // namespace kalvo::gmail_api
