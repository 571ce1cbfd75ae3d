/*
 * Passes reads, writes and deletes of the OAuth client secrets on to the vault functions, with the
 * caller choosing store and entry.
 */
#include "modules/settings/oauth_secret_store.h"

#include <utility>

#include "modules/auth/vault.h"

namespace kalvo::settings::detail {

Result<std::optional<std::string>> read_oauth_secret(platform::CredentialStore& store,
                                                     std::string_view entry) {
  auto secret = auth::read_vault_secret(store, entry);
  if (secret)
    return std::optional<std::string>(std::move(secret).value());
  // A missing entry is a normal answer, returned as success without a value; other failures stay
  // errors, so callers can tell "no secret" from "could not read".
  if (secret.error_kind() == ErrorKind::not_found)
    return std::optional<std::string>();
  return secret.take_error();
}

Result<void> write_oauth_secret(platform::CredentialStore& store, std::string_view entry,
                                std::string_view secret) {
  return auth::write_vault_secret(store, entry, secret);
}

Result<void> delete_oauth_secret(platform::CredentialStore& store, std::string_view entry) {
  return auth::delete_vault_secret(store, entry);
}

} // namespace kalvo::settings::detail
