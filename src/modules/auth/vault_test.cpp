/*
 * Exercises the vault's read, write and delete on an in-memory credential store: replacement of
 * entries, the service name, the wording and kind of errors, the UTF-8 check on reading and the
 * limit on key length. Where a test needs a state the vault's own functions would not produce, it
 * writes to the store directly or sets a failure on it. Case tables use a new store for each case.
 */
#include "modules/auth/vault.h"

#include "platform/credential_store_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::auth {
namespace {

using platform::CredentialError;
using platform::CredentialFailure;
using platform::MemoryCredentialStore;

// Repeats the whole piece, not single bytes: 513 times the two-byte "ç" is 1026 bytes but 513
// characters.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(VaultSecret, WriteReadReplaceAndDeleteAnEntry) {
  struct Case {
    std::string name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"ascii password", "app-password-123"},
      {"accented text", "senha-ção-ü€"},
      {"empty text", ""},
      {"token record",
       R"({"clientId":"c","clientSecret":"","refreshToken":"r","accessToken":"a","expiresAt":1,"scope":"","tokenType":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    const std::string key = "account:acc-1:mail-secret";

    // Gives the next write something to replace, so the size of 1 below shows that the entry was
    // overwritten and not added beside the old one.
    ASSERT_TRUE(write_vault_secret(store, key, "earlier").ok());
    ASSERT_TRUE(write_vault_secret(store, key, c.value).ok());
    auto read = read_vault_secret(store, key);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.value);
    EXPECT_EQ(store.size(), 1u);

    ASSERT_TRUE(delete_vault_secret(store, key).ok());
    // Reading again is what shows the delete worked, since delete also succeeds when there is no
    // entry.
    auto gone = read_vault_secret(store, key);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "No matching entry found in secure storage");
  }
}

TEST(VaultSecret, EntriesLiveUnderTheServiceVeltoMail) {
  MemoryCredentialStore store;
  ASSERT_TRUE(write_vault_secret(store, "account:a:google-oauth", "tok").ok());
  // Reads past the vault with the service name spelled out, so a change to kVaultService fails
  // here. Such a change would leave existing entries unreachable under the old name.
  const auto direct = store.read("VeltoMail", "account:a:google-oauth");
  ASSERT_TRUE(std::holds_alternative<std::string>(direct));
  EXPECT_EQ(std::get<std::string>(direct), "tok");

  // The same kind of key under another service must stay invisible to the vault.
  ASSERT_TRUE(store.write("OtherService", "account:b:mail-secret", "x") == std::nullopt);
  EXPECT_FALSE(read_vault_secret(store, "account:b:mail-secret").ok());
}

TEST(VaultSecret, MissingEntries) {
  MemoryCredentialStore store;
  auto read = read_vault_secret(store, "account:never:mail-secret");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "No matching entry found in secure storage");
  // The kind separates a missing entry from a failing store, which reports storage.
  EXPECT_EQ(read.error_kind(), ErrorKind::not_found);
  // Deleting what was never written is a success: removing an account must not fail on it.
  EXPECT_TRUE(delete_vault_secret(store, "account:never:mail-secret").ok());
}

TEST(VaultSecret, StoreFailuresKeepTheirTexts) {
  struct Case {
    std::string name;
    CredentialFailure failure;
    std::string detail;
    std::string text;
  };
  // The two failures differ in their prefix, and the store's detail follows it unchanged.
  const std::vector<Case> cases = {
      {"unavailable store",
       CredentialFailure::unavailable, "Could not connect: No such file or directory",
       "Couldn't access platform secure storage: Could not connect: No such file or directory"},
      {"refused operation",
       CredentialFailure::refused, "Cannot create an item in a locked collection",
       "Platform secure storage failure: Cannot create an item in a locked collection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    // Must come before the failure is set, as writes fail from then on.
    ASSERT_TRUE(write_vault_secret(store, "k", "earlier").ok());
    store.set_failure(CredentialError{c.failure, c.detail});

    auto read = read_vault_secret(store, "k");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.text);
    EXPECT_EQ(read.error_kind(), ErrorKind::storage);
    auto write = write_vault_secret(store, "k", "new");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), c.text);
    // Delete forgives only a missing entry; an unavailable or refusing store is still reported.
    auto removed = delete_vault_secret(store, "k");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), c.text);

    // With the failure lifted, the first text is still there, so neither the failed write nor the
    // failed delete changed the entry.
    store.set_failure(std::nullopt);
    auto kept = read_vault_secret(store, "k");
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, "earlier");
  }
}

TEST(VaultSecret, StoredBytesMustBeUtf8Text) {
  struct Case {
    std::string name;
    std::string stored;
    bool readable;
  };
  // The replacement character is valid when it is really stored (EF BF BD), so the check can't
  // work by decoding and searching for that character. The literal is split before "b" because a
  // hex escape takes in every hex digit that follows, and b is one. ED A0 80 would decode to the
  // surrogate U+D800, and C0 AF spells "/" in two bytes where one is enough; both are invalid
  // UTF-8.
  const std::vector<Case> cases = {
      {"replacement character itself",
       "a\xEF\xBF\xBD"
       "b",
       true},
      {"four-byte character", "\xF0\x9F\x94\x91", true},
      {"lone continuation byte", "a\x80", false},
      {"truncated sequence", "\xC3", false},
      {"encoded surrogate", "\xED\xA0\x80", false},
      {"overlong slash", "\xC0\xAF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    // Bypasses write_vault_secret to stand for bytes that some other program put in the entry.
    ASSERT_TRUE(store.write(kVaultService, "k", c.stored) == std::nullopt);
    auto read = read_vault_secret(store, "k");
    if (c.readable) {
      ASSERT_TRUE(read.ok()) << read.error();
      // Valid text comes back byte for byte.
      EXPECT_EQ(*read, c.stored);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), "Password cannot be UTF-8 encoded");
    }
  }
}

TEST(VaultSecret, KeysAreLimitedTo513Characters) {
  struct Case {
    std::string name;
    std::string key;
    bool accepted;
  };
  // The limit counts characters, not bytes: 513 times "ç" is 1026 bytes and passes, while 514
  // ASCII characters are only 514 bytes and fail.
  const std::vector<Case> cases = {
      {"513 ascii characters", repeat("k", 513), true},
      {"513 two-byte characters", repeat("ç", 513), true},
      {"514 ascii characters", repeat("k", 514), false},
      {"514 two-byte characters", repeat("ç", 514), false},
  };
  const std::string text = "Attribute 'user' is longer than platform limit of 513 chars";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    // All three operations run before any check, in this order so that the read sees the entry
    // before it is deleted.
    auto write = write_vault_secret(store, c.key, "v");
    auto read = read_vault_secret(store, c.key);
    auto removed = delete_vault_secret(store, c.key);
    if (c.accepted) {
      EXPECT_TRUE(write.ok());
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, "v");
      EXPECT_TRUE(removed.ok());
    } else {
      ASSERT_FALSE(write.ok());
      EXPECT_EQ(write.error(), text);
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), text);
      // An overlong key is an error even for delete, which otherwise accepts keys that were never
      // written: the length is checked before the store is asked.
      ASSERT_FALSE(removed.ok());
      EXPECT_EQ(removed.error(), text);
      EXPECT_EQ(store.size(), 0u);
    }
  }
}

} // namespace
} // namespace kalvo::auth
