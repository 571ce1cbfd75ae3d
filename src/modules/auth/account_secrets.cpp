/*
 * Maps an account to its credential-store key and guards the vault against keys that belong to the
 * application itself. Reads and deletes of account entries pass through the prefix check before
 * they reach the vault, since the key may come from a `secretRef` in a document. Loading the
 * expiry chains the steps: pick the key, read through the guard, parse the record. Storing a token
 * builds its key from the id alone, so it needs no guard.
 */
#include "modules/auth/account_secrets.h"

#include <fmt/format.h>

#include "common/text.h"
#include "modules/auth/vault.h"
#include "records/google_oauth_records.h"

namespace kalvo::auth {

bool is_app_oauth_client_entry(std::string_view key) {
  return key.starts_with(kAppOAuthClientEntryPrefix);
}

std::string google_oauth_entry_key(std::string_view account_id) {
  return fmt::format("account:{}:google-oauth", account_id);
}

std::string account_google_oauth_key(const records::MailAccount& account) {
  if (account.auth.secretRef)
    return *account.auth.secretRef;
  return google_oauth_entry_key(account.id);
}

Result<std::string> read_account_secret(platform::CredentialStore& store, std::string_view key) {
  // Answers with the same text and kind as an absent entry, so callers can't tell that the client
  // entry exists.
  if (is_app_oauth_client_entry(key))
    return fail(ErrorKind::not_found, "No matching entry found in secure storage");
  return read_vault_secret(store, key);
}

Result<void> delete_account_secret(platform::CredentialStore& store, std::string_view key) {
  if (is_app_oauth_client_entry(key))
    return {};
  return delete_vault_secret(store, key);
}

Result<std::int64_t> load_account_google_oauth_secret(platform::CredentialStore& store,
                                                      const records::MailAccount& account) {
  KALVO_TRY(const std::string text, read_account_secret(store, account_google_oauth_key(account)));
  auto secret = records::read_google_oauth_secret(text);
  // A missing entry has already returned as not_found; this case is text that exists but doesn't
  // parse, such as a bare token kept by store_oauth_token.
  if (!secret)
    return fail(ErrorKind::invalid_input,
                "Token OAuth antigo ou inválido; conecte o Google novamente.");
  return secret->expiresAt;
}

Result<std::string> store_oauth_token(platform::CredentialStore& store, std::string_view account_id,
                                      std::string_view token) {
  const std::string_view id = common::trim(account_id);
  const std::string_view value = common::trim(token);
  // The id is checked first, so when both are blank the error is about the account.
  if (id.empty())
    return fail(ErrorKind::invalid_input, "Conta inválida para salvar o token OAuth.");
  if (value.empty())
    return fail(ErrorKind::invalid_input, "Token OAuth vazio.");
  std::string key = google_oauth_entry_key(id);
  KALVO_CHECK(write_vault_secret(store, key, value));
  return key;
}

} // namespace kalvo::auth
