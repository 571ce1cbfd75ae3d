#pragma once

// What the tests of saving rules and quick rules share: a temporary data folder with the real
// "config.json" and the real rule store in "cache.sqlite", an in-memory credential store, and the
// settings context over them, whose before-rename hook a test may set to make saves fail.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/db/connection.h"
#include "modules/db/rule_store.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/storage.h"
#include "modules/settings/testing/temp_settings.h"
#include "records/config_records.h"
#include "records/rule_results.h"
#include "tests/support/files.h"

namespace kalvo::rule_actions::testing {

struct RuleConfigFixture : settings::testing::TempSettings {
  RuleConfigFixture() {
    auto prepared = settings::prepare_app_storage(settings);
    if (!prepared)
      ADD_FAILURE() << prepared.error();
  }

  // Saves a document with these accounts and rules, the rules through the rule store.
  void save_config(std::vector<records::MailAccount> accounts,
                   std::vector<records::MailRule> rules = {}) {
    auto config = settings::load_app_config(settings);
    ASSERT_TRUE(config) << config.error();
    config->accounts = std::move(accounts);
    config->rules = std::move(rules);
    auto saved = settings::save_app_config(settings, *config);
    ASSERT_TRUE(saved) << saved.error();
  }

  std::string config_bytes() const {
    return test_support::read_file(settings::resolve_config_path(environment));
  }
  // The rules of "config.json" as the file holds them, without a load that would bring them in
  // step with the store.
  std::vector<records::MailRule> file_rules() const {
    auto config = records::read_app_config(config_bytes());
    EXPECT_TRUE(config) << config.error();
    return config ? config->rules : std::vector<records::MailRule>{};
  }
  std::vector<records::MailRule> stored_rules() const {
    auto rules = db::load_mail_rules(db());
    EXPECT_TRUE(rules) << rules.error();
    return rules ? *rules : std::vector<records::MailRule>{};
  }
  std::int64_t row_count(const std::string& table) const {
    auto connection = db::Connection::open(db());
    EXPECT_TRUE(connection) << connection.error();
    auto statement = connection->prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(statement) << statement.error();
    auto row = statement->step();
    EXPECT_TRUE(row && *row);
    return statement->int64(0).value();
  }
};

inline records::MailAccount imap_account(std::string id, bool enabled = true) {
  records::MailAccount account;
  account.id = std::move(id);
  account.email = account.id + "@example.com";
  account.provider = "imap";
  account.enabled = enabled;
  account.auth.method = "password";
  return account;
}

inline records::MailAccount gmail_account(std::string id) {
  records::MailAccount account;
  account.id = std::move(id);
  account.email = account.id + "@gmail.com";
  account.provider = "google";
  account.enabled = true;
  account.auth.method = "oauth";
  return account;
}

inline records::RuleFolderOption folder(std::string account_id, std::string remote_id,
                                        std::string name, std::string provider = "imap",
                                        std::string kind = "imap") {
  return records::RuleFolderOption{.accountId = std::move(account_id),
                                   .folderId = remote_id,
                                   .remoteId = remote_id,
                                   .name = std::move(name),
                                   .path = remote_id,
                                   .provider = std::move(provider),
                                   .kind = std::move(kind)};
}

inline records::RuleAction folder_action(std::string id, std::string type, std::string remote_id) {
  records::RuleAction action;
  action.id = std::move(id);
  action.actionType = std::move(type);
  action.targetFolderId = remote_id;
  action.targetRemoteId = std::move(remote_id);
  return action;
}

inline records::MailRule rule_of(std::string id, std::string account_id,
                                 std::vector<records::RuleAction> actions, bool enabled = true) {
  records::MailRule rule;
  rule.id = id;
  rule.accountId = std::move(account_id);
  rule.name = "Regra " + id;
  rule.enabled = enabled;
  rule.conditions = {{"from", "contains", "ana@example.com"}};
  rule.actions = std::move(actions);
  return rule;
}

} // namespace kalvo::rule_actions::testing
