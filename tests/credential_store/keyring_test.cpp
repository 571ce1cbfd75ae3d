/*
 * Exercises the vault functions against the system credential store, backed by a running keyring
 * daemon. The fixture skips each test unless the environment marks the keyring as a private one.
 * The tests follow entries through writing, replacing and deleting, then search the files under
 * HOME for a stored secret. They share one keyring, so each deletes what it wrote for the next run
 * to start without those entries.
 */
#include "modules/auth/vault.h"
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::auth {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one look the same to callers; building a string from the null
// that getenv returns would be undefined.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The encrypted keyring files the daemon keeps, with their bytes.
std::vector<std::string> keyring_files() {
  std::vector<std::string> out;
  const fs::path dir = fs::path(env_or_empty("XDG_DATA_HOME")) / "keyrings";
  // With an error code, a missing directory gives an empty range instead of an exception, so the
  // caller gets an empty list.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".keyring")
      out.push_back(read_file(entry.path()));
  }
  return out;
}

// Unlike keyring_files, this throws when the root does not exist, so an unset HOME cannot pass for
// a search that found nothing.
std::vector<fs::path> files_containing(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && read_file(entry.path()).find(needle) != std::string::npos)
      found.push_back(entry.path());
  }
  return found;
}

class KeyringStore : public ::testing::Test {
protected:
  void SetUp() override {
    // Only ever run against the throwaway keyring the wrapper script starts.
    if (env_or_empty("KALVO_PRIVATE_KEYRING") != "1")
      GTEST_SKIP() << "run through with_private_keyring.sh";
  }

  // Bound while the fixture is constructed, before SetUp can skip, so the store is requested even
  // in a skipped run.
  platform::CredentialStore& store_ = platform::system_credential_store();
};

TEST_F(KeyringStore, WritesReadsReplacesAndDeletesEntries) {
  struct Case {
    std::string name;
    std::string key;
    std::string value;
  };
  // The empty value must read back as a stored entry, distinct from a missing one, and the token
  // record tests a value of more than 1800 bytes.
  const std::vector<Case> cases = {
      {"mail password", "account:it-1:mail-secret", "app-password-123"},
      {"accented text", "account:conta-ção:mail-secret", "senha-ção-€-🔑"},
      {"empty text", "account:it-2:mail-secret", ""},
      {"token record", "account:it-3:google-oauth",
       R"({"clientId":"c.apps","clientSecret":"","refreshToken":")" + std::string(600, 'r') +
           R"(","accessToken":")" + std::string(1200, 'a') +
           R"(","expiresAt":1767225600,"scope":"https://mail.google.com/","tokenType":"Bearer"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key must be absent at the start, so an entry left by an interrupted run fails here.
    auto absent = read_vault_secret(store_, c.key);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(), "No matching entry found in secure storage");

    // Writing a different value first proves that the second write replaces the entry: a store
    // that kept the old one would return "earlier value" below.
    auto written = write_vault_secret(store_, c.key, "earlier value");
    ASSERT_TRUE(written.ok()) << written.error();
    auto replaced = write_vault_secret(store_, c.key, c.value);
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    auto read = read_vault_secret(store_, c.key);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.value);

    auto deleted = delete_vault_secret(store_, c.key);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    auto gone = read_vault_secret(store_, c.key);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "No matching entry found in secure storage");
  }
}

// The two keys differ in a single letter, so a lookup or deletion that matched too loosely would
// lose the second secret.
TEST_F(KeyringStore, KeepsEntriesOfDifferentKeysApart) {
  ASSERT_TRUE(write_vault_secret(store_, "account:a:mail-secret", "secret-a").ok());
  ASSERT_TRUE(write_vault_secret(store_, "account:b:mail-secret", "secret-b").ok());
  ASSERT_TRUE(delete_vault_secret(store_, "account:a:mail-secret").ok());
  auto other = read_vault_secret(store_, "account:b:mail-secret");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(*other, "secret-b");
  EXPECT_TRUE(delete_vault_secret(store_, "account:b:mail-secret").ok());
}

TEST_F(KeyringStore, DeletingAMissingEntryCountsAsDeleted) {
  auto deleted = delete_vault_secret(store_, "account:never-written:mail-secret");
  EXPECT_TRUE(deleted.ok()) << deleted.error();
}

TEST_F(KeyringStore, NoFileUnderHomeHoldsTheSecretInClearText) {
  const std::string secret = "clear-text-probe-7d1f0c9a-senha";
  const std::string key = "account:probe:mail-secret";
  // Taken before the write, as the loop below detects the rewrite by comparing file contents with
  // this snapshot.
  const auto before = keyring_files();
  ASSERT_FALSE(before.empty()) << "the keyring daemon keeps no keyring file under HOME";

  ASSERT_TRUE(write_vault_secret(store_, key, secret).ok());
  // The daemon rewrites its keyring file when an item is added; wait for that before looking.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 20 ms for up to five seconds; the fatal assertion is what ends the loop if nothing
  // changes.
  while (keyring_files() == before) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the keyring file was not rewritten";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reading the secret back shows that it was really stored, without which finding no clear text
  // would prove nothing.
  auto read = read_vault_secret(store_, key);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, secret);

  // A non-fatal check, so the entry is still deleted when a file does contain the secret.
  EXPECT_EQ(files_containing(env_or_empty("HOME"), secret), std::vector<fs::path>{});
  EXPECT_TRUE(delete_vault_secret(store_, key).ok());
}

} // namespace
} // namespace kalvo::auth
