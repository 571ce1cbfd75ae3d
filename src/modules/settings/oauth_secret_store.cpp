#include "modules/settings/oauth_secret_store.h"

#include <atomic>
#include <utility>

#include "modules/auth/vault.h"

namespace kalvo::settings {

namespace {

std::atomic<platform::CredentialStore*>& store_override() {
  static std::atomic<platform::CredentialStore*> store{nullptr};
  return store;
}

} // namespace

platform::CredentialStore& settings_credential_store() {
  if (auto* store = store_override().load())
    return *store;
  return platform::system_credential_store();
}

void use_settings_credential_store(platform::CredentialStore* store) {
  store_override().store(store);
}

namespace detail {

Result<std::optional<std::string>> read_oauth_secret(std::string_view entry) {
  auto secret = auth::read_vault_secret(settings_credential_store(), entry);
  if (secret)
    return std::optional<std::string>(std::move(secret).value());
  if (secret.error_kind() == ErrorKind::not_found)
    return std::optional<std::string>();
  return secret.take_error();
}

Result<void> write_oauth_secret(std::string_view entry, std::string_view secret) {
  return auth::write_vault_secret(settings_credential_store(), entry, secret);
}

Result<void> delete_oauth_secret(std::string_view entry) {
  return auth::delete_vault_secret(settings_credential_store(), entry);
}

} // namespace detail

} // namespace kalvo::settings
