/*
 * Checks which credential-store entry an account's Google token is written to and read from, and
 * that keys starting with the application's client prefix stay out of reach. The tests run against
 * an in-memory store and go through the vault functions to set up or inspect entries behind the
 * guarded functions' backs. Most are tables of cases, each run on a new store so that one case's
 * entries can't satisfy another.
 */
#include "modules/auth/account_secrets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/auth/vault.h"
#include "platform/credential_store_memory.h"
#include "records/google_oauth_records.h"

namespace kalvo::auth {
namespace {

using platform::MemoryCredentialStore;

// Shared by a truly absent entry and a guarded one, which must look the same.
constexpr const char* kMissing = "No matching entry found in secure storage";
constexpr const char* kStale = "Token OAuth antigo ou inválido; conecte o Google novamente.";
constexpr const char* kClientSecretEntry = "oauth-client:google:client-secret";

// Only the id and `secretRef` are set, the two fields that decide the key.
records::MailAccount account(std::string id, std::optional<std::string> secret_ref) {
  records::MailAccount a;
  a.id = std::move(id);
  a.auth.secretRef = std::move(secret_ref);
  return a;
}

// Builds a record that parses. The refresh token matters: a case below shows that a record without
// it is rejected as stale.
std::string token_record(std::int64_t expires_at) {
  records::GoogleOAuthSecret secret;
  secret.clientId = "client";
  secret.refreshToken = "refresh";
  secret.accessToken = "access";
  secret.expiresAt = expires_at;
  return records::write_google_oauth_secret(secret);
}

TEST(StoreOAuthToken, KeepsTheTrimmedTokenUnderTheAccountsGoogleEntry) {
  struct Case {
    const char* name;
    const char* account_id;
    const char* token;
    std::string result; // the key, or the error
    std::string stored; // "" when nothing is stored
  };
  // The id and token are trimmed separately: "  acc-1 \t" gives the key account:acc-1:google-oauth
  // and "\n tok  " is kept as tok. The last case shows that a no-break space counts as blank too.
  const std::vector<Case> cases = {
      {"blanks around both", "  acc-1 \t", "\n tok  ", "account:acc-1:google-oauth", "tok"},
      {"any text, not wrapped in a record", "a", R"( {"not":"a record"} )",
       "account:a:google-oauth", R"({"not":"a record"})"},
      {"a blank id wins over a blank token", "  ", " ", "Conta inválida para salvar o token OAuth.",
       ""},
      {"blank token", "acc-2", " \u00a0", "Token OAuth vazio.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    auto result = store_oauth_token(store, c.account_id, c.token);
    // One column holds either outcome, so a wrong success and a wrong error both show up as a text
    // mismatch.
    EXPECT_EQ(result.ok() ? *result : result.error(), c.result);
    if (c.stored.empty()) {
      // A rejected input must leave no entry behind, not just report an error.
      EXPECT_EQ(store.size(), 0u);
      continue;
    }
    // On success the expected result is the key itself, so it serves to look the entry up.
    auto read = read_vault_secret(store, c.result);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.stored);
  }
}

TEST(StoreOAuthToken, PassesAStoreFailureOn) {
  MemoryCredentialStore store;
  // A refused operation becomes the general storage failure text with the store's detail,
  // "locked", appended; store_oauth_token adds nothing of its own.
  store.set_failure(platform::CredentialError{platform::CredentialFailure::refused, "locked"});
  auto result = store_oauth_token(store, "a", "t");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Platform secure storage failure: locked");
}

TEST(LoadAccountGoogleOAuthSecret, ReadsTheEntryTheAccountNames) {
  struct Case {
    const char* name;
    std::optional<std::string> secret_ref;
    std::string entry_key; // where the test stores `entry`; "" stores nothing
    std::string entry;
    std::string expected; // the expiry in decimal, or the error
  };
  // A present `secretRef` decides alone: with "elsewhere" set and a record only under
  // account:acc-1:google-oauth, the load reports a missing entry. The client secret case stores a
  // valid record under the guarded key, so only the prefix check can make it read as missing.
  const std::vector<Case> cases = {
      {"no secretRef: the id's entry", std::nullopt, "account:acc-1:google-oauth",
       token_record(1'700'000'000), "1700000000"},
      {"a secretRef naming another key is read there", "elsewhere", "elsewhere", token_record(42),
       "42"},
      {"a secretRef is used even when empty", "", "", "", kMissing},
      {"the id's entry is not a fallback for a present secretRef", "elsewhere",
       "account:acc-1:google-oauth", token_record(1), kMissing},
      {"no entry at all", std::nullopt, "", "", kMissing},
      {"a record without refreshToken", std::nullopt, "account:acc-1:google-oauth",
       R"({"clientId":"c","accessToken":"a","expiresAt":1})", kStale},
      {"a bare token stored by store_oauth_token", std::nullopt, "account:acc-1:google-oauth",
       "ya29.bare", kStale},
      {"the application's client secret reads as missing", kClientSecretEntry, kClientSecretEntry,
       token_record(7), kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    if (!c.entry_key.empty()) {
      // Written through the vault directly, which has no prefix check, so the case can place an
      // entry under the guarded key.
      ASSERT_TRUE(write_vault_secret(store, c.entry_key, c.entry).ok());
    }
    auto expiry = load_account_google_oauth_secret(store, account("acc-1", c.secret_ref));
    EXPECT_EQ(expiry.ok() ? std::to_string(*expiry) : expiry.error(), c.expected);
    // The kind is checked as well as the text, because callers can branch on not_found without
    // comparing messages.
    if (!expiry.ok() && c.expected == kMissing) {
      EXPECT_EQ(expiry.error_kind(), ErrorKind::not_found);
    }
  }
}

TEST(AccountSecrets, NeverReachTheApplicationsOwnClientEntries) {
  MemoryCredentialStore store;
  // Two guarded entries and one ordinary account entry, so the counts below show exactly which
  // deletes took effect.
  ASSERT_TRUE(write_vault_secret(store, kClientSecretEntry, "client-secret").ok());
  ASSERT_TRUE(write_vault_secret(store, "oauth-client:google:config-client-secret", "s2").ok());
  ASSERT_TRUE(write_vault_secret(store, "account:a:mail-secret", "password").ok());

  for (const char* key : {kClientSecretEntry, "oauth-client:google:config-client-secret"}) {
    SCOPED_TRACE(key);
    auto read = read_account_secret(store, key);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), kMissing);
    EXPECT_EQ(read.error_kind(), ErrorKind::not_found);
    // Reports success although nothing is removed; the size check after the loop is what proves
    // the entry is still there.
    EXPECT_TRUE(delete_account_secret(store, key).ok());
  }
  // All three entries survive the two deletes, and the unguarded vault read confirms that the
  // secret's text is unchanged.
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(*read_vault_secret(store, kClientSecretEntry), "client-secret");

  // Entries of accounts are read and deleted as named; a missing one counts as deleted.
  EXPECT_EQ(*read_account_secret(store, "account:a:mail-secret"), "password");
  EXPECT_TRUE(delete_account_secret(store, "account:a:mail-secret").ok());
  // The second delete finds no entry and still succeeds.
  EXPECT_TRUE(delete_account_secret(store, "account:a:mail-secret").ok());
  // Only the mail secret is gone; the two client entries remain.
  EXPECT_EQ(store.size(), 2u);
  // Only the prefix itself marks them: a key that merely contains it is an account's.
  EXPECT_FALSE(is_app_oauth_client_entry("account:oauth-client:x"));
  // The prefix comparison is case-sensitive, so the upper-case form is an ordinary key.
  EXPECT_FALSE(is_app_oauth_client_entry("OAUTH-CLIENT:google:client-secret"));
}

TEST(AccountGoogleOAuthKey, IsTheSecretRefWhenPresent) {
  EXPECT_EQ(account_google_oauth_key(account("acc-1", std::nullopt)), "account:acc-1:google-oauth");
  EXPECT_EQ(account_google_oauth_key(account("acc-1", "x")), "x");
  // The id goes into the key with its blanks. Trimming happens in store_oauth_token, not in the
  // key functions.
  EXPECT_EQ(account_google_oauth_key(account(" a ", std::nullopt)), "account: a :google-oauth");
}

} // namespace
} // namespace kalvo::auth
