#pragma once

// Google's token endpoint: the code exchange of a sign-in, the refresh of a stored account's
// access token, and get_google_access_token, the only way any call gets a bearer token for a
// Google account. Nothing keeps tokens in memory: every call reads the credential store.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/google/context.h"
#include "modules/net/url.h"
#include "records/account_records.h"
#include "records/google_oauth_records.h"

namespace kalvo::google {

// A stored access token is used while it expires more than this many seconds from now.
inline constexpr std::int64_t kAccessTokenRefreshMarginSeconds = 90;

// POSTs the fields, in order, as a form to the token endpoint. Fails with the transport's text,
// with the texts of an empty or unreadable success body (context "OAuth Google"), or with
// describe_google_api_error of an error answer.
Result<records::GoogleTokenResponse>
post_google_token_request(const Context& context, const std::vector<net::FormField>& fields);

// The authorization_code grant. A blank client id or secret is taken from "settings.json".
Result<records::GoogleTokenResponse>
exchange_google_authorization_code(const Context& context, std::string_view client_id,
                                   std::string_view client_secret, std::string_view redirect_uri,
                                   std::string_view code, std::string_view code_verifier);

// The account's stored access token while it expires more than 90 s from now; otherwise a
// refreshed one, whose record replaces the stored one. A failed refresh leaves the store as it
// was.
Result<std::string> get_google_access_token(const Context& context,
                                            const records::MailAccount& account);

// Whole seconds since the Unix epoch, truncated.
std::int64_t unix_seconds_now(const common::Clock& clock);

} // namespace kalvo::google
