/*
 * Builds the inputs of a manual rule run and captures what the run reports. A test derived from
 * RuleRunTest first saves accounts and rules, then stores messages, and passes context() and
 * run_request() to the code under test. The builders meet on the account id "acc", their default
 * for messages, rules and requests, so the saved account normally needs that id too. Payloads
 * gathered by ProgressSink can be compared with the strings progress_json() makes.
 */
#pragma once

// What the tests of the manual runs share: a temporary data folder with the real "config.json",
// cache database and rule store, a clock standing still, the recording mail backend, the
// cancelled-run set, and an event sink that records the progress events and can cancel its run
// after the n-th one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/db/message_store.h"
#include "modules/rule_actions/cancelled_rule_runs.h"
#include "modules/rule_actions/rule_runs.h"
#include "modules/rule_actions/testing/recording_mail_backend.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/storage.h"
#include "modules/settings/testing/temp_settings.h"
#include "records/rule_results.h"
#include "tests/support/clock.h"

namespace kalvo::rule_actions::testing {

// 2026-03-15T12:00:00+00:00.
inline constexpr std::chrono::seconds kNow{1'773'576'000};

// Records every "rule-run-progress" payload; after the n-th event it asks for the run's
// cancellation, as the window would between two messages.
class ProgressSink final : public notifications::EventSink {
public:
  ProgressSink() = default;
  // `runs` is kept as a pointer, so it must outlive the sink, and `run_id` must equal the runId of
  // the request to be cancelled.
  ProgressSink(CancelledRuleRuns& runs, std::size_t cancel_after, std::string run_id)
      : runs_(&runs), cancel_after_(cancel_after), run_id_(std::move(run_id)) {}

  void emit_event(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(event, kRuleRunProgressEvent);
    payloads_.push_back(std::move(payload_json));
    // The count includes the payload just added and is tested for equality, so the request is made
    // once: with cancel_after_ 2, the second event triggers it and the third, at size 3, does not.
    // A value of 0 never matches.
    if (runs_ != nullptr && payloads_.size() == cancel_after_)
      cancel_rule_run(*runs_, run_id_);
  }
  void show_main_window() override {}

  // Returns a copy made under the lock, so the caller's list stays unchanged if more events
  // arrive.
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> payloads_;
  // Null after default construction, which makes the sink record without cancelling.
  CancelledRuleRuns* runs_ = nullptr;
  std::size_t cancel_after_ = 0;
  std::string run_id_;
};

inline std::string progress_json(const std::string& run_id, std::uint64_t processed,
                                 std::uint64_t total, std::uint64_t matched, std::uint64_t errors) {
  // The values are matched to the record by position, and four of them share a type, so swapped
  // counts would still compile.
  return records::write_rule_run_progress({run_id, processed, total, matched, errors});
}

inline records::MailAccount imap_account(std::string id, bool enabled = true) {
  records::MailAccount account;
  // The id is moved first; the lines below must read account.id, because the parameter no longer
  // holds the text.
  account.id = std::move(id);
  account.displayName = "Conta " + account.id;
  account.email = account.id + "@example.com";
  account.provider = "manual";
  account.enabled = enabled;
  account.auth.method = "password";
  return account;
}

inline records::CachedMessage cached_message(std::string id, std::string folder,
                                             std::string received_at, bool is_read = false,
                                             std::string account = "acc") {
  records::CachedMessage message;
  message.id = std::move(id);
  message.accountId = std::move(account);
  message.folder = std::move(folder);
  message.fromAddr = "Ana <ana@example.com>";
  message.toAddr = "acc@example.com";
  // The id makes each subject distinct, but rules test by containment: a rule looking for "m1"
  // matches "Assunto m1" and also "Assunto m10".
  message.subject = "Assunto " + message.id;
  message.bodyPreview = "Prévia";
  message.body = "Corpo de " + message.id;
  message.rawHeaders = "Message-ID: <" + message.id + "@example.com>\r\n";
  message.receivedAt = std::move(received_at);
  message.isRead = is_read;
  return message;
}

inline records::RuleAction rule_action(std::string type, std::optional<std::string> target = {}) {
  records::RuleAction action;
  // Must precede the move of `type`. Two actions of one type get the same id, such as "forward-1".
  action.id = type + "-1";
  action.actionType = std::move(type);
  if (target) {
    action.targetFolderId = target;
    action.targetRemoteId = std::move(target);
  }
  if (action.actionType == "forward")
    action.forwardTo = "chefe@example.com";
  if (action.actionType == "applyCategory")
    action.category = "Contas";
  return action;
}

// A rule whose one condition is the subject containing `subject`.
inline records::MailRule subject_rule(std::string id, std::int32_t order, std::string subject,
                                      std::vector<records::RuleAction> actions,
                                      std::string account = "acc") {
  records::MailRule rule;
  rule.id = id;
  rule.accountId = std::move(account);
  rule.name = "Regra " + id;
  rule.order = order;
  // With a single condition, match modes "any" and "all" give the same result. A blank subject
  // makes a rule that matches nothing, since the matcher rejects an empty value.
  rule.conditions = {{"subject", "contains", std::move(subject)}};
  rule.actions = std::move(actions);
  return rule;
}

class RuleRunTest : public ::testing::Test, protected settings::testing::TempSettings {
protected:
  void SetUp() override {
    auto prepared = settings::prepare_app_storage(settings);
    // A fatal failure in SetUp makes GoogleTest skip the test body.
    ASSERT_TRUE(prepared) << prepared.error();
  }

  // Saves the accounts and rules as the workbench would: normalised, validated and stored.
  void save_config(std::vector<records::MailAccount> accounts,
                   std::vector<records::MailRule> rules) {
    // Loading first keeps the other settings; both lists are replaced whole, so a second call must
    // pass everything again.
    auto config = settings::load_app_config(settings);
    ASSERT_TRUE(config) << config.error();
    config->accounts = std::move(accounts);
    config->rules = std::move(rules);
    auto saved = settings::save_app_config(settings, *config);
    ASSERT_TRUE(saved) << saved.error();
  }

  // Stores the messages through the message store in one batch.
  void store(const std::vector<records::CachedMessage>& messages) {
    std::vector<db::CachedMessageWithAttachments> batch;
    for (const records::CachedMessage& message : messages)
      batch.push_back({message, {}});
    auto stored = db::store_synced_messages(db_path(), batch);
    ASSERT_TRUE(stored) << stored.error();
  }

  std::string db_path() const { return db(); }

  RuleRunContext context() {
    return {.settings = settings,
            .clock = clock,
            .backend = backend,
            .cancelled_runs = cancelled,
            .application_locks = application_locks};
  }

  records::RuleRunRequest run_request(std::string run_id, std::string scope = "inbox") {
    return {.runId = std::move(run_id),
            .accountId = "acc",
            .scope = std::move(scope),
            .folderId = std::nullopt,
            .days = std::nullopt,
            .limit = 1000,
            .confirmed = true};
  }

  test_support::FixedClock clock{common::SystemTime{kNow}};
  RecordingMailBackend backend;
  // Give this same set to a ProgressSink that is to cancel a run. A sink local to the test body is
  // destroyed before it.
  CancelledRuleRuns cancelled;
  RuleApplicationLocks application_locks;
};

} // namespace kalvo::rule_actions::testing
