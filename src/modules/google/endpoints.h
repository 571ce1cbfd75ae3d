#pragma once

// Where the Google calls go. The defaults are Google's public addresses; tests and the settings
// hand in others.

#include <string>
#include <string_view>

#include "common/result.h"

namespace kalvo::google {

struct GoogleEndpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string gmail_api_base = "https://gmail.googleapis.com/gmail/v1";
};

// An endpoint must use https; plain http only on a loopback host (127.0.0.1, localhost, [::1]),
// so that a mis-set address never carries codes or tokens in the clear.
Result<void> check_google_endpoint(std::string_view url);
// All three, failing on the first that is refused.
Result<void> check_google_endpoints(const GoogleEndpoints& endpoints);

} // namespace kalvo::google
