#pragma once

// The account secrets (mail passwords and Google token records) kept in the credential store
// under the service "VeltoMail", one entry per key. Nothing else in the system touches the store.

#include "common/result.h"
#include "platform/credential_store.h"

#include <string>
#include <string_view>

namespace kalvo::auth {

inline constexpr std::string_view kVaultService = "VeltoMail";

// The stored text of the entry; "No matching entry found in secure storage" (kind not_found) when
// there is none. Failures of the store itself are of kind storage.
Result<std::string> read_vault_secret(platform::CredentialStore& store, std::string_view key);

// Creates the entry or replaces its text.
Result<void> write_vault_secret(platform::CredentialStore& store, std::string_view key,
                                std::string_view value);

// Deletes the entry; a key that was never written counts as deleted.
Result<void> delete_vault_secret(platform::CredentialStore& store, std::string_view key);

} // namespace kalvo::auth
