/*
 * Checks how "config.json" is loaded, upgraded, saved and kept in step with the rule store, on a
 * profile folder of its own and with fake services in place of the real rule store, credential
 * store and mail cache. A typical test puts a text in the file, calls a load, save or update
 * through the fixture's context, and then compares the returned document, the file and what the
 * fakes recorded. The inode number of the file tells a rewrite from a file left alone. Two tests
 * add threads and a forked process to show that updates take turns, and one looks at the lock file
 * itself. State in the fakes and on disk lasts for a whole test, so loops over cases reset what
 * the next case depends on.
 */
#include "modules/settings/config_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "common/build_settings.h"
#include "modules/settings/config_writer.h"
#include "modules/settings/legacy_migration.h"
#include "modules/settings/testing/test_support.h"
#include "tests/support/wait.h"

namespace kalvo::settings {
namespace {

using namespace kalvo::settings::testing;
using records::AppConfig;
using records::MailRule;

// Builds a rule with one condition and one action, so that only its id, order and name differ
// between tests. Fields not set here keep the record's defaults. An empty `name` gives a rule that
// the validation refuses.
MailRule rule(std::string id, std::int32_t order, std::string name = "rule") {
  MailRule r;
  r.id = std::move(id);
  r.accountId = "acc";
  r.name = std::move(name);
  r.order = order;
  r.conditions = {{"from", "contains", "x"}};
  records::RuleAction action;
  action.id = "a1";
  action.actionType = "markRead";
  r.actions = {action};
  return r;
}

records::MailAccount account(std::string id, std::string email) {
  records::MailAccount a;
  a.id = std::move(id);
  a.email = std::move(email);
  return a;
}

// A copy of the test process made by fork that runs `body` and exits with what it returns,
// without the parent's destructors or hooks. Killed and reaped if the test ends before it does.
// The test must have no other thread running when it forks.
class ForkedChild {
public:
  // Flushes stdio before the fork, because the child inherits a copy of any pending output and
  // could print it a second time. The child leaves through _exit inside the constructor, so it
  // never runs the rest of the test.
  explicit ForkedChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0)
      ::_exit(body());
  }
  // Acts only on a child that exists and has not been reaped. With a pid of -1, after a failed
  // fork, kill would signal every process it may reach; with `status_` set, the pid is already
  // free for the system to give to another process. The waitpid after SIGKILL keeps a zombie from
  // staying behind.
  ~ForkedChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Two copies would both own the same pid, and each would kill and reap it.
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once the child has ended within `timeout`; -1 when a signal ended it.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    // Polls instead of blocking, so a child stuck on the lock ends the wait at `timeout` and not
    // never. The result is then empty, which equals no exit code, and the destructor kills the
    // child.
    test_support::eventually(timeout, [&] {
      int status = 0;
      // With WNOHANG, waitpid gives 0 while the child still runs; only its own pid means that it
      // has ended and is now reaped.
      if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return false;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    });
    return status_;
  }

private:
  pid_t pid_ = -1;
  // Empty until the child has been reaped; the destructor relies on this to know whether there is
  // still something to kill.
  std::optional<int> status_;
};

class ConfigStore : public SettingsTest {
protected:
  // Writes config.json after an empty migration, so the preparation leaves it to the load.
  void write_config(std::string_view text) {
    ASSERT_TRUE(migrate_legacy_storage(context(), data_dir).ok());
    write_file(config_path(), text);
  }
  // The exact text a save is expected to leave in the file. The document goes through
  // config_file_form first, because what is written may differ from the document in memory.
  std::string file_form(const AppConfig& config) {
    return records::to_pretty_json(config_file_form(config));
  }
};

TEST_F(ConfigStore, LoadsEveryFormOfTheFileAndRewritesOnlyWhatChanged) {
  const AppConfig defaults = records::default_app_config();
  AppConfig current = defaults;
  current.appName = "Meu Mail";
  const std::string current_text = records::to_pretty_json(current);

  struct Case {
    std::string name;
    std::optional<std::string> file; // absent: no config.json yet
    // Edits a copy of the default document into what the load must return, so a case names only
    // its differences from the defaults.
    std::function<void(AppConfig&)> expect;
    // Whether the load itself must replace the file. It is false for the missing file, which the
    // preparation has already written by the time the load reads it.
    bool rewritten;
  };
  const auto as_is = [](AppConfig&) {};
  // The UTF-8 byte-order mark. Cases use two and three in a row, since dropping just the first
  // would leave text that is neither blank nor JSON.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string old_manifest = legacy_manifest_url();
  const std::vector<Case> cases = {
      {"missing: the preparation writes the default document", std::nullopt, as_is, false},
      {"empty object is the default document, left as it is", "{}", as_is, false},
      {"blank file becomes the default document", " \n\t ", as_is, true},
      {"byte-order marks and spaces become the default document", bom + bom + "  ", as_is, true},
      {"a current document is left alone", current_text,
       [](AppConfig& c) { c.appName = "Meu Mail"; }, false},
      {"three byte-order marks before a document are dropped", bom + bom + bom + current_text,
       [](AppConfig& c) { c.appName = "Meu Mail"; }, true},
      {"any other version is forced to the build's", R"({"version": "0.2.0"})", as_is, true},
      {"an older version too", R"({"version": "0.1.0"})", as_is, true},
      {"the old application name, with spaces",
       R"({"appName": " Velto Mail ", "theme": {"presetId": "velto", "customAppName": "Velto Mail"}})",
       as_is, true},
      {"other spellings of the old name are left alone",
       R"({"appName": "velto mail", "theme": {"presetId": "velto", "customAppName": "Velto  Mail"}})",
       [](AppConfig& c) {
         // The old name is matched with its letter case and inner spaces, and only the spaces
         // around it are ignored: " Velto Mail " above is upgraded, while "velto mail" and "Velto
         // Mail" with two inner spaces count as names the user chose.
         c.appName = "velto mail";
         c.theme.customAppName = "Velto  Mail";
       },
       false},
      {"the old preset colour in any letter case",
       R"({"theme": {"presetId": "velto", "primaryColor": "#1F7A8C"}})", as_is, true},
      {"the old colour of another preset is left alone",
       R"({"theme": {"presetId": "Velto", "primaryColor": "#1F7A8C"}})",
       [](AppConfig& c) {
         // Letter case is ignored for the colour but not for the preset: "#1F7A8C" is upgraded
         // under "velto" and kept under "Velto".
         c.theme.presetId = "Velto";
         c.theme.primaryColor = "#1F7A8C";
       },
       false},
      {"the old manifest address, with spaces",
       R"({"updates": {"manifestUrl": "  )" + old_manifest + R"( "}})", as_is, true},
      {"an account's client secret leaves the file and the reply",
       R"({"accounts": [{"id": "a", "auth": {"googleClientId": "c", "googleClientSecret": "s"}}]})",
       [](AppConfig& c) {
         // The expected account has the client id but no secret, so the secret must be gone from
         // the returned document as well as from the file.
         records::MailAccount a;
         a.id = "a";
         a.auth.googleClientId = "c";
         c.accounts = {a};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh profile: the "missing" case must find no file, and the others must
    // not see the document of the case before.
    fs::remove_all(data_dir);
    if (c.file)
      write_config(*c.file);
    // A rewrite shows as a new inode number even if the text came out the same, because a save
    // puts a new file in place. The 0 for a missing file is not compared with anything.
    const ino_t before = c.file ? inode_of(config_path()) : 0;

    auto loaded = load_app_config(context());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    AppConfig expected = defaults;
    c.expect(expected);
    EXPECT_EQ(*loaded, expected);
    if (c.rewritten) {
      EXPECT_EQ(read_file(config_path()), file_form(expected));
    } else if (c.file) {
      // Compared with the text as written, not with its file form: "{}" loads as the full default
      // document, yet must still be two characters on disk.
      EXPECT_EQ(read_file(config_path()), *c.file);
      EXPECT_EQ(inode_of(config_path()), before);
    } else {
      EXPECT_EQ(read_file(config_path()), file_form(defaults));
    }

    // What one load rewrote, the next leaves alone.
    const ino_t settled = inode_of(config_path());
    // An upgrade must settle in one load. If its result still looked outdated, every start of the
    // application would write the file again.
    auto again = load_app_config(context());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, expected);
    EXPECT_EQ(inode_of(config_path()), settled);
  }
}

TEST_F(ConfigStore, AnUnreadableFileFailsEveryLoadAndStaysAsItIs) {
  const std::string path = config_path().string();
  struct Case {
    std::string name;
    std::string file;
    std::string error;
  };
  // The column in the first message is the length of the cut-off text: `{"appName": ` has 12
  // characters, and the parser meets the end where the value should begin.
  const std::vector<Case> cases = {
      {"not JSON", "{\"appName\": ",
       "Arquivo " + path +
           " inválido. Corrija ou remova o arquivo para que o aplicativo possa recriá-lo: EOF "
           "while parsing a value at line 1 column 12"},
      {"not UTF-8", "{\"appName\": \"\xC3\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.file);
    // The second round shows that a failed load leaves nothing behind that lets the next one
    // succeed, such as a default document in place of the user's damaged file.
    for (int i = 0; i < 2; ++i) {
      auto loaded = load_app_config(context());
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), c.error);
    }
    EXPECT_EQ(read_file(config_path()), c.file);
  }
}

TEST_F(ConfigStore, TheFirstLoadMovesTheDocumentsRulesIntoTheStore) {
  AppConfig config;
  // Both rules have order 7 and "b" comes first in the list. The expected result puts "a" first,
  // so position in the document does not settle a tie.
  config.rules = {rule("b", 7), rule("a", 7)};
  write_config(records::to_pretty_json(config));

  auto loaded = load_app_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The fake normalisation renumbers the orders from 0.
  const std::vector<MailRule> normalized = {rule("a", 0), rule("b", 1)};
  EXPECT_EQ(loaded->rules, normalized);
  EXPECT_TRUE(services.migrated);
  ASSERT_EQ(services.backups.size(), 1u);
  EXPECT_EQ(services.backups[0].label, "config-json-migration");
  // The backup is empty although the document had two rules, so it is not a copy of the document's
  // list.
  EXPECT_TRUE(services.backups[0].rules.empty());
  EXPECT_EQ(services.stored, normalized);
  AppConfig expected;
  expected.rules = normalized;
  EXPECT_EQ(read_file(config_path()), file_form(expected));
}

TEST_F(ConfigStore, OnceMovedTheStoredRulesAreTheMasterCopy) {
  struct Case {
    std::string name;
    std::vector<MailRule> stored;
    std::vector<MailRule> in_document;
    std::vector<MailRule> expected;
    std::vector<std::string> backup_labels;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"stored rules replace the document's", {rule("a", 0)}, {}, {rule("a", 0)}, {}, true},
      {"stored rules that normalise differently are stored again",
       {rule("a", 4), rule("b", 9)},
       {rule("a", 0), rule("b", 1)},
       {rule("a", 0), rule("b", 1)},
       {"remote-destination-v2"},
       false},
      {"nothing to do", {rule("a", 0)}, {rule("a", 0)}, {rule("a", 0)}, {}, false},
      {"an empty store empties the document", {}, {rule("a", 0)}, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir);
    // This flag makes the stored rules win. Without it the load would treat the document's rules
    // as not yet moved, and the last case, an empty store, would take rule "a" from the document
    // instead of emptying it.
    services.migrated = true;
    services.stored = c.stored;
    // The labels are checked case by case, so backups of the case before must not be counted
    // again.
    services.backups.clear();
    AppConfig document;
    document.rules = c.in_document;
    write_config(records::to_pretty_json(document));
    const ino_t before = inode_of(config_path());

    auto loaded = load_app_config(context());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->rules, c.expected);
    EXPECT_EQ(services.stored, c.expected);
    std::vector<std::string> labels;
    for (const auto& backup : services.backups)
      labels.push_back(backup.label);
    EXPECT_EQ(labels, c.backup_labels);
    if (c.rewritten) {
      AppConfig expected;
      expected.rules = c.expected;
      EXPECT_EQ(read_file(config_path()), file_form(expected));
    } else {
      EXPECT_EQ(inode_of(config_path()), before);
    }
  }
}

TEST_F(ConfigStore, ABlankFileStillTakesTheStoredRules) {
  services.migrated = true;
  services.stored = {rule("a", 0)};
  // The default document that replaces a blank file has no rules of its own. If the load returned
  // it like that, the next save would store an empty list over the rules in the store.
  write_config("");
  auto loaded = load_app_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->rules, services.stored);
  AppConfig expected;
  expected.rules = services.stored;
  EXPECT_EQ(read_file(config_path()), file_form(expected));

  // So a save of the loaded document keeps them.
  ASSERT_TRUE(save_app_config(context(), *loaded).ok());
  EXPECT_EQ(services.stored, (std::vector<MailRule>{rule("a", 0)}));
}

TEST_F(ConfigStore, ARuleStoreFailureFailsTheLoadAndLeavesTheFile) {
  // The old version alone would make the load rewrite the file, so an unchanged text proves that
  // the failure stops the load before anything is written.
  const std::string text = R"({"version": "0.0.1"})";
  write_config(text);
  services.rule_store_error = "database is locked";
  auto loaded = load_app_config(context());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "database is locked");
  EXPECT_EQ(read_file(config_path()), text);
}

TEST_F(ConfigStore, TheDocumentsClientSecretLeavesTheFileForTheStore) {
  write_config(R"({"googleOauth": {"clientId": "id", "clientSecret": "doc-secret"}})");
  auto loaded = load_app_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->googleOauth.clientId, "id");
  EXPECT_EQ(loaded->googleOauth.clientSecret, "");
  EXPECT_EQ(stored_secret(kConfigOAuthClientSecretEntry), "doc-secret");
  EXPECT_EQ(read_file(config_path()).find("doc-secret"), std::string::npos);

  const std::string text = R"({"googleOauth": {"clientSecret": "other"}})";
  write_file(config_path(), text);
  // At this point "other" exists only in the file. When the credential store refuses it, the load
  // has to fail and leave the text alone, since clearing the field would lose the user's only
  // copy.
  store.set_failure(platform::CredentialError{platform::CredentialFailure::refused, "locked"});
  auto refused = load_app_config(context());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Não foi possível mover o Client Secret OAuth de " +
                                 config_path().string() +
                                 " para o cofre de credenciais: Platform secure storage failure: "
                                 "locked");
  EXPECT_EQ(read_file(config_path()), text);
}

TEST_F(ConfigStore, SaveAppConfigStoresTheRulesAndRepliesWithThem) {
  AppConfig config;
  config.sync.defaultIntervalSeconds = 30;
  config.googleOauth.clientSecret = "from-the-page";
  config.accounts = {account("acc", "acc@example.com")};
  config.accounts[0].auth.googleClientSecret = "account-secret";
  // As in the first move to the store, equal orders come back as 0 and 1 with "a" first; here the
  // reply must already show them, so the page does not go on with its own numbering.
  config.rules = {rule("b", 3), rule("a", 3)};
  auto saved = save_app_config(context(), config);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->rules, (std::vector<MailRule>{rule("a", 0), rule("b", 1)}));
  EXPECT_EQ(saved->sync.defaultIntervalSeconds, 30u) << "the reply keeps what was sent";
  EXPECT_EQ(saved->googleOauth.clientSecret, "") << "the secret never goes back to the page";
  // The account's secret becomes absent, while that of googleOauth becomes an empty text; the two
  // fields are cleared in different ways.
  EXPECT_EQ(saved->accounts[0].auth.googleClientSecret, std::nullopt);
  EXPECT_TRUE(services.migrated);
  // A save replaces the stored rules without a backup, unlike the first load that moves rules out
  // of the document.
  EXPECT_TRUE(services.backups.empty());
  EXPECT_EQ(stored_secret(kConfigOAuthClientSecretEntry), "from-the-page");

  auto loaded = load_app_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The 30 sent above comes back as 60 once it has gone through the file, while the reply to the
  // save still showed 30.
  EXPECT_EQ(loaded->sync.defaultIntervalSeconds, 60u);
  EXPECT_EQ(loaded->rules, saved->rules);
}

TEST_F(ConfigStore, SaveAppConfigWithInvalidRulesStoresAndWritesNothing) {
  // Creates the file and lets the preparation finish, so that the text and the count of
  // replacements taken next are a steady baseline.
  ASSERT_TRUE(load_app_config(context()).ok());
  const std::string before = read_file(config_path());
  const int replaces = services.replaces;
  AppConfig config;
  // A valid change next to the invalid rule: the save must refuse the document as a whole, not
  // just its rules.
  config.appName = "changed";
  config.rules = {rule("a", 0, "")};
  auto saved = save_app_config(context(), config);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Informe o nome de todas as regras.");
  EXPECT_EQ(services.replaces, replaces);
  EXPECT_EQ(read_file(config_path()), before);
}

TEST_F(ConfigStore, SaveAppConfigRefusesANewFolderNamedLikeASystemMailbox) {
  // Only the second folder varies. The first is a system folder under its own display name and
  // must not be refused in any case.
  const auto with_folder = [](std::string id, std::string name) {
    AppConfig config;
    config.accounts = {account("acc", "acc@example.com")};
    config.accounts[0].folders = {{"inbox", "Caixa de entrada", "inbox", 0},
                                  {std::move(id), std::move(name), "custom", 0}};
    return config;
  };
  // Written before such names were refused: it stays, and saves again.
  ASSERT_TRUE(save_app_config_file(context(), with_folder("custom:acc:inbox:1", "INBOX")).ok());
  struct Case {
    std::string name;
    std::string folder_id;
    std::string folder_name;
    std::string error; // empty: saved
  };
  // A reserved name is accepted only for a folder that the file already holds with the same id and
  // name: "INBOX" passes under the id ending in 1 and fails under the one ending in 2. Spaces
  // around the name and its letter case do not hide it, and the message quotes it trimmed, as "
  // Trash " shows. The order matters: the last case saves a document without the stored folder, so
  // a case that needs that folder must come before it.
  const std::vector<Case> cases = {
      {"INBOX", "custom:acc:inbox:2", "INBOX",
       "O nome INBOX é de uma pasta do sistema no servidor. Escolha outro nome para a pasta."},
      {"inbox in lower case", "custom:acc:inbox:2", "inbox",
       "O nome inbox é de uma pasta do sistema no servidor. Escolha outro nome para a pasta."},
      {"Trash", "custom:acc:trash:2", " Trash ",
       "O nome Trash é de uma pasta do sistema no servidor. Escolha outro nome para a pasta."},
      {"junk in other letter case", "custom:acc:junk:2", "JUNK",
       "O nome JUNK é de uma pasta do sistema no servidor. Escolha outro nome para a pasta."},
      {"the stored folder renamed is a new name", "custom:acc:inbox:1", "Sent",
       "O nome Sent é de uma pasta do sistema no servidor. Escolha outro nome para a pasta."},
      {"the stored folder itself", "custom:acc:inbox:1", "INBOX", ""},
      {"a name that only starts like one", "custom:acc:inbox-velho:2", "INBOX velho", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each case, because the accepted ones do change the file.
    const std::string before = read_file(config_path());
    auto saved = save_app_config(context(), with_folder(c.folder_id, c.folder_name));
    if (c.error.empty()) {
      EXPECT_TRUE(saved.ok()) << saved.error();
      continue;
    }
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(saved.error_kind(), ErrorKind::invalid_input);
    EXPECT_EQ(read_file(config_path()), before);
  }
}

TEST_F(ConfigStore, ConcurrentUpdatesLoseNoAccount) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  // The threads only count failures, and the test checks the total after the joins. The counter is
  // atomic because they share it.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs; by reference,
    // ids could repeat or skip.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto updated = update_app_config(context(), [&](AppConfig& config) -> Result<void> {
          config.accounts.push_back(account(fmt::format("acc-{}-{}", t, i), "x@example.com"));
          return {};
        });
        if (!updated)
          ++failures;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto loaded = load_app_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // 8 threads with 5 updates each must leave 40 accounts. If two updates loaded the same document,
  // the later save would drop the account of the earlier one and the count would fall short.
  EXPECT_EQ(loaded->accounts.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Two processes on one profile, as when the application is started twice: the lock holds
// across them, so neither loses an update to a save of the other's older copy.
TEST_F(ConfigStore, UpdatesFromTwoProcessesLoseNoAccount) {
  constexpr int kEach = 50;
  // Prepares the storage before the fork, so both processes start from the same existing file and
  // compete only over updates.
  ASSERT_TRUE(load_app_config(context()).ok());
  // Returns a count instead of asserting, because a failed expectation inside the child would not
  // reach the parent's test result; the child's exit code carries it instead.
  const auto add_accounts = [&](const std::string& prefix) {
    int failures = 0;
    for (int i = 0; i < kEach; ++i) {
      auto updated = update_app_config(context(), [&](AppConfig& config) -> Result<void> {
        config.accounts.push_back(account(fmt::format("{}-{}", prefix, i), "x@example.com"));
        return {};
      });
      if (!updated)
        ++failures;
    }
    return failures;
  };

  // The child starts its 50 updates while the parent makes its own 50 below. Waiting for the child
  // first would leave the two with nothing to compete for.
  ForkedChild child([&] { return add_accounts("child") == 0 ? 0 : 1; });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(add_accounts("parent"), 0);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(60)), 0);

  auto loaded = load_app_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Comparing the ids, not just their number, shows on a failure which process lost which update.
  std::set<std::string> ids;
  for (const auto& a : loaded->accounts)
    ids.insert(a.id);
  std::set<std::string> expected;
  for (int i = 0; i < kEach; ++i) {
    expected.insert(fmt::format("parent-{}", i));
    expected.insert(fmt::format("child-{}", i));
  }
  EXPECT_EQ(ids, expected);
}

TEST_F(ConfigStore, OnlyTheOutermostHoldTakesAndReleasesTheDataFolderLock) {
  const fs::path lock_file = data_dir / ".config.lock";
  // Another open file description of the lock file stands for another process.
  const auto held_elsewhere = [&] {
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return false;
    // LOCK_NB makes the probe return at once instead of waiting for the holder. If the probe does
    // get the lock, closing the descriptor gives it back, so asking does not change the answer of
    // the next call.
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
  };
  {
    detail::ConfigFilesLock outer(context().environment);
    // Checked before any load has run, so the hold by itself must leave the file and the folder
    // open to their owner alone.
    EXPECT_EQ(mode_of(lock_file), 0600u);
    EXPECT_EQ(mode_of(data_dir), 0700u);
    EXPECT_TRUE(held_elsewhere());
    {
      // Taken by the same thread while the outer hold is alive, so it must not wait for the file
      // lock: the outer hold could not end, and the test would hang.
      detail::ConfigFilesLock inner(context().environment);
      EXPECT_TRUE(held_elsewhere());
    }
    EXPECT_TRUE(held_elsewhere()) << "the end of an inner hold must not let it go";
  }
  EXPECT_FALSE(held_elsewhere());

  // Without a data folder to lock in, the hold is the process's alone and the work that follows
  // reports why.
  fs::remove_all(root / "local");
  // A plain file now stands where a folder is needed, so the folder cannot be created.
  write_file(root / "local" / "Kalvo", "in the way");
  {
    // Taking the hold reports no error of its own; the load inside it fails with the system's
    // message, which is what the user gets to see.
    detail::ConfigFilesLock lock(context().environment);
    auto loaded = load_app_config(context());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "File exists");
  }
}

TEST_F(ConfigStore, AFailedChangeSavesNothing) {
  ASSERT_TRUE(load_app_config(context()).ok());
  const ino_t before = inode_of(config_path());
  auto updated = update_app_config(context(), [](AppConfig& config) -> Result<void> {
    // The document is edited before the error is returned, so the test would notice a save of a
    // half-made change.
    config.appName = "half done";
    return fail("A conta não foi encontrada.");
  });
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error(), "A conta não foi encontrada.");
  EXPECT_EQ(inode_of(config_path()), before);

  auto done = update_app_config(context(), [](AppConfig& config) -> Result<void> {
    config.appName = "done";
    // Both kinds of secret are set inside the change, so the returned document must have been
    // cleared after the change ran, not just when it was loaded.
    config.googleOauth.clientSecret = "typed";
    config.accounts = {account("acc", "acc@example.com")};
    config.accounts[0].auth.googleClientSecret = "account-secret";
    return {};
  });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->appName, "done");
  EXPECT_EQ(done->googleOauth.clientSecret, "");
  ASSERT_EQ(done->accounts.size(), 1u);
  EXPECT_EQ(done->accounts[0].auth.googleClientSecret, std::nullopt);
}

TEST_F(ConfigStore, InitializeAppGivesThePathsAndHandsMailToTheAccounts) {
  // The first start on an empty profile: the default document has no accounts, so there is no one
  // to hand mail to.
  auto empty = initialize_app(context());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->dataDir, data_dir.string());
  EXPECT_EQ(empty->configPath, config_path().string());
  EXPECT_EQ(empty->databasePath, (data_dir / "cache.sqlite").string());
  EXPECT_EQ(empty->config, records::default_app_config());
  EXPECT_TRUE(services.reassigned.empty());
  // Compares the exact JSON text, which also fixes the names and the order of its keys.
  EXPECT_EQ(records::write_initialize_app_result(*empty),
            fmt::format(R"({{"dataDir":"{}","configPath":"{}","databasePath":"{}","config":{}}})",
                        data_dir.string(), config_path().string(),
                        (data_dir / "cache.sqlite").string(),
                        records::to_compact_json(records::default_app_config())));

  AppConfig config;
  config.accounts = {account("one", "one@example.com"), account("two", "two@example.com")};
  ASSERT_TRUE(save_app_config_file(context(), config).ok());
  auto result = initialize_app(context());
  ASSERT_TRUE(result.ok()) << result.error();
  // One entry for each account, its id and then its address, in the order of the document.
  EXPECT_EQ(services.reassigned,
            (std::vector<std::string>{"one one@example.com", "two two@example.com"}));

  // The configuration still loads here; a failure to hand over the mail is enough to fail the
  // whole command.
  services.reassign_error = "disk I/O error";
  auto failed = initialize_app(context());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk I/O error");
}

// Each case changes one thing in a copy of the base rule, so a field left out of the comparison
// fails under its own name. Absent and empty texts differ, and neither letter case nor a trailing
// space is forgiven.
TEST(CompareMailRules, EveryFieldCounts) {
  const MailRule base = rule("a", 0);
  struct Case {
    std::string name;
    std::function<void(MailRule&)> change;
  };
  const std::vector<Case> cases = {
      {"absent against empty lastError", [](MailRule& r) { r.lastError = ""; }},
      {"lastRunAt", [](MailRule& r) { r.lastRunAt = "2024-01-01T00:00:00+00:00"; }},
      {"processedCount", [](MailRule& r) { r.processedCount = 1; }},
      {"revision", [](MailRule& r) { r.revision = 2; }},
      {"name letter case", [](MailRule& r) { r.name = "Rule"; }},
      {"trailing space", [](MailRule& r) { r.accountId += " "; }},
      {"matchMode", [](MailRule& r) { r.matchMode = "any"; }},
      {"condition operator", [](MailRule& r) { r.conditions[0].operator_ = "equals"; }},
      {"an extra exception",
       [](MailRule& r) {
         r.exceptions.push_back({"to", "contains", "y"});
       }},
      {"action target absent against empty", [](MailRule& r) { r.actions[0].category = ""; }},
      {"action order", [](MailRule& r) { r.actions[0].order = 1; }},
      {"stopProcessing", [](MailRule& r) { r.stopProcessing = true; }},
  };
  // The unchanged pair has to be equal, or the cases below would pass for a comparison that always
  // says no.
  EXPECT_TRUE(compare_mail_rules({base}, {base}, 1));
  for (const auto& c : cases) {
    MailRule changed = base;
    c.change(changed);
    EXPECT_FALSE(compare_mail_rules({base}, {changed}, 1)) << c.name;
  }
  // Only the first n entries are compared.
  EXPECT_TRUE(compare_mail_rules({base, rule("x", 1)}, {base, rule("y", 1)}, 1));
}

} // namespace
} // namespace kalvo::settings
