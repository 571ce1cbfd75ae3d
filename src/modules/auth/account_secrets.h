#pragma once

// The credential-store entries of one account: how an account names its entry, the Google token
// record's expiry, and the command store_oauth_token.
//
// The same service also holds the application's own OAuth client secrets (entries whose key
// begins with kAppOAuthClientEntryPrefix). An account's `secretRef` comes from a document the
// user, or anything that writes "config.json", controls; it must never reach those entries, or a
// document could send the client secret to a mail server or have it deleted by a logout.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/credential_store.h"
#include "records/account_records.h"

namespace kalvo::auth {

inline constexpr std::string_view kAppOAuthClientEntryPrefix = "oauth-client:";

// Whether `key` names one of the application's own OAuth client entries.
bool is_app_oauth_client_entry(std::string_view key);

// "account:{id}:google-oauth", the id exactly as given.
std::string google_oauth_entry_key(std::string_view account_id);

// The entry of an account's Google token record: its `secretRef` whenever present, whatever its
// text; else google_oauth_entry_key of its id.
std::string account_google_oauth_key(const records::MailAccount& account);

// read_vault_secret for an entry an account names. An application OAuth client entry reads as
// missing ("No matching entry found in secure storage", kind not_found).
Result<std::string> read_account_secret(platform::CredentialStore& store, std::string_view key);

// delete_vault_secret for an entry an account names. An application OAuth client entry is never
// deleted; it counts as deleted.
Result<void> delete_account_secret(platform::CredentialStore& store, std::string_view key);

// The `expiresAt` of the account's stored token record. An entry that is not a token record
// fails with "Token OAuth antigo ou inválido; conecte o Google novamente.".
Result<std::int64_t> load_account_google_oauth_secret(platform::CredentialStore& store,
                                                      const records::MailAccount& account);

// Command store_oauth_token: keeps `token` (trimmed, unchanged otherwise) under the Google entry
// of `account_id` (trimmed) and returns the entry's key.
Result<std::string> store_oauth_token(platform::CredentialStore& store, std::string_view account_id,
                                      std::string_view token);

} // namespace kalvo::auth
