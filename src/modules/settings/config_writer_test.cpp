/*
 * Checks how accounts are told apart, what the file form drops or clamps, and what a save leaves
 * on disk. The save tests use the fixture's data folder, credential store and rename hook, run a
 * real save through context(), then read the folder back. Several save twice, because the rule
 * they check concerns what a second, failing or partial save does to the result of the first.
 */
#include "modules/settings/config_writer.h"

#include <gtest/gtest.h>

#include <set>

#include "common/build_settings.h"
#include "modules/settings/accounts.h"
#include "modules/settings/testing/test_support.h"

namespace kalvo::settings {
namespace {

using namespace kalvo::settings::testing;
using records::AppConfig;
using records::MailAccount;

std::string golden_default_document() {
  // The stored text carries a fixed update address, which is swapped for the build's own so that
  // the comparison holds for either. The text has to contain it: otherwise find gives npos and
  // replace throws out_of_range.
  std::string text = read_file(fs::path(KALVO_RECORDS_TESTDATA) / "default_config.pretty.json");
  const std::string golden = "https://updates.velto.com.br/update.json";
  text.replace(text.find(golden), golden.size(), common::kUpdateManifestUrl);
  return text;
}

// Both Google fields are filled whatever the provider, so a test can see which of them the file
// form removes.
MailAccount account(std::string id, std::string provider, std::string method) {
  MailAccount a;
  a.id = std::move(id);
  a.provider = std::move(provider);
  a.auth.method = std::move(method);
  a.auth.googleClientId = "client-id";
  a.auth.googleClientSecret = "client-secret";
  return a;
}

TEST(Accounts, TellGoogleOAuthAccountsExactly) {
  struct Case {
    const char* provider;
    const char* method;
    bool google;
  };
  // Provider and method are compared exactly: a capital letter or a leading space is enough to
  // make the answer false.
  const std::vector<Case> cases = {
      {"google", "oauth", true},     {"Google", "oauth", false}, {"google", "OAuth", false},
      {"google", "password", false}, {"manual", "oauth", false}, {" google", "oauth", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(records::is_google_oauth_account(account("a", c.provider, c.method)), c.google)
        << c.provider << " " << c.method;
}

TEST(Accounts, DefaultFoldersAreTheSevenSystemFolders) {
  const std::vector<records::MailFolder> expected = {
      {"inbox", "Caixa de entrada", "inbox", 0},
      {"sent", "Enviados", "sent", 0},
      {"drafts", "Rascunhos", "drafts", 0},
      {"archive", "Arquivo", "archive", 0},
      {"important", "Importantes", "important", 0},
      {"trash", "Lixeira", "trash", 0},
      {"spam", "Spam", "spam", 0},
  };
  // Vectors compare element by element, so the order of the folders is checked as well as their
  // content.
  EXPECT_EQ(default_account_folders(), expected);
}

TEST(ConfigFileForm, ClearsAccountSecretsAndClampsIntervals) {
  AppConfig config;
  config.sync.defaultIntervalSeconds = 30;
  config.accounts = {account("google-oauth", "google", "oauth"),
                     account("capital-google", "Google", "oauth"),
                     account("manual", "manual", "password")};
  // One interval below the range, one above and one inside: 0 becomes 60, 100000 becomes 86400 and
  // 600 stays.
  config.accounts[0].syncIntervalSeconds = 0;
  config.accounts[1].syncIntervalSeconds = 100000;
  config.accounts[2].syncIntervalSeconds = 600;
  const AppConfig original = config;

  const AppConfig form = config_file_form(config);
  EXPECT_EQ(config, original) << "the caller's document is left alone";

  EXPECT_EQ(form.sync.defaultIntervalSeconds, 60u);
  struct Expect {
    std::uint64_t interval;
    bool keeps_client_id;
  };
  // The second account keeps its client id because "Google" with a capital is not a Google OAuth
  // account. The client secret goes from all three.
  const std::vector<Expect> expected = {{60, false}, {86400, true}, {600, true}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(form.accounts[i].id);
    EXPECT_EQ(form.accounts[i].syncIntervalSeconds, expected[i].interval);
    EXPECT_EQ(form.accounts[i].auth.googleClientSecret, std::nullopt);
    EXPECT_EQ(form.accounts[i].auth.googleClientId.has_value(), expected[i].keeps_client_id);
  }

  // The first call covered the lower bound of the default interval with 30; this one covers the
  // upper bound.
  config.sync.defaultIntervalSeconds = 100000;
  EXPECT_EQ(config_file_form(config).sync.defaultIntervalSeconds, 86400u);
}

using SaveConfigFile = SettingsTest;

TEST_F(SaveConfigFile, WritesTheDefaultDocumentByteForByteIntoAPrivateFolder) {
  ASSERT_TRUE(save_app_config_file(context(), records::default_app_config()).ok());
  const std::string written = read_file(config_path());
  EXPECT_EQ(written, golden_default_document());
  // The file starts without a byte order mark and ends at the closing brace, with no newline after
  // it.
  EXPECT_FALSE(written.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(written.back(), '}');
  // The file's mode is that of the temporary file, which mkostemp creates as 0600 and the rename
  // carries over.
  EXPECT_EQ(mode_of(config_path()), 0600u);
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(mode_of(data_dir.parent_path()), 0700u) << "missing parents are private too";
}

TEST_F(SaveConfigFile, WritesTheFileFormAndLeavesNoTemporaryFile) {
  AppConfig config;
  config.sync.defaultIntervalSeconds = 30;
  config.accounts = {account("acc", "google", "oauth")};
  ASSERT_TRUE(save_app_config_file(context(), config).ok());
  // The expected text is built from the unclamped document, so this also shows that the save
  // itself applied the file form.
  EXPECT_EQ(read_file(config_path()), records::to_pretty_json(config_file_form(config)));
  EXPECT_EQ(config.sync.defaultIntervalSeconds, 30u);
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(data_dir))
    entries.insert(entry.path().filename().string());
  // The lock file stays after the lock is released. The temporary file is gone because the rename
  // turned it into "config.json".
  EXPECT_EQ(entries, (std::set<std::string>{".config.lock", "config.json"}));
}

TEST_F(SaveConfigFile, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
  AppConfig first;
  first.appName = "first";
  ASSERT_TRUE(save_app_config_file(context(), first).ok());
  const std::string before = read_file(config_path());

  fs::path temporary;
  // The hook runs once the temporary file is written, flushed and closed, just before the rename.
  // Its failure returns without unlinking that file, unlike the other failures after the file is
  // created, which is how it imitates a crash.
  before_rename = [&](const fs::path& path) -> Result<void> {
    temporary = path;
    return fail("crashed");
  };
  AppConfig second;
  second.appName = "second";
  second.accounts = {account("acc", "manual", "password")};
  auto saved = save_app_config_file(context(), second);
  ASSERT_FALSE(saved.ok());
  // The target is touched by the rename alone, so a save stopped before it leaves the earlier
  // bytes as they were.
  EXPECT_EQ(read_file(config_path()), before);
  ASSERT_TRUE(fs::exists(temporary)) << "a crash leaves its temporary file behind";
  // The temporary file has to share the target's folder, since a rename cannot cross file systems.
  EXPECT_EQ(temporary.parent_path(), data_dir);
  EXPECT_EQ(read_file(temporary), records::to_pretty_json(config_file_form(second)))
      << "the new text was complete before the rename";

  // The next save replaces the file as usual; the leftover does not get in its way.
  before_rename = {};
  ASSERT_TRUE(save_app_config_file(context(), second).ok());
  EXPECT_EQ(read_file(config_path()), records::to_pretty_json(config_file_form(second)));
}

TEST_F(SaveConfigFile, ReportsTheFileSystemErrorWhenTheFolderCannotBeMade) {
  // A regular file stands where the folder should be. Here mkdir fails with EEXIST, and because
  // the path is not a directory this counts as an error, not as a folder another process made
  // meanwhile.
  write_file(data_dir, "not a folder");
  auto saved = save_app_config_file(context(), AppConfig{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "File exists");
}

TEST_F(SaveConfigFile, KeepsTheDocumentsClientSecretInTheCredentialStore) {
  AppConfig config;
  config.googleOauth.clientSecret = "document-secret";
  ASSERT_TRUE(save_app_config_file(context(), config).ok());
  // The secret is cleared in the save's own copy, so the caller can go on using its document.
  EXPECT_EQ(config.googleOauth.clientSecret, "document-secret");
  EXPECT_EQ(stored_secret(kConfigOAuthClientSecretEntry), "document-secret");
  EXPECT_EQ(read_file(config_path()).find("document-secret"), std::string::npos);
  EXPECT_NE(read_file(config_path()).find("\"clientSecret\": \"\""), std::string::npos);

  // A blank secret keeps the stored one.
  config.googleOauth.clientSecret = "  ";
  ASSERT_TRUE(save_app_config_file(context(), config).ok());
  EXPECT_EQ(stored_secret(kConfigOAuthClientSecretEntry), "document-secret");
  EXPECT_NE(read_file(config_path()).find("\"clientSecret\": \"\""), std::string::npos);

  // When the store refuses it, nothing is written in its place.
  const std::string before = read_file(config_path());
  // The secret is stored before the file is written, so the refusal ends the save early and the
  // changed appName does not reach the file either.
  store.set_failure(platform::CredentialError{platform::CredentialFailure::refused, "locked"});
  config.googleOauth.clientSecret = "other-secret";
  config.appName = "changed";
  auto saved = save_app_config_file(context(), config);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Platform secure storage failure: locked");
  EXPECT_EQ(read_file(config_path()), before);
}

} // namespace
} // namespace kalvo::settings
