#pragma once

// The browser half of a Google sign-in: the authorization URL with its state and PKCE challenge,
// and the random texts it is made of.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvo::google {

// One scope for IMAP, SMTP and the Gmail REST API over the whole mailbox.
inline constexpr std::string_view kGoogleMailScope = "https://mail.google.com/";
inline constexpr std::string_view kDefaultGoogleRedirectUri =
    "http://127.0.0.1:17832/oauth/google/callback";

struct GoogleAuthorizationRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::optional<std::string> login_hint; // trimmed; left out when blank
  std::string code_challenge;            // S256
};

// `authorization_endpoint` followed by "?" and the query. Every value but the login hint goes
// exactly as given, untrimmed.
std::string build_google_authorization_url(std::string_view authorization_endpoint,
                                           const GoogleAuthorizationRequest& request);

// "name=value" for each pair, both sides percent-encoded: every byte but ASCII letters, digits,
// "-", ".", "_" and "~" becomes %XX (upper-case hex), so a blank is %20.
std::vector<std::string>
encode_query_pairs(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// A random version 4 UUID, hyphenated lower-case.
std::string new_uuid_string();

// Appends `count` random version 4 UUIDs to `out`, each as 32 lower-case hex digits.
void append_uuid_hex_strings(std::string& out, std::size_t count);

} // namespace kalvo::google
