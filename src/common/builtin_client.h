#pragma once

// The Google OAuth client that the build carries (CMake cache variables KALVO_GOOGLE_CLIENT_ID
// and KALVO_GOOGLE_CLIENT_SECRET, empty by default). The composition root hands it to the modules
// that use it; a test hands in a client of its own.

#include <string>

namespace kalvo::common {

struct BuiltinOAuthClient {
  std::string clientId;
  std::string clientSecret;
};

// The build's own client.
BuiltinOAuthClient builtin_google_client();

} // namespace kalvo::common
