/*
 * Builds the Google OAuth client from two constants of the build settings.
 */
#include "common/builtin_client.h"

#include "common/build_settings.h"

namespace kalvo::common {

BuiltinOAuthClient builtin_google_client() {
  return {kBuiltinGoogleClientId, kBuiltinGoogleClientSecret};
}

} // namespace kalvo::common
