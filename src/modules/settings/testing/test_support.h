#pragma once

// What the settings tests share: a temporary profile with an environment of its own, an
// in-memory credential store, and storage services that keep the rule store in memory and can
// fail on demand, handed to the module in its context. The temporary data folder with its
// settings context that the tests above settings use is in temp_settings.h.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/builtin_client.h"
#include "modules/settings/app_settings.h"
#include "modules/settings/context.h"
#include "modules/settings/file_store.h"
#include "modules/settings/oauth_secret_store.h"
#include "modules/settings/storage_services.h"
#include "modules/settings/testing/temp_settings.h"
#include "platform/credential_store_memory.h"
#include "records/rule_order.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kalvo::settings::testing {

namespace fs = std::filesystem;

using test_support::inode_of;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;

// The rule store and the cache database, in memory. Rules are stored sorted by order and then
// id, as the real store returns them.
class FakeStorageServices final : public StorageServices {
public:
  struct Backup {
    std::string label;
    std::vector<records::MailRule> rules;
  };

  Result<void> open_cache_database(const std::string& db) override {
    std::lock_guard lock(mutex);
    ++opens;
    if (open_error)
      return fail(*open_error);
    if (!fs::exists(db))
      write_file(db, "");
    return {};
  }
  Result<void> copy_cache_database(const std::string& source, const std::string& target) override {
    std::lock_guard lock(mutex);
    copies.push_back({source, target});
    if (copy_error)
      return fail(*copy_error);
    fs::copy_file(source, target);
    return {};
  }
  Result<std::uint64_t> reassign_cached_messages_by_address(const std::string&,
                                                            const std::string& account_id,
                                                            const std::string& address) override {
    std::lock_guard lock(mutex);
    if (reassign_error)
      return fail(*reassign_error);
    reassigned.push_back(account_id + " " + address);
    return std::uint64_t{0};
  }
  Result<bool> is_config_rules_migrated(const std::string&) override {
    std::lock_guard lock(mutex);
    if (rule_store_error)
      return fail(*rule_store_error);
    return migrated;
  }
  Result<void> mark_config_rules_migrated(const std::string&) override {
    std::lock_guard lock(mutex);
    if (rule_store_error)
      return fail(*rule_store_error);
    migrated = true;
    return {};
  }
  Result<std::vector<records::MailRule>> load_mail_rules(const std::string&) override {
    std::lock_guard lock(mutex);
    ++rule_loads;
    if (rule_store_error)
      return fail(*rule_store_error);
    return stored;
  }
  Result<std::vector<records::MailRule>>
  replace_mail_rules(const std::string&, const std::vector<records::MailRule>& rules,
                     std::optional<std::string_view> label) override {
    std::lock_guard lock(mutex);
    if (rule_store_error)
      return fail(*rule_store_error);
    if (label)
      backups.push_back({std::string(*label), stored});
    ++replaces;
    stored = rules;
    records::sort_rules_by_order(stored);
    return stored;
  }
  std::vector<records::MailRule>
  normalize_mail_rules(std::vector<records::MailRule> rules,
                       const std::vector<records::MailAccount>&) override {
    // Stands in for the real normalisation: renumbers the order from 0.
    records::sort_rules_by_order(rules);
    for (std::size_t i = 0; i < rules.size(); ++i)
      rules[i].order = static_cast<std::int32_t>(i);
    return rules;
  }
  Result<void> validate_mail_rules(const std::vector<records::MailRule>& rules,
                                   const std::vector<records::MailAccount>&) override {
    for (const auto& rule : rules) {
      if (rule.name.empty())
        return fail("Informe o nome de todas as regras.");
    }
    return {};
  }

  std::mutex mutex;
  bool migrated = false;
  std::vector<records::MailRule> stored;
  std::vector<Backup> backups;
  int replaces = 0;
  int rule_loads = 0;
  int opens = 0;
  std::vector<std::pair<std::string, std::string>> copies;
  std::vector<std::string> reassigned;
  std::optional<std::string> open_error, copy_error, reassign_error, rule_store_error;
};

// A temporary data folder whose settings context keeps the rules in memory.
using FakeTempSettings = BasicTempSettings<FakeStorageServices>;

// Every variable the folder lookups read.
inline const std::vector<std::string> kFolderVariables = {
    "LOCALAPPDATA",  "USERPROFILE",     "PROGRAMDATA",      "HOME",
    "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR",
};

// A fresh temporary profile: in the context's environment LOCALAPPDATA, USERPROFILE and HOME
// point into it and nothing else is set; the context holds an in-memory credential store and
// fake storage services, and the build's OAuth client is "built-in-id" with "built-in-secret".
// The process environment is never read or changed.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = temp.path();
    set_env("LOCALAPPDATA", (root / "local").string());
    set_env("USERPROFILE", (root / "profile").string());
    set_env("HOME", (root / "home").string());
    data_dir = root / "local" / "Kalvo";
  }

  // The context of the next call, made from the members below as they are at that moment.
  Context context() {
    return Context{
        .credentials = store,
        .environment = env,
        .builtin_google_client = builtin_client,
        .storage = *storage,
        .before_rename = before_rename,
    };
  }

  void set_env(const std::string& name, const std::string& value) { env.set(name, value); }
  void unset_env(const std::string& name) { env.unset(name); }

  fs::path config_path() const { return data_dir / "config.json"; }
  fs::path settings_path() const { return data_dir / "settings.json"; }

  std::optional<std::string> stored_secret(std::string_view entry) {
    auto value = detail::read_oauth_secret(store, entry);
    EXPECT_TRUE(value.ok()) << value.error();
    return value ? *value : std::nullopt;
  }

  test_support::TempDir temp;
  test_support::MapEnvironment env;
  fs::path root;
  fs::path data_dir;
  platform::MemoryCredentialStore store;
  FakeStorageServices services;
  StorageServices* storage = &services;
  common::BuiltinOAuthClient builtin_client{"built-in-id", "built-in-secret"};
  detail::BeforeRenameHook before_rename;
};

} // namespace kalvo::settings::testing
