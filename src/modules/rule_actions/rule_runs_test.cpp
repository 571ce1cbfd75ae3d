// Manual rule runs over a real data folder: the counts, the progress events, the cancelled-run
// set and its cancellations between messages, made deterministic by an event sink that cancels
// after the n-th event.

#include "modules/rule_actions/rule_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_history.h"
#include "modules/db/rule_store.h"
#include "modules/rule_actions/forwarding_mail_backend.h"
#include "modules/rule_actions/testing/rule_run_test_support.h"
#include "tests/support/wait.h"

namespace kalvo::rule_actions {
namespace {

using testing::cached_message;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::imap_account;
using testing::progress_json;
using testing::ProgressSink;
using testing::rule_action;
using testing::subject_rule;

// Each test seeds the cache and the configuration, makes a run, then checks its result, the sink's
// payloads, the backend's recorded calls and the stored rows. Tests that call run_rules_now pass
// through the confirmation check and the clearing of an earlier cancellation. Tests that call
// `execute` skip both, so a cancellation set beforehand is still in force when the loop starts.
class RuleRuns : public testing::RuleRunTest {
protected:
  // `count` inbox messages "m1", "m2", ... from the newest, each passed to `edit` before it is
  // stored, and the given rules of "acc".
  void arrange(std::vector<records::MailRule> rules, int count = 5,
               const std::function<void(records::CachedMessage&)>& edit = {}) {
    std::vector<records::CachedMessage> messages;
    for (int n = 1; n <= count; ++n) {
      // The minute falls as n grows, so the run takes m1 first: m1 is at 10:58, m2 at 10:57 and
      // m26 at 10:33. `count` has to stay at 59 or less, since the next minute would be negative
      // and the date malformed.
      messages.push_back(cached_message(fmt::format("m{}", n), "inbox",
                                        fmt::format("2026-03-15T10:{:02}:00+00:00", 59 - n)));
      // An empty std::function tests false, and calling it would throw, so the default argument
      // means the messages are stored unedited.
      if (edit)
        edit(messages.back());
    }
    store(messages);
    save_config({imap_account("acc")}, std::move(rules));
  }

  Result<records::RuleRunResult> execute(const records::RuleRunRequest& request,
                                         notifications::EventSink* events = nullptr) {
    // A null `events` is replaced by the fixture's sink here, so a run without any sink can't be
    // made through this helper.
    return execute_rule_run(context(), events ? events : &sink, request);
  }

  // With both filters empty the rows of all accounts and rules count together, up to the limit of
  // 500. A failed query fails the test and counts as 0.
  std::size_t history_rows() {
    auto rows = db::query_rule_history(db_path(), std::nullopt, std::nullopt, 500);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? rows->size() : 0;
  }

  ProgressSink sink;
};

TEST_F(RuleRuns, AnUnconfirmedRunIsRefusedAndTouchesNothing) {
  arrange({subject_rule("a", 0, "Assunto", {rule_action("markAsRead")})});
  // The id is cancelled first to show that the refusal comes before run_rules_now clears the id:
  // the cancellation must still be there afterwards.
  cancel_rule_run(cancelled, "run-1");
  auto request = run_request("run-1");
  request.confirmed = false;
  auto refused = run_rules_now(context(), &sink, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Confirme a execução das regras antes de continuar.");
  EXPECT_TRUE(is_rule_run_cancelled(cancelled, "run-1"));
  EXPECT_TRUE(backend.calls().empty());
  EXPECT_TRUE(sink.payloads().empty());
}

TEST_F(RuleRuns, AppliesTheRulesForcedToEveryCandidateAndReportsEachMessage) {
  // Two rules on m1 count it once; m2 has one; the rest match nothing and are still processed.
  arrange({subject_rule("a", 0, "m1", {rule_action("markAsRead"), rule_action("markImportant")}),
           subject_rule("b", 1, "m1", {rule_action("applyCategory")}),
           subject_rule("c", 2, "m2", {rule_action("markAsRead")})});
  // m1 gets three actions, two from rule a and one from rule b, and m2 gets one from rule c. That
  // makes 4 actions over 2 matched messages, while all 5 are processed.
  auto done = run_rules_now(context(), &sink, run_request("run-1"));
  ASSERT_TRUE(done) << done.error();
  // The saved document it answers is the next test's.
  EXPECT_TRUE(done->config);
  // Dropping the document lets the whole result be compared in one equality, with `config` empty
  // on both sides.
  done->config.reset();
  EXPECT_EQ(*done, (records::RuleRunResult{.runId = "run-1",
                                           .candidateCount = 5,
                                           .processedCount = 5,
                                           .matchedCount = 2,
                                           .actionCount = 4,
                                           .errorCount = 0,
                                           .cancelled = false,
                                           .errors = {},
                                           .config = std::nullopt}));
  // After the id come the processed, candidate, matched and error counts. Matched reaches 2 at the
  // second message and stays there, though m3 to m5 still get an event each.
  EXPECT_THAT(sink.payloads(),
              ElementsAre(progress_json("run-1", 1, 5, 1, 0), progress_json("run-1", 2, 5, 2, 0),
                          progress_json("run-1", 3, 5, 2, 0), progress_json("run-1", 4, 5, 2, 0),
                          progress_json("run-1", 5, 5, 2, 0)));
  auto m1 = db::get_cached_message(db_path(), "acc", "m1");
  ASSERT_TRUE(m1 && *m1);
  EXPECT_TRUE((*m1)->isRead && (*m1)->isImportant);
  EXPECT_EQ((*m1)->category, "Contas");

  // Forced: the same id again applies the rules again, but no action runs twice.
  backend.clear();
  auto again = run_rules_now(context(), &sink, run_request("run-1"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->cancelled);
  EXPECT_EQ(again->processedCount, 5u);
  // Matches are counted apart from actions carried out: the rules still match m1 and m2, but their
  // actions were done by the first run, so the action count is 0.
  EXPECT_EQ(again->matchedCount, 2u);
  EXPECT_EQ(again->actionCount, 0u);
  EXPECT_TRUE(backend.calls().empty());
  EXPECT_FALSE(is_rule_run_cancelled(cancelled, "run-1"));
}

TEST_F(RuleRuns, TheRunSavesAndAnswersTheRulesStatisticsAndTheAccountsUnreadCounts) {
  // Three unread in the inbox and one in the archive; the rule reads m1 and m2, and the rule
  // on "zzz" matches nothing. The document still holds the counts of before.
  records::MailAccount account = imap_account("acc");
  // These counts are those of before the run. The inbox has to go from 3 to 1 in the answer, which
  // tells a fresh count from the stored one being handed back.
  account.folders = {{"inbox", "Caixa de entrada", "inbox", 3},
                     {"archive", "Arquivo", "archive", 1}};
  store({cached_message("m1", "inbox", "2026-03-15T10:03:00+00:00"),
         cached_message("m2", "inbox", "2026-03-15T10:02:00+00:00"),
         cached_message("m3", "inbox", "2026-03-15T10:01:00+00:00"),
         cached_message("m4", "archive", "2026-03-15T10:00:00+00:00")});
  auto reads = subject_rule("a", 0, "m", {rule_action("markAsRead")});
  // The helper's single condition is replaced by two, and "any" lets either suffice. Requiring
  // both would match nothing, since no subject here holds both m1 and m2.
  reads.conditions = {{"subject", "contains", "m1"}, {"subject", "contains", "m2"}};
  reads.matchMode = "any";
  save_config({account}, {reads, subject_rule("b", 1, "zzz", {rule_action("delete")})});

  auto done = run_rules_now(context(), &sink, run_request("run-1"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->actionCount, 2u);
  ASSERT_TRUE(done->config);
  const records::AppConfig& answered = *done->config;
  ASSERT_EQ(answered.accounts.size(), 1u);
  // Reading m1 and m2 leaves only m3 unread in the inbox; m4 keeps the archive at 1.
  EXPECT_EQ(answered.accounts[0].folders,
            (std::vector<records::MailFolder>{{"inbox", "Caixa de entrada", "inbox", 1},
                                              {"archive", "Arquivo", "archive", 1}}));
  ASSERT_EQ(answered.rules.size(), 2u);
  EXPECT_EQ(answered.rules[0].processedCount, 2u);
  EXPECT_TRUE(answered.rules[0].lastRunAt);
  // A rule that matched no message keeps a zero count and no run time, although the run did
  // evaluate it.
  EXPECT_EQ(answered.rules[1].processedCount, 0u);
  EXPECT_FALSE(answered.rules[1].lastRunAt);
  // The file holds what the reply says.
  std::ifstream file(settings::resolve_config_path(settings.environment));
  // The stream iterators take the file's bytes as they are, whitespace included, so the parser
  // gets exactly what was saved.
  auto stored = records::read_app_config(
      std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->accounts, answered.accounts);
  EXPECT_EQ(stored->rules, answered.rules);
}

TEST_F(RuleRuns, NoCandidatesGiveZerosAndNoEventAndClearTheId) {
  save_config({imap_account("acc")}, {subject_rule("a", 0, "x", {rule_action("delete")})});
  // No message is stored, so the loop has no turn in which to test the cancellation: the result is
  // not marked cancelled, yet the id is cleared at the end.
  cancel_rule_run(cancelled, "run-1");
  auto done = execute(run_request("run-1"));
  ASSERT_TRUE(done) << done.error();
  records::RuleRunResult zeros;
  zeros.runId = "run-1";
  EXPECT_EQ(*done, zeros);
  EXPECT_TRUE(sink.payloads().empty());
  EXPECT_FALSE(is_rule_run_cancelled(cancelled, "run-1"));
}

TEST_F(RuleRuns, ACancellationDuringLoadingStopsBeforeTheFirstMessage) {
  arrange({subject_rule("a", 0, "Assunto", {rule_action("markAsRead")})});
  cancel_rule_run(cancelled, "run-1");
  // This has to go through `execute`: run_rules_now would forget the cancellation before the run
  // began.
  auto done = execute(run_request("run-1"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->cancelled);
  // The candidates are loaded before the first cancellation test, so their number is reported even
  // though none was processed.
  EXPECT_EQ(done->candidateCount, 5u);
  EXPECT_EQ(done->processedCount, 0u);
  EXPECT_TRUE(sink.payloads().empty());
  EXPECT_TRUE(backend.calls().empty());
  EXPECT_FALSE(is_rule_run_cancelled(cancelled, "run-1"));
}

TEST_F(RuleRuns, ACancellationAfterTheThirdEventStopsBeforeTheFourthMessage) {
  arrange({subject_rule("a", 0, "Assunto", {rule_action("markAsRead")})});
  // The sink cancels from inside the third event, which is emitted once m3 is applied and counted.
  // The next cancellation test is the one before m4, so exactly three messages are done, without
  // any timing between threads.
  ProgressSink cancelling(cancelled, 3, "run-1");
  auto done = execute(run_request("run-1"), &cancelling);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->cancelled);
  EXPECT_EQ(done->candidateCount, 5u);
  EXPECT_EQ(done->processedCount, 3u);
  EXPECT_EQ(done->matchedCount, 3u);
  ASSERT_EQ(cancelling.payloads().size(), 3u);
  EXPECT_EQ(cancelling.payloads().back(), progress_json("run-1", 3, 5, 3, 0));
  // One rule with one action leaves one history row per message, so three rows show that m4 was
  // not applied.
  EXPECT_EQ(history_rows(), 3u);
  EXPECT_FALSE(is_rule_run_cancelled(cancelled, "run-1"));
}

TEST_F(RuleRuns, ACancelledIdStopsOnlyTheRunWithExactlyThatId) {
  arrange({subject_rule("a", 0, "Assunto", {rule_action("markAsRead")})}, 2);
  // Empty and blank ids are not kept as cancellations, so they can't stop a run.
  cancel_rule_run(cancelled, "");
  cancel_rule_run(cancelled, " \t ");
  EXPECT_FALSE(is_rule_run_cancelled(cancelled, ""));
  EXPECT_FALSE(is_rule_run_cancelled(cancelled, " \t "));

  cancel_rule_run(cancelled, " run-1 ");
  // Ids that differ only in case or in surrounding spaces are other ids. Each of these runs clears
  // its own id at its end, and that must not remove " run-1 " either.
  for (const std::string id : {"run-1", "RUN-1 ", " run-1"}) {
    auto done = execute(run_request(id));
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(done->cancelled) << id;
  }
  EXPECT_TRUE(is_rule_run_cancelled(cancelled, " run-1 "));
  auto stopped = execute(run_request(" run-1 "));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(stopped->cancelled);
  EXPECT_EQ(stopped->runId, " run-1 ");

  // A cancellation of an id no run uses is forgotten when a run with that id is prepared.
  cancel_rule_run(cancelled, "run-2");
  // Going through run_rules_now matters here: it clears the id before the loop, where `execute`
  // would have stopped at once.
  auto later = run_rules_now(context(), &sink, run_request("run-2"));
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->cancelled);
  EXPECT_EQ(later->processedCount, 2u);
}

TEST_F(RuleRuns, FailingMessagesAreCountedWithTheFirstTwentyTextsAndTheRunGoesOn) {
  arrange({subject_rule("a", 0, "Assunto", {rule_action("markAsRead")})}, 26);
  std::vector<std::string> expected;
  for (int n = 1; n <= 25; ++n) {
    // The scripted failures queue up and are used one per call, in order: message n fails with
    // text n up to 25, and the 26th finds none left and succeeds.
    backend.fail_next("set_imap_flag", fail(fmt::format("falha {}", n)));
    if (n <= 20)
      expected.push_back(fmt::format("Regra \"Regra a\": falha {}", n));
  }
  auto done = execute(run_request("run-1"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->processedCount, 26u);
  EXPECT_EQ(done->errorCount, 25u);
  // A message whose action failed counts as an error and not as a match, although its rule did
  // match it. Only the 26th message is counted.
  EXPECT_EQ(done->matchedCount, 1u);
  EXPECT_THAT(done->errors, ElementsAreArray(expected));
  ASSERT_EQ(sink.payloads().size(), 26u);
  // Index 24 is the 25th event, the last one before a success: 25 errors and no match yet.
  EXPECT_EQ(sink.payloads()[24], progress_json("run-1", 25, 26, 0, 25));
  EXPECT_EQ(sink.payloads()[25], progress_json("run-1", 26, 26, 1, 25));
}

TEST_F(RuleRuns, AFailedFetchOfFullContentEndsTheRunAndKeepsWhatWasDone) {
  records::MailRule body = subject_rule("b", 0, "x", {rule_action("markAsRead")});
  // A condition on the body makes the run need the content. m1 and m3 have a cached one, so only
  // m2, with its blank body, leads to a fetch.
  body.conditions = {{"body", "contains", "Corpo"}};
  arrange({body}, 3, [](records::CachedMessage& message) {
    if (message.id == "m2")
      message.body = "  ";
  });
  backend.fail_next("ensure_full_message_content", fail("A conexão IMAP caiu."));

  auto failed = execute(run_request("run-1"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "A conexão IMAP caiu.");
  // The failed fetch ends the run before m2 is counted, so m2 has no event and m3 is never
  // reached. What m1 went through stays: its event, its flag and its history row.
  EXPECT_THAT(sink.payloads(), ElementsAre(progress_json("run-1", 1, 3, 1, 0)));
  EXPECT_THAT(backend.operations(), ElementsAre("set_imap_flag", "ensure_full_message_content"));
  auto m1 = db::get_cached_message(db_path(), "acc", "m1");
  ASSERT_TRUE(m1 && *m1);
  EXPECT_TRUE((*m1)->isRead);
  EXPECT_EQ(history_rows(), 1u);
}

// The content fetch as the real one goes, held between the server's answer and the cache's write:
// the message comes back whole, waits at the gate, and is written back in the folder it was
// handed.
class GatedFetchBackend final : public ForwardingMailBackend {
public:
  GatedFetchBackend(MailBackend& inner, std::string db) : ForwardingMailBackend(inner), db_(db) {}

  Result<records::CachedMessage>
  fetch_whole_message(const records::MailAccount& account,
                      const records::CachedMessage& message) override {
    // The inner backend answers before the gate, so `full` carries the folder the message had when
    // the fetch was asked for, whatever happens to the row during the wait.
    KALVO_TRY(records::CachedMessage full,
              ForwardingMailBackend::fetch_whole_message(account, message));
    at_gate.open();
    // The wait has a limit, so a test that stops early ends with an error instead of hanging on
    // this thread.
    if (!gate.wait(test_support::kWaitLimit))
      return fail("the gate never opened");
    // This writes the fetched message with its old folder. Were the move made during the wait,
    // this line would put the row back in the inbox; the message's lock, held around the fetch, is
    // what keeps the move after it.
    KALVO_CHECK(db::upsert_cached_message(db_, full));
    return full;
  }

  // The two gates work in opposite directions: the backend opens `at_gate` to say the fetch is
  // under way, and the test opens `gate` to let the write happen.
  test_support::Gate at_gate;
  test_support::Gate gate;

private:
  const std::string db_;
};

// A person moves the message while a body rule's fetch of it is on its way: the row keeps its
// new folder, whether a run or a preview fetched it.
TEST_F(RuleRuns, AMoveMadeWhileABodyRuleFetchesTheMessageIsNotWrittenOver) {
  struct Case {
    const char* name;
    std::function<Result<void>(const RuleRunContext&)> call;
    // False for the preview, which fetches and stores the body but runs no action.
    bool marked_read;
  };
  records::MailRule body = subject_rule("b", 0, "x", {rule_action("markAsRead")});
  body.conditions = {{"body", "contains", "boleto"}};
  save_config({imap_account("acc")}, {body});
  // Each case's message is the inbox's only one when it runs: the one before it has been moved.
  const std::vector<Case> cases = {
      {"run",
       [this](const RuleRunContext& gated) -> Result<void> {
         KALVO_TRY(const auto done, execute_rule_run(gated, &sink, run_request("run-1")));
         EXPECT_EQ(done.actionCount, 1u);
         return {};
       },
       true},
      {"preview",
       [](const RuleRunContext& gated) -> Result<void> {
         KALVO_TRY(const auto preview, preview_rule_run(gated, {.accountId = "acc",
                                                                .scope = "inbox",
                                                                .folderId = std::nullopt,
                                                                .days = std::nullopt,
                                                                .limit = 10}));
         EXPECT_EQ(preview.matchingCount, 1u);
         return {};
       },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string id = test.name;
    records::CachedMessage message = cached_message(id, "inbox", "2026-03-15T10:00:00+00:00");
    // Without a cached body the rule can't be tested until the backend supplies the text set
    // below, so both the run and the preview must pass the gate.
    message.body.reset();
    store({message});
    backend.set_full_body(id, "Pague o boleto.");
    GatedFetchBackend gated(backend, db_path());
    const RuleRunContext gated_context{.settings = settings,
                                       .clock = clock,
                                       .backend = gated,
                                       .cancelled_runs = cancelled,
                                       .application_locks = application_locks};

    // `gated` and its context are declared before this future. Should an assertion return early,
    // the future is destroyed first and waits for its thread, so the thread never uses a backend
    // that is gone.
    auto applied = std::async(std::launch::async, [&] { return test.call(gated_context); });
    ASSERT_TRUE(gated.at_gate.wait(test_support::kWaitLimit));
    // The move as a message command makes it: under the message's lock.
    auto moved = std::async(std::launch::async, [&] {
      const RuleApplicationLocks::Lock held = application_locks.lock("acc", id);
      return db::update_message_folder(db_path(), "acc", id, "archive");
    });
    // Until the move has waited for the message, or has been made.
    EXPECT_TRUE(test_support::eventually(test_support::kWaitLimit, [&] {
      // One waiter means the move is held back by the lock. The other way out covers a move that
      // was not held back: the write then comes after it, and the folder check below fails.
      return application_locks.waiting() == 1 ||
             moved.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    // Opened only once the move has queued or finished, so the order of the two writes does not
    // depend on thread timing.
    gated.gate.open();
    auto move = moved.get();
    EXPECT_TRUE(move) << move.error();
    auto done = applied.get();
    EXPECT_TRUE(done) << done.error();

    auto row = db::get_cached_message(db_path(), "acc", id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->folder, "archive");
    // The fetched text must survive the move: the later write changes the folder and keeps the
    // body.
    EXPECT_EQ((*row)->body, "Pague o boleto.");
    EXPECT_EQ((*row)->isRead, test.marked_read);
  }
}

// However a run ends, the statistics it leaves on its rules are those that a record made after
// each application would have left: the successes counted, the time and error of the last one,
// the rule's JSON and its columns alike; a rule that never matched is left as it was.
struct StatisticsCase {
  const char* name;
  // Scripts the run's failures and ends; the three messages m1, m2, m3 go in that order.
  std::function<void(testing::RecordingMailBackend&, std::vector<records::MailRule>&)> arrange;
  std::size_t cancel_after; // 0: never
  bool run_fails;
  // Counts successful applications, not attempts: three messages with one failure give 2.
  std::uint64_t processed;
  // Empty when the last application succeeded, even if an earlier one failed, because a success
  // clears the error.
  std::optional<std::string> last_error;
  friend void PrintTo(const StatisticsCase& c, std::ostream* out) { *out << c.name; }
};

class RunStatistics : public RuleRuns, public ::testing::WithParamInterface<StatisticsCase> {};

TEST_P(RunStatistics, AreThoseOfEachApplicationRecordedInTurn) {
  const StatisticsCase& test = GetParam();
  std::vector<records::MailRule> rules = {
      subject_rule("a", 0, "Assunto", {rule_action("markAsRead")}),
      subject_rule("nada", 1, "zzz", {rule_action("delete")})};
  // The case goes first because it may change the rules, which the fixture's `arrange` then saves.
  test.arrange(backend, rules);
  // The blank body of m3 matters only to the case whose rule tests the body; the others test the
  // subject and fetch nothing.
  arrange(rules, 3, [](records::CachedMessage& message) {
    if (message.id == "m3")
      message.body = " ";
  });
  ProgressSink cancelling(cancelled, test.cancel_after, "run-1");
  auto done = execute(run_request("run-1"), test.cancel_after > 0 ? &cancelling : &sink);
  EXPECT_EQ(done.ok(), !test.run_fails) << (done ? "" : done.error());

  auto stored = db::load_mail_rules(db_path());
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->size(), 2u);
  const records::MailRule& applied = (*stored)[0];
  EXPECT_EQ(applied.processedCount, test.processed);
  EXPECT_EQ(applied.lastError, test.last_error);
  // Set in every case, also when the run itself fails, since at least two messages were applied
  // before any of these ends.
  EXPECT_TRUE(applied.lastRunAt);
  auto connection = db::Connection::open(db_path());
  ASSERT_TRUE(connection) << connection.error();
  auto json = db::load_mail_rule_by_id(*connection, "a");
  ASSERT_TRUE(json && *json);
  // The same rule comes back through two loads that have to agree field by field; a write that
  // reached only one of the two stored forms would show here.
  EXPECT_EQ((*json)->processedCount, applied.processedCount);
  EXPECT_EQ((*json)->lastError, applied.lastError);
  EXPECT_EQ((*json)->lastRunAt, applied.lastRunAt);
  EXPECT_EQ((*stored)[1].processedCount, 0u);
  EXPECT_FALSE((*stored)[1].lastRunAt);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunStatistics,
    ::testing::Values(
        StatisticsCase{"completed_the_last_failed",
                       [](testing::RecordingMailBackend& backend, std::vector<records::MailRule>&) {
                         // The third call is m3's, so m1 and m2 count. The text's line break and
                         // indentation are stored as a single space, hence the expected "falha no
                         // fim".
                         backend.fail_on_call(3, fail("falha\n  no fim"));
                       },
                       0, false, 2, "falha no fim"},
        StatisticsCase{"completed_a_failure_then_successes",
                       [](testing::RecordingMailBackend& backend, std::vector<records::MailRule>&) {
                         // Only m1 fails. m2 and m3 succeed after it, which gives a count of 2 and
                         // leaves no error.
                         backend.fail_next("set_imap_flag", fail("falha"));
                       },
                       0, false, 2, std::nullopt},
        StatisticsCase{"cancelled_after_the_second",
                       [](testing::RecordingMailBackend&, std::vector<records::MailRule>&) {}, 2,
                       false, 2, std::nullopt},
        StatisticsCase{
            "ended_by_a_failed_fetch_at_the_third",
            [](testing::RecordingMailBackend& backend, std::vector<records::MailRule>& rules) {
              // m1 and m2 match on their cached bodies and are applied; m3 needs the fetch, which
              // fails and ends the run. Their two applications must be written all the same.
              rules[0].conditions = {{"body", "contains", "Corpo"}};
              backend.fail_next("ensure_full_message_content", fail("caiu"));
            },
            0, true, 2, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuleRuns, AFailureBeforeTheLoopIsTheRunsAnswer) {
  arrange({}, 1);
  // The scope is matched exactly: the capital letter alone makes it invalid.
  auto request = run_request("run-1", "Inbox");
  auto refused = run_rules_now(context(), &sink, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Escopo inválido para executar as regras.");
  request = run_request("run-1");
  // The local account is refused whatever the case of its id, unlike the scope above, and before
  // any event is emitted.
  request.accountId = "LOCAL";
  refused = run_rules_now(context(), &sink, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Selecione uma conta real para executar as regras.");
  EXPECT_TRUE(sink.payloads().empty());
}

} // namespace
} // namespace kalvo::rule_actions
