// The manual rule runs through the command layer: the preview, the run on the blocking pool with
// its progress events sent to the window, and a cancellation from the window while it runs.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "modules/db/cache_database.h"
#include "modules/db/message_store.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "records/rule_results.h"

namespace kalvo::lib {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The window: records the events; after the n-th one it cancels the run through the layer, as
// the page's "Cancelar" would while the run goes on.
class Window final : public AppHandle {
public:
  void emit_event(std::string_view event, std::string payload_json) override {
    // Taken under the lock together with the append, so each event gets its own count and the
    // comparison below is true for one event at most.
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + payload_json);
      seen = events_.size();
    }
    // The lock is already released here, so nothing reached by the nested dispatch can block on
    // events(), which takes the same mutex. With cancel_after left at 0 no event matches, since
    // the count starts at 1.
    if (layer != nullptr && seen == cancel_after) {
      EXPECT_TRUE(layer->dispatch("cancel_rule_run", R"({"runId":"run-1"})", nullptr,
                                  [](CommandReply reply) {
                                    EXPECT_TRUE(reply.ok);
                                    EXPECT_EQ(reply.body, "null");
                                  }));
    }
  }
  void show_main_window() override {}

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Not owned. Left null, the window only records; a test that sets it must keep the layer alive
  // as long as events can arrive.
  CommandLayer* layer = nullptr;
  std::size_t cancel_after = 0;

private:
  // Events arrive on a pool thread while the test reads them from its own; mutable so that the
  // const events() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Builds the text Window stores for one progress event: the event name, a space and the payload.
// The fixed 3 is the number of messages the fixture stores.
std::string progress(std::uint64_t processed, std::uint64_t matched) {
  return "rule-run-progress " +
         records::write_rule_run_progress({"run-1", processed, 3, matched, 0});
}

// Stores three inbox messages and one rule that marks subjects containing "fatura" as read.
// Messages 1 and 3 match and message 2 does not, which is where the expected counts in the tests
// come from.
class RuleRunCommands : public ::testing::Test {
protected:
  RuleRunCommands() {
    std::filesystem::create_directories(settings::resolve_app_data_dir(fakes.environment));
    const std::string db = settings::resolve_cache_database_path(fakes.environment).string();
    EXPECT_TRUE(db::open_cache_database(db));
    std::vector<db::CachedMessageWithAttachments> batch;
    for (int n = 1; n <= 3; ++n) {
      records::CachedMessage message;
      message.id = fmt::format("acc:inbox:{}", n);
      message.accountId = "acc";
      message.folder = "inbox";
      message.subject = n == 2 ? "Outro" : "Fatura";
      message.body = "Corpo";
      // Message 1 is the newest at 10:08, then 10:07 and 10:06. The one that does not match lies
      // in the middle, so the matched counts run 1, 1, 2 from either end.
      message.receivedAt = fmt::format("2026-03-15T10:0{}:00+00:00", 9 - n);
      batch.push_back({message, {}});
    }
    EXPECT_TRUE(db::store_synced_messages(db, batch));

    // Starts from the loaded configuration and replaces only the accounts and rules, so the other
    // settings keep the values the store gives them.
    auto config = settings::load_app_config(fakes.services.settings);
    EXPECT_TRUE(config) << config.error();
    records::MailAccount account;
    account.id = "acc";
    account.email = "acc@example.com";
    account.provider = "manual";
    account.auth.method = "password";
    records::MailRule rule;
    rule.id = "r";
    rule.accountId = "acc";
    rule.name = "Faturas";
    // The value is lower case while the subjects read "Fatura": the two matches the tests expect
    // depend on the comparison ignoring case.
    rule.conditions = {{"subject", "contains", "fatura"}};
    records::RuleAction read;
    read.id = "a";
    read.actionType = "markAsRead";
    rule.actions = {read};
    config->accounts = {account};
    config->rules = {rule};
    auto saved = settings::save_app_config(fakes.services.settings, *config);
    EXPECT_TRUE(saved) << saved.error();
  }

  // Dispatches on this thread and waits for the one reply, noting the thread that gave it and
  // how many events the window had seen by then.
  struct Answer {
    CommandReply reply;
    std::thread::id thread;
    std::size_t events_before = 0;
    int replies = 0;
  };
  Answer serve(std::string_view name, const std::string& args,
               const std::shared_ptr<Window>& window) {
    // Guards the answer, which the callback below fills in by reference, possibly from a pool
    // thread.
    std::mutex mutex;
    std::condition_variable arrived;
    Answer answer;
    EXPECT_TRUE(layer.dispatch(name, args, window, [&](CommandReply reply) {
      std::lock_guard lock(mutex);
      answer.reply = std::move(reply);
      answer.thread = std::this_thread::get_id();
      // Takes the window's mutex while holding this one. That cannot deadlock, because Window
      // never takes this mutex.
      answer.events_before = window ? window->events().size() : 0;
      ++answer.replies;
      // Notified with the lock still held, so the waiting thread cannot go on, and end the life of
      // these locals, before the call is done.
      arrived.notify_all();
    }));
    std::unique_lock lock(mutex);
    // The predicate also covers a reply given before the wait begins, as when a command answers
    // during dispatch.
    EXPECT_TRUE(arrived.wait_for(lock, 20s, [&] { return answer.replies > 0; })) << name;
    // Released while the layer goes idle, so that a second reply could enter the callback and be
    // counted instead of blocking; the check for exactly one reply relies on this.
    lock.unlock();
    EXPECT_TRUE(layer.wait_idle(20s));
    lock.lock();
    EXPECT_EQ(answer.replies, 1) << name;
    return answer;
  }

  // "config.json" as it is now, written as a reply carries it.
  std::string saved_config() {
    // Loaded and written again with the records writer, because the file's own layout need not
    // match the compact text inside a reply.
    auto config = settings::load_app_config(fakes.services.settings);
    EXPECT_TRUE(config) << config.error();
    std::string json;
    if (config)
      records::write_app_config(json, *config);
    return json;
  }

  // The layer is built from these services, so they are declared first and destroyed last.
  testing::FakeServices fakes;
  CommandLayer layer{fakes.services};
};

// The limit of 50 is well above the three stored messages, so it never cuts a run short.
constexpr std::string_view kRun =
    R"({"request":{"runId":"run-1","accountId":"acc","scope":"inbox","limit":50,"confirmed":true}})";

TEST_F(RuleRunCommands, RunRulesNowRepliesOnceOnThePoolAfterItsProgressEventsInOrder) {
  auto window = std::make_shared<Window>();
  const Answer answer = serve("run_rules_now", std::string(kRun), window);
  ASSERT_TRUE(answer.reply.ok) << answer.reply.body;
  // All three messages are processed, two match, and the rule's single action makes that two
  // actions.
  EXPECT_EQ(answer.reply.body,
            R"({"runId":"run-1","candidateCount":3,"processedCount":3,"matchedCount":2,)"
            R"("actionCount":2,"errorCount":0,"cancelled":false,"errors":[],"config":)" +
                saved_config() + "}");
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  // Counted inside the reply callback, so 3 shows that every progress event had reached the window
  // before the reply.
  EXPECT_EQ(answer.events_before, 3u);
  EXPECT_THAT(window->events(), ElementsAre(progress(1, 1), progress(2, 1), progress(3, 2)));
  EXPECT_THAT(fakes.mail_backend.operations(), ElementsAre("set_imap_flag", "set_imap_flag"));
}

TEST_F(RuleRunCommands, ACancelFromTheWindowStopsTheRunBeforeItsNextMessage) {
  auto window = std::make_shared<Window>();
  window->layer = &layer;
  // The cancel is sent from inside the first progress event, before emit_event returns to the run.
  // Message 1 is therefore done, with its one action, and message 2 is never started.
  window->cancel_after = 1;
  const Answer answer = serve("run_rules_now", std::string(kRun), window);
  ASSERT_TRUE(answer.reply.ok) << answer.reply.body;
  EXPECT_EQ(answer.reply.body,
            R"({"runId":"run-1","candidateCount":3,"processedCount":1,"matchedCount":1,)"
            R"("actionCount":1,"errorCount":0,"cancelled":true,"errors":[],"config":)" +
                saved_config() + "}");
  EXPECT_THAT(window->events(), ElementsAre(progress(1, 1)));
  // The mark is gone once the run has ended, so it cannot stop a later run that uses the same id.
  EXPECT_FALSE(fakes.cancelled_rule_runs.contains("run-1"));
}

TEST_F(RuleRunCommands, PreviewAndCancelAnswerTheirRecordsAndTheirBadInput) {
  // A limit of 5000 is answered with capped set to true, even though only three messages are there
  // to count.
  const Answer preview = serve(
      "preview_rule_run", R"({"request":{"accountId":"acc","scope":"inbox","limit":5000}})", {});
  ASSERT_TRUE(preview.reply.ok) << preview.reply.body;
  EXPECT_THAT(preview.reply.body,
              ::testing::MatchesRegex(R"(\{"runId":"[0-9a-f-]{36}","candidateCount":3,)"
                                      R"("matchingCount":2,"destructiveCount":0,"capped":true\})"));
  // Previewing reads the cache alone: the mail backend sees no call.
  EXPECT_TRUE(fakes.mail_backend.calls().empty());

  struct Case {
    const char* name;
    const char* command;
    const char* args;
    bool ok;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"preview without limit", "preview_rule_run",
       R"({"request":{"accountId":"acc","scope":"inbox"}})", false,
       "invalid args `request` for command `preview_rule_run`: missing field `limit`"},
      {"empty scope", "preview_rule_run", R"({"request":{"accountId":"acc","scope":"","limit":5}})",
       false, "Escopo inválido para executar as regras."},
      {"cancel of spaces", "cancel_rule_run", R"({"runId":"   "})", true, "null"},
      {"cancel of an id with spaces", "cancel_rule_run", R"({"runId":" run-1 "})", true, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = serve(c.command, c.args, {});
    EXPECT_EQ(answer.reply.ok, c.ok);
    EXPECT_EQ(answer.reply.body, c.body);
  }
  // Both cancels answered null, but the blank id left no mark, while the other was stored exactly
  // as given, spaces included.
  EXPECT_FALSE(fakes.cancelled_rule_runs.contains("   "));
  EXPECT_TRUE(fakes.cancelled_rule_runs.contains(" run-1 "));
  EXPECT_FALSE(fakes.cancelled_rule_runs.contains("run-1"));

  // The run of the id without the spaces is not stopped by it.
  const Answer run = serve("run_rules_now", std::string(kRun), std::make_shared<Window>());
  ASSERT_TRUE(run.reply.ok) << run.reply.body;
  EXPECT_NE(run.reply.body.find(R"("processedCount":3)"), std::string::npos) << run.reply.body;
}

} // namespace
} // namespace kalvo::lib
