/*
 * Runs the account commands against an in-memory credential store that logs writes and deletes,
 * and checks the returned document, the log and the calls recorded by the fixture's services. The
 * two larger tests are tables: each case seeds a document, clears the log, runs one command and
 * compares. The fixture is new for each test but shared by the cases of a table, so vault entries
 * carry over from one case to the next. That is why every case seeds its own document and clears
 * the log just before the command.
 */
#include "modules/settings/accounts.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/auth/vault.h"
#include "modules/settings/config_store.h"
#include "modules/settings/testing/test_support.h"

namespace kalvo::settings {
namespace {

using records::AppConfig;
using records::MailAccount;
using records::MailAccountInput;

// The in-memory store, with a log of every write and delete in order and a failure on demand.
class RecordingStore final : public platform::CredentialStore {
public:
  // Reads are not logged, so a check can read an entry back without disturbing the expected log.
  std::variant<std::string, platform::CredentialError> read(std::string_view service,
                                                            std::string_view key) override {
    return store.read(service, key);
  }
  std::optional<platform::CredentialError> write(std::string_view service, std::string_view key,
                                                 std::string_view secret) override {
    // Logged before the failure test, so a refused write appears in the log as well.
    log.push_back("write " + std::string(key));
    if (fail_writes)
      return platform::CredentialError{platform::CredentialFailure::refused, "cofre recusou"};
    return store.write(service, key, secret);
  }
  std::optional<platform::CredentialError> remove(std::string_view service,
                                                  std::string_view key) override {
    // Logged whether or not the entry exists; fail_writes has no effect on deletes.
    log.push_back("delete " + std::string(key));
    return store.remove(service, key);
  }

  platform::MemoryCredentialStore store;
  std::vector<std::string> log;
  bool fail_writes = false;
};

class AccountsTest : public testing::SettingsTest {
protected:
  // The fixture's own context with only the credential store swapped for the logging vault.
  // Commands, seeding and reloading must all go through this one to see the same store.
  Context accounts_context() {
    Context context = this->context();
    return Context{
        .credentials = vault,
        .environment = context.environment,
        .builtin_google_client = context.builtin_google_client,
        .storage = context.storage,
        .before_rename = context.before_rename,
    };
  }

  // Carries the values the editor does not send (two folders, one of them custom, and a
  // lastSyncAt), so a test can tell whether an update kept them. The name "Antigo" differs from
  // the input's "Ana", which makes an update visible.
  MailAccount stored_account(std::string id, std::string email) {
    MailAccount account;
    account.id = std::move(id);
    account.email = std::move(email);
    account.displayName = "Antigo";
    // Uses account.id because the id parameter has already been moved from.
    account.auth.secretRef = "account:" + account.id + ":mail-secret";
    account.folders = {{"inbox", "Entrada", "inbox", 3}, {"x", "Clientes", "custom", 1}};
    account.lastSyncAt = "2026-01-01T00:00:00Z";
    return account;
  }

  // Returns void because ASSERT_TRUE can only be used in a function that does.
  void seed(const AppConfig& config) {
    auto saved = save_app_config(accounts_context(), config);
    ASSERT_TRUE(saved) << saved.error();
  }

  // Has no id and no secret, so by default the account is found by address and the vault is not
  // written. The secretRef names another account, so copying it by mistake would break the
  // reference checks. The interval of 300 lies within the limits and passes unchanged.
  static MailAccountInput input(std::string email) {
    MailAccountInput input;
    input.displayName = "Ana";
    input.email = std::move(email);
    input.imap = {"imap.example.com", 993, "sslTls", ""};
    input.smtp = {"smtp.example.com", 587, "startTls", ""};
    input.auth.username = "ana";
    input.auth.secretRef = "account:outra:mail-secret"; // never used
    input.syncIntervalSeconds = 300;
    return input;
  }

  RecordingStore vault;
};

TEST_F(AccountsTest, UpsertChoosesTheAccountAndKeepsWhatTheEditorDoesNotSend) {
  struct Case {
    std::string name;
    std::function<void(MailAccountInput&)> edit;
    std::function<void(const AppConfig&, const std::vector<std::string>& log)> check;
  };
  const std::vector<Case> cases = {
      {"an address in another case and with blanks updates that account",
       [](MailAccountInput& in) { in.email = "  ANA@Example.com "; },
       [](const AppConfig& config, const std::vector<std::string>& log) {
         // Still two accounts: the address matched acc-1 and nothing was appended.
         ASSERT_EQ(config.accounts.size(), 2u);
         const MailAccount& account = config.accounts[0];
         EXPECT_EQ(account.id, "acc-1");
         EXPECT_EQ(account.displayName, "Ana");
         // Trimming and case folding serve the comparison only; the address is saved as typed.
         EXPECT_EQ(account.email, "  ANA@Example.com ");
         EXPECT_EQ(account.folders.size(), 2u);
         EXPECT_EQ(account.lastSyncAt, "2026-01-01T00:00:00Z");
         EXPECT_EQ(account.auth.secretRef, "account:acc-1:mail-secret");
         EXPECT_TRUE(log.empty());
       }},
      {"a secret moves the reference to the account's own entry",
       [](MailAccountInput& in) {
         in.id = "acc-2";
         in.email = "bia@example.com";
         in.secret = "  nova senha ";
       },
       [this](const AppConfig& config, const std::vector<std::string>& log) {
         // The seeded reference was "vault:bia". Writing a secret replaces it with the key built
         // from the account's id.
         EXPECT_EQ(config.accounts[1].auth.secretRef, "account:acc-2:mail-secret");
         // The exact match also shows that the old entry "vault:bia" is not deleted.
         EXPECT_EQ(log, std::vector<std::string>{"write account:acc-2:mail-secret"});
         auto stored = auth::read_vault_secret(vault, "account:acc-2:mail-secret");
         // Only the outer blanks go; the one between the words stays. On a read failure the error
         // text is compared instead, so it shows up in the test output.
         EXPECT_EQ(stored ? *stored : stored.error(), "nova senha");
       }},
      {"a blank secret writes nothing and keeps the reference",
       [](MailAccountInput& in) {
         in.id = "acc-2";
         in.secret = " \t ";
       },
       [](const AppConfig& config, const std::vector<std::string>& log) {
         EXPECT_EQ(config.accounts[1].auth.secretRef, "vault:bia");
         EXPECT_TRUE(log.empty());
       }},
      {"an empty folder list takes the defaults, a blank username the address",
       [](MailAccountInput& in) {
         in.id = "acc-2";
         in.email = "bia@example.com";
         in.auth.username = "  ";
       },
       [](const AppConfig& config, const std::vector<std::string>&) {
         // Works because the loop below clears the folders of acc-2 before seeding.
         EXPECT_EQ(config.accounts[1].folders, default_account_folders());
         EXPECT_EQ(config.accounts[1].auth.username, "bia@example.com");
       }},
      {"the interval is clamped below", [](MailAccountInput& in) { in.syncIntervalSeconds = 0; },
       [](const AppConfig& config, const std::vector<std::string>&) {
         EXPECT_EQ(config.accounts[0].syncIntervalSeconds, 60u);
       }},
      {"and above", [](MailAccountInput& in) { in.syncIntervalSeconds = 100000; },
       [](const AppConfig& config, const std::vector<std::string>&) {
         EXPECT_EQ(config.accounts[0].syncIntervalSeconds, 86400u);
       }},
      {"a new address makes a new account at the end",
       [](MailAccountInput& in) {
         in.email = "caio@example.com";
         in.secret = "s";
       },
       [](const AppConfig& config, const std::vector<std::string>& log) {
         ASSERT_EQ(config.accounts.size(), 3u);
         const MailAccount& account = config.accounts[2];
         // The text form of a UUID: 32 hex digits and 4 hyphens.
         EXPECT_EQ(account.id.size(), 36u);
         // The reference contains the generated id, so the id has to be chosen before the secret
         // is written.
         EXPECT_EQ(account.auth.secretRef, "account:" + account.id + ":mail-secret");
         EXPECT_EQ(account.folders, default_account_folders());
         EXPECT_EQ(account.lastSyncAt, std::nullopt);
         EXPECT_EQ(log, std::vector<std::string>{"write " + *account.auth.secretRef});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    MailAccount bia = stored_account("acc-2", "bia@example.com");
    // Makes acc-2 the odd one out, with no folders and a reference that does not follow the usual
    // key pattern, for the cases that depend on either.
    bia.folders.clear();
    bia.auth.secretRef = "vault:bia";
    config.accounts = {stored_account("acc-1", "ana@example.com"), bia};
    seed(config);
    vault.log.clear();

    MailAccountInput in = input("ana@example.com");
    c.edit(in);
    auto saved = upsert_mail_account(accounts_context(), in);
    ASSERT_TRUE(saved) << saved.error();
    c.check(*saved, vault.log);
    // Reads the document back to show that the returned accounts are the ones actually saved.
    auto reloaded = load_app_config(accounts_context());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->accounts, saved->accounts);
  }
}

// Three calls on the same account: one that succeeds, one whose hand-over fails and one whose
// vault write is refused. The later checks rely on the "Ana" saved by the first call.
TEST_F(AccountsTest, UpsertHandsCachedMailToTheAddressAndStopsAtTheFirstFailure) {
  AppConfig config;
  config.accounts = {stored_account("acc-1", "ana@example.com")};
  seed(config);

  auto saved = upsert_mail_account(accounts_context(), input("ana@example.com"));
  ASSERT_TRUE(saved) << saved.error();
  // One hand-over, recorded as the account id followed by its address.
  EXPECT_EQ(services.reassigned, std::vector<std::string>{"acc-1 ana@example.com"});

  // A failed hand-over saves nothing, but the secret written before stays written.
  services.reassign_error = "database is locked";
  MailAccountInput renamed = input("ana@example.com");
  renamed.displayName = "Outro nome";
  renamed.secret = "segredo";
  auto failed = upsert_mail_account(accounts_context(), renamed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "database is locked");
  // "Outro nome" was already placed in the callback's document, but the error kept that document
  // from being saved.
  EXPECT_EQ(load_app_config(accounts_context())->accounts[0].displayName, "Ana");
  EXPECT_TRUE(auth::read_vault_secret(vault, "account:acc-1:mail-secret"));

  // A refused secret stops before the document is touched.
  services.reassign_error.reset();
  // The hand-over error is cleared first, so the refused write is what makes this call fail.
  vault.fail_writes = true;
  auto refused = upsert_mail_account(accounts_context(), renamed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(load_app_config(accounts_context())->accounts[0].displayName, "Ana");
}

TEST_F(AccountsTest, RemoveDeletesTheEntriesInOrderThenTheAccountsRulesAndSignatures) {
  // secret_ref is the reference given to acc-1, and deletes the exact log expected, order
  // included.
  struct Case {
    std::string name;
    std::optional<std::string> secret_ref;
    std::vector<std::string> deletes;
  };
  // Apart from the application's entry, this test writes nothing to the vault. The logged deletes
  // therefore name absent entries, and the command must still succeed; the case that asks for the
  // Google entry twice depends on the same rule.
  const std::vector<Case> cases = {
      {"a password entry",
       "vault:ana",
       {"delete vault:ana", "delete account:acc-1:google-oauth",
        "delete account:acc-1:mail-secret"}},
      {"the Google entry asked twice",
       "account:acc-1:google-oauth",
       {"delete account:acc-1:google-oauth", "delete account:acc-1:google-oauth",
        "delete account:acc-1:mail-secret"}},
      {"no reference",
       std::nullopt,
       {"delete account:acc-1:google-oauth", "delete account:acc-1:mail-secret"}},
      {"an application entry is never deleted",
       "oauth-client:google",
       {"delete account:acc-1:google-oauth", "delete account:acc-1:mail-secret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each round so that the last check of the loop can show it survived the
    // removal.
    ASSERT_TRUE(auth::write_vault_secret(vault, "oauth-client:google", "segredo do app"));
    AppConfig config;
    MailAccount ana = stored_account("acc-1", "ana@example.com");
    ana.auth.secretRef = c.secret_ref;
    config.accounts = {ana, stored_account("acc-2", "bia@example.com")};
    // Gives both accounts a signature and a rule, so the checks catch an erasure that takes too
    // much as well as one that takes too little.
    for (const char* owner : {"acc-1", "acc-2"}) {
      records::SignatureConfig signature;
      signature.id = std::string("sig-") + owner;
      signature.accountId = owner;
      config.signatures.push_back(signature);
      records::MailRule rule;
      rule.id = std::string("rule-") + owner;
      rule.accountId = owner;
      rule.name = "Regra";
      config.rules.push_back(rule);
    }
    seed(config);
    // Drops the log line left by writing the application's entry above.
    vault.log.clear();

    auto saved = remove_mail_account(accounts_context(), "acc-1");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(vault.log, c.deletes);
    ASSERT_EQ(saved->accounts.size(), 1u);
    EXPECT_EQ(saved->accounts[0].id, "acc-2");
    ASSERT_EQ(saved->signatures.size(), 1u);
    EXPECT_EQ(saved->signatures[0].id, "sig-acc-2");
    ASSERT_EQ(saved->rules.size(), 1u);
    EXPECT_EQ(saved->rules[0].id, "rule-acc-2");
    // The rules handed on to storage no longer include the removed account's either.
    ASSERT_EQ(services.stored.size(), 1u);
    EXPECT_EQ(services.stored[0].id, "rule-acc-2");
    EXPECT_TRUE(auth::read_vault_secret(vault, "oauth-client:google"));
  }
}

TEST_F(AccountsTest, RemoveOfAnUnknownIdStillSaves) {
  AppConfig config;
  config.accounts = {stored_account("acc-1", "ana@example.com")};
  seed(config);
  vault.log.clear();
  // The leading blank is enough to make the id unknown, since ids are compared without trimming.
  auto saved = remove_mail_account(accounts_context(), " acc-1");
  ASSERT_TRUE(saved) << saved.error();
  // With no account found, not even the entries whose keys could be built from the id are asked
  // for.
  EXPECT_TRUE(vault.log.empty());
  EXPECT_EQ(saved->accounts.size(), 1u);
}

} // namespace
} // namespace kalvo::settings
