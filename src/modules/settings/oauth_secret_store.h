#pragma once

// Where the OAuth client secrets live: in the credential store, never in "settings.json" or
// "config.json", which always hold "" in their place.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/auth/account_secrets.h"
#include "platform/credential_store.h"

namespace kalvo::settings {

// The client secret of "settings.json", the one the Google sign-in uses.
inline constexpr std::string_view kOAuthClientSecretEntry = "oauth-client:google:client-secret";
// The secret of the document's own copy of the client settings (the "googleOauth" section of
// "config.json"); kept apart so an old copy can never replace the secret in use.
inline constexpr std::string_view kConfigOAuthClientSecretEntry =
    "oauth-client:google:config-client-secret";
// No account's secretRef may read or delete these (auth::read_account_secret).
static_assert(kOAuthClientSecretEntry.starts_with(auth::kAppOAuthClientEntryPrefix) &&
              kConfigOAuthClientSecretEntry.starts_with(auth::kAppOAuthClientEntryPrefix));

namespace detail {

// The entries in `store` (the context's, Context::credentials). The entry's text, or absent when
// there is no such entry.
Result<std::optional<std::string>> read_oauth_secret(platform::CredentialStore& store,
                                                     std::string_view entry);
Result<void> write_oauth_secret(platform::CredentialStore& store, std::string_view entry,
                                std::string_view secret);
// A missing entry counts as deleted.
Result<void> delete_oauth_secret(platform::CredentialStore& store, std::string_view entry);

} // namespace detail

} // namespace kalvo::settings
