#pragma once

// The two Gmail calls of the sign-in and the account test: the profile (the account's address and
// totals) and the label list (its size).

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "modules/google/context.h"
#include "records/google_oauth_records.h"

namespace kalvo::google {

// GET users/me/profile under the Gmail API base, with the bearer token.
Result<records::GmailProfileResponse> fetch_gmail_profile(const Context& context,
                                                          std::string_view access_token);

// GET users/me/labels: the number of labels whose id is not blank.
Result<std::uint64_t> fetch_gmail_labels(const Context& context, std::string_view access_token);

} // namespace kalvo::google
