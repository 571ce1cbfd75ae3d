#pragma once

// The Google OAuth client that the build carries (CMake cache variables KALVO_GOOGLE_CLIENT_ID
// and KALVO_GOOGLE_CLIENT_SECRET, empty by default). Every reader of the built-in client asks
// here, so a test can put another one in place for the whole process.

#include <optional>
#include <string>

namespace kalvo::common {

struct BuiltinOAuthClient {
  std::string clientId;
  std::string clientSecret;
};

BuiltinOAuthClient builtin_google_client();

// For tests: another built-in client until called again with nullopt (the build's own).
void use_builtin_google_client(std::optional<BuiltinOAuthClient> client);

} // namespace kalvo::common
