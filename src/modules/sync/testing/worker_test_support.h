/*
 * A test builds on WorkerFixture, which prepares storage when constructed. It calls save_account
 * to write the account of a test server, then sync, which runs the worker with a context made from
 * the fixture's members. What happened is read back afterwards: the messages handed to the rules
 * from the hook, the announcements from the sink, and the stored state through last_uid,
 * cached_ids and config. The two recorders guard their lists with a mutex each, so a test may look
 * while a synchronisation runs on another thread. Helpers that read storage record a gtest failure
 * and return an empty value when the read fails.
 */
#pragma once

// What the tests of the synchronisation worker share: a temporary data folder with the real
// cache database and rule store, an in-memory credential store, a clock standing still, the test
// CA as the only root, a recording event sink, a rules hook that records (and fails or waits on
// demand), and the saved configuration of one IMAP account.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/auth/vault.h"
#include "modules/db/connection.h"
#include "modules/db/folder_state.h"
#include "modules/google/testing/test_support.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/storage.h"
#include "modules/settings/storage_services.h"
#include "modules/settings/testing/temp_settings.h"
#include "modules/sync/sync_worker.h"
#include "tests/support/clock.h"
#include "tests/support/test_ca.h"

namespace kalvo::sync::testing {

using namespace std::chrono_literals;

class RecordingSink final : public notifications::EventSink {
public:
  void emit_event(std::string_view event, std::string payload_json) override {
    std::lock_guard guard(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  void show_main_window() override {}

  // Returns a copy made under the lock, so the caller can walk it while further events arrive.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }
  // The ids of the announced messages, in order.
  std::vector<std::string> announced_ids() const {
    std::vector<std::string> ids;
    // The lock is taken and released inside events(); holding mutex_ here as well would deadlock,
    // since std::mutex is not recursive.
    for (const auto& [event, payload] : events()) {
      EXPECT_EQ(event, "mail-sync-new-message");
      // The 6 is the length of the searched text "id":" with its quotes. In {"id":"acc:inbox:7"}
      // the text is found at 1, so the id starts at 7 and runs 11 characters to the next quote.
      const auto start = payload.find("\"id\":\"") + 6;
      ids.push_back(payload.substr(start, payload.find('"', start) - start));
    }
    return ids;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Stands in for the rules engine: it evaluates no rule and answers with an empty RuleApplication,
// unless on_call makes a synced message fail. Calls to apply_rules_to_message leave no trace in
// seen().
class RecordingHook final : public rules::SyncRulesHook {
public:
  // Runs on each call before it is recorded; a failure it returns is the hook's answer.
  std::function<Result<void>(std::size_t call, const records::CachedMessage&)> on_call;

  Result<rules::RuleApplication> apply_rules_to_synced_message(
      const std::string&, const records::MailAccount&, const records::CachedMessage& message,
      std::span<const records::CachedAttachment>, const std::vector<records::MailRule>&) override {
    std::size_t call = 0;
    {
      std::lock_guard guard(mutex_);
      // The number of earlier calls, 0 for the first. It is read under the same lock as the push,
      // so two calls at once cannot get the same number, and it is also the message's index in
      // seen().
      call = seen_.size();
      seen_.push_back(message.id);
    }
    // Called after the lock is released, so an on_call that waits does not block seen() on the
    // test's thread. The id is already in the list by then, so a message whose call fails is
    // counted as seen too.
    if (on_call)
      KALVO_CHECK(on_call(call, message));
    return rules::RuleApplication{};
  }
  Result<rules::RuleApplication> apply_rules_to_message(const std::string&,
                                                        const records::MailAccount&,
                                                        const records::CachedMessage&,
                                                        const std::vector<records::MailRule>&,
                                                        bool) override {
    return rules::RuleApplication{};
  }

  std::vector<std::string> seen() const {
    std::lock_guard guard(mutex_);
    return seen_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The ids "{account}:inbox:{uid}" of the UIDs first..last.
inline std::vector<std::string> inbox_ids(const std::string& account, std::uint32_t first,
                                          std::uint32_t last) {
  // With account "acc", first 5 and last 7 this gives acc:inbox:5, acc:inbox:6 and acc:inbox:7;
  // with first above last the list is empty.
  std::vector<std::string> ids;
  for (std::uint32_t uid = first; uid <= last; ++uid)
    ids.push_back(account + ":inbox:" + std::to_string(uid));
  return ids;
}

struct WorkerFixture : settings::testing::TempSettings {
  test_support::FixedClock clock{common::SystemTime{std::chrono::seconds(1'700'000'000)}};
  google::GoogleEndpoints endpoints{};
  // A synchronisation that tries to sign in through the browser gets this failure instead of
  // opening a window on the machine running the tests.
  google::BrowserOpener open_browser = [](std::string_view) -> Result<void> {
    return fail("nenhum navegador neste teste");
  };
  net::TlsTrust trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  AccountSyncLocks locks;
  RecordingHook hook;
  RecordingSink sink;

  // gtest's ASSERT macros cannot be used in a constructor, so a failed preparation is recorded
  // with ADD_FAILURE and the test body still runs, already marked as failed.
  WorkerFixture() {
    auto prepared = settings::prepare_app_storage(settings);
    if (!prepared)
      ADD_FAILURE() << prepared.error();
  }

  // Built anew on each call, so changes a test makes to endpoints or trust beforehand are taken
  // up. The hook holds a mutex and cannot be copied: the context refers to the fixture's own, and
  // must not outlive the fixture.
  WorkerContext context() {
    return WorkerContext{
        .session = {.google = {.settings = settings,
                               .clock = clock,
                               .http = net::testing::test_ca_transport(),
                               .endpoints = endpoints,
                               .open_browser = open_browser},
                    .tls_trust = trust,
                    .imap_limits = {.time = {10s, 10s}}},
        .locks = locks,
        .rules_hook = hook,
    };
  }

  // The default id is the one save_account writes, so that call comes first.
  Result<records::SyncResult> sync(const std::string& account_id = "acc") {
    return sync_account_mailbox(context(), &sink, account_id);
  }

  // An enabled IMAP account "acc" of the server at `port`, with its password in the credential
  // store and an inbox folder; a rule of the account that tests the body when asked.
  records::MailAccount save_account(int port, const std::string& user, const std::string& password,
                                    bool body_rule = false) {
    records::MailAccount account;
    account.id = "acc";
    account.displayName = "Ana";
    account.email = "ana@example.com";
    account.enabled = true;
    account.imap.host = "localhost";
    // The port must lie within 0 to 65535; the cast would turn 65536 into 0.
    account.imap.port = static_cast<std::uint16_t>(port);
    account.imap.security = "sslTls";
    account.imap.username = user;
    account.auth.method = "password";
    account.auth.secretRef = "account:acc:mail-secret";
    account.folders = {{"inbox", "Caixa de entrada", "inbox", 0},
                       {"archive", "Arquivo", "archive", 0}};
    // The password goes into the store under the account's own secretRef; the configuration saved
    // below carries that reference and not the password.
    EXPECT_TRUE(auth::write_vault_secret(credentials, *account.auth.secretRef, password));
    auto config = settings::load_app_config(settings);
    EXPECT_TRUE(config) << config.error();
    // Accounts and rules are replaced, not added to, so a second call leaves one account and at
    // most one rule. The other settings stay as loaded.
    config->accounts = {account};
    config->rules.clear();
    // RecordingHook ignores the rules it is handed, so nothing is marked as read by it; what the
    // rule changes is that the saved configuration holds a condition on the body.
    if (body_rule) {
      records::MailRule rule;
      rule.id = "rule-body";
      rule.accountId = "acc";
      rule.name = "Corpo";
      rule.enabled = true;
      rule.conditions = {{"body", "contains", "boleto"}};
      records::RuleAction mark_read;
      mark_read.id = "a1";
      mark_read.actionType = "markRead";
      rule.actions = {mark_read};
      config->rules = {rule};
    }
    auto saved = settings::save_app_config(settings, *config);
    EXPECT_TRUE(saved) << saved.error();
    return account;
  }

  records::AppConfig config() {
    auto loaded = settings::load_app_config(settings);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : records::AppConfig{};
  }

  // Two kinds of absence meet here: a failed read fails the test and gives nullopt, while a folder
  // with no recorded UID gives nullopt without a failure.
  std::optional<std::uint32_t> last_uid() const {
    auto uid = db::get_folder_last_uid(db(), "acc", "inbox");
    EXPECT_TRUE(uid) << uid.error();
    return uid ? *uid : std::nullopt;
  }

  // The cached messages' ids of a folder, by UID.
  std::vector<std::string> cached_ids(const std::string& folder = "inbox") const {
    auto connection = db::Connection::open(db());
    EXPECT_TRUE(connection) << connection.error();
    // Sorting the ids as text would put acc:inbox:10 before acc:inbox:9, so the part after the
    // prefix is compared as a number. The prefix has 10 characters, so for acc:inbox:12 the
    // substring starts at 11 and yields 12.
    auto statement =
        connection->prepare("SELECT id FROM messages WHERE account_id = 'acc' AND folder = ?1 "
                            "ORDER BY CAST(substr(id, length('acc:inbox:') + 1) AS INTEGER)",
                            folder);
    EXPECT_TRUE(statement) << statement.error();
    auto ids = db::collect_rows(*statement, [](const db::Statement& row) { return row.text(0); });
    EXPECT_TRUE(ids) << ids.error();
    return ids ? *ids : std::vector<std::string>{};
  }
};

} // namespace kalvo::sync::testing
