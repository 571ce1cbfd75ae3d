#include "modules/google/google_accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/settings/accounts.h"

namespace kalvo::google {
namespace {

using records::MailAccount;
using records::MailFolder;

std::vector<std::string> folder_ids(const MailAccount& account) {
  std::vector<std::string> ids;
  for (const auto& folder : account.folders)
    ids.push_back(folder.id);
  return ids;
}

MailAccount imap_account(std::string id, std::string email) {
  MailAccount account;
  account.id = std::move(id);
  account.email = std::move(email);
  account.provider = "manual";
  return account;
}

TEST(MergeDefaultFolders, AppendsOnlyTheMissingDefaultsInTheirOrder) {
  MailAccount account;
  account.folders = {MailFolder{"custom-1", "Projetos", "custom", 4},
                     MailFolder{"trash", "Meu lixo", "trash", 2},
                     MailFolder{"Inbox", "Caixa", "inbox", 1}};
  merge_default_folders(account);
  EXPECT_EQ(folder_ids(account),
            (std::vector<std::string>{"custom-1", "trash", "Inbox", "inbox", "sent", "drafts",
                                      "archive", "important", "spam"}));
  EXPECT_EQ(account.folders[1], (MailFolder{"trash", "Meu lixo", "trash", 2}));
  const auto before = account.folders;
  merge_default_folders(account);
  EXPECT_EQ(account.folders, before);
}

TEST(FindGoogleAccountByEmail, MatchesGoogleAccountsIgnoringAsciiCase) {
  records::AppConfig config;
  config.accounts.push_back(imap_account("imap-1", "ana@gmail.com"));
  MailAccount google = imap_account("g-1", "Ana@Gmail.COM");
  google.provider = "google";
  config.accounts.push_back(google);
  google.id = "g-2";
  config.accounts.push_back(google);

  const MailAccount* found = find_google_account_by_email(config, "ana@gmail.com");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "g-1");
  EXPECT_EQ(find_google_account_by_email(config, "ana@gmail.co"), nullptr);
  EXPECT_EQ(find_account_by_id(config, "G-1"), nullptr);
  EXPECT_EQ(find_account_by_id(config, "g-2")->id, "g-2");
}

TEST(UpsertGoogleAccount, AddsANewAccountWithTheGoogleDefaults) {
  records::AppConfig config;
  config.accounts.push_back(imap_account("imap-1", "ana@gmail.com"));
  upsert_google_account(config, "new-id", "  ", "ana@gmail.com", "account:new-id:google-oauth");
  ASSERT_EQ(config.accounts.size(), 2u);
  const MailAccount& added = config.accounts[1];
  MailAccount expected;
  expected.id = "new-id";
  expected.displayName = "ana@gmail.com";
  expected.email = "ana@gmail.com";
  expected.provider = "google";
  expected.enabled = true;
  expected.imap = {"imap.gmail.com", 993, "sslTls", "ana@gmail.com"};
  expected.smtp = {"smtp.gmail.com", 465, "sslTls", "ana@gmail.com"};
  expected.auth.method = "oauth";
  expected.auth.username = "ana@gmail.com";
  expected.auth.secretRef = "account:new-id:google-oauth";
  expected.syncIntervalSeconds = 900;
  expected.folders = settings::default_account_folders();
  EXPECT_EQ(added, expected);
  EXPECT_EQ(config.accounts[0], imap_account("imap-1", "ana@gmail.com"));
}

TEST(UpsertGoogleAccount, UpdatesAnExistingAccountInPlaceKeepingItsOwnSettings) {
  records::AppConfig config;
  MailAccount existing = imap_account("g-1", "old@gmail.com");
  existing.provider = "google";
  existing.enabled = false;
  existing.displayName = "Antigo";
  existing.syncIntervalSeconds = 300;
  existing.signatureId = "sig-1";
  existing.lastSyncAt = "2026-01-02T03:04:05+00:00";
  existing.folders = {MailFolder{"custom-1", "Projetos", "custom", 4}};
  existing.auth = {"password", "old", std::nullopt, "stale-id", "stale-secret", "tenant-1"};
  existing.imap = {"imap.example.com", 143, "startTls", "old"};
  config.accounts = {existing, imap_account("after", "x@y.z")};

  upsert_google_account(config, "g-1", " Ana ", "ana@gmail.com", "account:g-1:google-oauth");
  ASSERT_EQ(config.accounts.size(), 2u);
  const MailAccount& updated = config.accounts[0];
  EXPECT_EQ(updated.displayName, "Ana");
  EXPECT_TRUE(updated.enabled);
  EXPECT_EQ(updated.syncIntervalSeconds, 300u);
  EXPECT_EQ(updated.signatureId, "sig-1");
  EXPECT_EQ(updated.lastSyncAt, "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(updated.auth,
            (records::AuthSettings{"oauth", "ana@gmail.com", "account:g-1:google-oauth",
                                   std::nullopt, std::nullopt, "tenant-1"}));
  EXPECT_EQ(updated.imap,
            (records::ServerSettings{"imap.gmail.com", 993, "sslTls", "ana@gmail.com"}));
  EXPECT_EQ(folder_ids(updated),
            (std::vector<std::string>{"custom-1", "inbox", "sent", "drafts", "archive", "important",
                                      "trash", "spam"}));
  EXPECT_EQ(config.accounts[1].id, "after");
}

} // namespace
} // namespace kalvo::google
