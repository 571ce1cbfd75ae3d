// Manual runs acting on a real Dovecot through the real mail backend, over an inbox that a real
// synchronisation brought into the cache: a run over the inbox moves the mail on the server, and
// a run over the folder it moved the mail to finds it there by Message-ID; a run's actions share
// one connection, and a run whose connection is cut opens it again once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "modules/db/message_queries.h"
#include "modules/db/pending_changes.h"
#include "modules/db/rule_history.h"
#include "modules/db/rule_store.h"
#include "modules/rule_actions/cancelled_rule_runs.h"
#include "modules/rule_actions/rule_runs.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/testing/fetch_cutting_relay.h"
#include "modules/sync/testing/mirror_snapshot.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/wait.h"

namespace kalvo::rule_actions {
namespace {

using test_support::shared_dovecot;
using ::testing::HasSubstr;

std::string mail(int n) {
  return "From: Ana <ana@example.com>\r\n"
         "To: Bia <bia@example.com>\r\n"
         "Subject: Fatura " +
         std::to_string(n) +
         "\r\n"
         "Date: Mon, 4 Mar 2024 10:00:00 +0000\r\n"
         "Message-ID: <fatura" +
         std::to_string(n) +
         "@example.com>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOlá.\r\n";
}

records::MailRule rule(std::string id, records::RuleAction action) {
  records::MailRule rule;
  rule.id = id;
  rule.accountId = "acc";
  rule.name = "Regra " + id;
  rule.conditions = {{"subject", "contains", "Fatura"}};
  action.id = id + "-1";
  rule.actions = {std::move(action)};
  return rule;
}

class RuleRunsWithDovecot : public ::testing::Test {
protected:
  RuleRunsWithDovecot() : user(shared_dovecot().add_user("segredo")) {
    account = f.save_account(shared_dovecot().port(), user.name, user.password);
    direct = account;
  }

  void use_rules(std::vector<records::MailRule> rules) {
    records::AppConfig config = f.config();
    config.rules = std::move(rules);
    auto saved = settings::save_app_config(f.settings, config);
    ASSERT_TRUE(saved) << saved.error();
  }

  Result<records::RuleRunResult> run(const std::string& run_id, std::string scope,
                                     std::optional<std::string> folder_id = std::nullopt) {
    return run_rules_now({.settings = f.settings,
                          .clock = f.clock,
                          .backend = backend,
                          .cancelled_runs = cancelled,
                          .application_locks = application_locks},
                         &f.sink,
                         {.runId = run_id,
                          .accountId = "acc",
                          .scope = std::move(scope),
                          .folderId = std::move(folder_id),
                          .days = std::nullopt,
                          .limit = 100,
                          .confirmed = true});
  }

  // The flags of each message of the mailbox with a "fatura" Message-ID, by its number.
  std::vector<std::pair<int, std::vector<std::string>>> mailbox(const std::string& name) {
    std::vector<std::pair<int, std::vector<std::string>>> found;
    auto client = sync::open_imap_session(f.context().session, account);
    EXPECT_TRUE(client) << client.error();
    if (!client)
      return found;
    EXPECT_TRUE(client->select(name));
    for (int n = 1; n <= 3; ++n) {
      auto uids = client->uid_search_header("Message-ID", fmt::format("<fatura{}@example.com>", n));
      EXPECT_TRUE(uids) << uids.error();
      if (!uids || uids->empty())
        continue;
      auto fetched = client->uid_fetch(*uids, {.uid = true, .flags = true});
      EXPECT_TRUE(fetched) << fetched.error();
      if (fetched && !fetched->empty())
        found.emplace_back(n, fetched->front().flags.value_or(std::vector<std::string>{}));
    }
    EXPECT_TRUE(client->logout());
    return found;
  }

  // How many copies of "Fatura {n}" the mailbox holds, asked of the server itself.
  std::size_t copies(const std::string& name, int n) {
    auto client = sync::open_imap_session(f.context().session, direct);
    EXPECT_TRUE(client) << client.error();
    if (!client)
      return 0;
    EXPECT_TRUE(client->select(name));
    auto uids = client->uid_search_header("Message-ID", fmt::format("<fatura{}@example.com>", n));
    EXPECT_TRUE(uids) << uids.error();
    EXPECT_TRUE(client->logout());
    return uids ? uids->size() : 0;
  }

  sync::testing::WorkerFixture f;
  test_support::DovecotUser user;
  records::MailAccount account;
  // The account as it reaches Dovecot without a relay.
  records::MailAccount direct;
  SyncMailBackend backend{f.context().session};
  CancelledRuleRuns cancelled;
  RuleApplicationLocks application_locks;
};

TEST_F(RuleRunsWithDovecot, MovesTheInboxAndThenMarksTheMovedMailReadByMessageId) {
  for (int n = 1; n <= 3; ++n)
    shared_dovecot().deliver(user, mail(n));
  auto synced = f.sync();
  ASSERT_TRUE(synced) << synced.error();
  ASSERT_EQ(f.cached_ids().size(), 3u);

  records::RuleAction archive;
  archive.actionType = "moveToFolder";
  archive.targetFolderId = "archive";
  archive.targetRemoteId = "archive";
  use_rules({rule("move", archive)});
  auto moved = run("run-1", "inbox");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->candidateCount, 3u);
  EXPECT_EQ(moved->matchedCount, 3u);
  EXPECT_EQ(moved->actionCount, 3u);
  EXPECT_EQ(moved->errorCount, 0u) << ::testing::PrintToString(moved->errors);
  EXPECT_TRUE(mailbox("INBOX").empty());
  EXPECT_EQ(mailbox("Archive").size(), 3u);
  EXPECT_TRUE(f.cached_ids("inbox").empty());
  EXPECT_EQ(f.cached_ids("archive").size(), 3u);

  records::RuleAction read;
  read.actionType = "markAsRead";
  use_rules({rule("read", read)});
  auto marked = run("run-2", "currentFolder", " archive ");
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(marked->candidateCount, 3u);
  EXPECT_EQ(marked->actionCount, 3u);
  EXPECT_EQ(marked->errorCount, 0u) << ::testing::PrintToString(marked->errors);
  const auto archived = mailbox("Archive");
  ASSERT_EQ(archived.size(), 3u);
  for (const auto& [n, flags] : archived)
    EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Seen"), flags.end()) << n;
  for (const std::string& id : f.cached_ids("archive")) {
    auto cached = db::get_cached_message(f.db(), "acc", id);
    ASSERT_TRUE(cached && *cached);
    EXPECT_TRUE((*cached)->isRead) << id;
  }
  EXPECT_EQ(f.sink.events().size(), 6u);
}

// Five messages copied to Archive by a run whose connection a relay cuts at the n-th UID COPY,
// before the server sees it. The run's copies all go over one connection; the cut one fails that
// message, and the next message opens the connection again, once: the run goes on, or, when the
// server cannot be reached again, the remaining messages fail with that text. No copy is made
// twice, also when a second run completes what the first left undone.
struct CutCase {
  const char* name;
  std::size_t cut_at_copy;
  bool reachable_again;
  std::uint64_t failed;
  std::size_t connections;
  friend void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }
};

class RunOverACutConnection : public RuleRunsWithDovecot,
                              public ::testing::WithParamInterface<CutCase> {};

TEST_P(RunOverACutConnection, GoesOnOverOneConnectionOpenedAgainOnceAndCopiesNothingTwice) {
  const CutCase& c = GetParam();
  constexpr int kMessages = 5;
  for (int n = 1; n <= kMessages; ++n)
    shared_dovecot().deliver(user, mail(n));
  auto synced = f.sync();
  ASSERT_TRUE(synced) << synced.error();
  ASSERT_EQ(f.cached_ids().size(), static_cast<std::size_t>(kMessages));

  sync::testing::FetchCuttingRelay relay(
      shared_dovecot().port(),
      sync::testing::CommandCut{
          .text = " UID COPY ", .nth = c.cut_at_copy, .pass_later_connections = c.reachable_again});
  account = f.save_account(relay.port(), user.name, user.password);
  records::RuleAction copy;
  copy.actionType = "copyToFolder";
  copy.targetFolderId = "archive";
  copy.targetRemoteId = "archive";
  use_rules({rule("copy", copy)});

  auto first = run("run-1", "inbox");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(relay.failure(), "");
  EXPECT_EQ(first->processedCount, static_cast<std::uint64_t>(kMessages));
  EXPECT_EQ(first->errorCount, c.failed) << ::testing::PrintToString(first->errors);
  EXPECT_EQ(first->actionCount, kMessages - c.failed);
  EXPECT_EQ(relay.connections(), c.connections);
  for (const std::string& error : first->errors)
    EXPECT_THAT(error, HasSubstr("Regra \"Regra copy\": "));
  // Every message after the cut one meets the same failed opening, and opens nothing more.
  for (std::size_t i = 2; i < first->errors.size(); ++i)
    EXPECT_EQ(first->errors[i], first->errors[1]);
  std::size_t archived = 0;
  for (int n = 1; n <= kMessages; ++n) {
    const std::size_t found = copies("Archive", n);
    EXPECT_LE(found, 1u) << "Fatura " << n;
    archived += found;
  }
  EXPECT_EQ(archived, kMessages - c.failed);

  if (!c.reachable_again || c.failed == 0)
    return;
  // The copy that failed is made by the next run; those recorded are not made again.
  auto second = run("run-2", "inbox");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->errorCount, 0u) << ::testing::PrintToString(second->errors);
  EXPECT_EQ(second->actionCount, c.failed);
  for (int n = 1; n <= kMessages; ++n)
    EXPECT_EQ(copies("Archive", n), 1u) << "Fatura " << n;
}

INSTANTIATE_TEST_SUITE_P(Cuts, RunOverACutConnection,
                         ::testing::Values(CutCase{"never", 6, true, 0, 1},
                                           CutCase{"reachable_again", 3, true, 1, 2},
                                           CutCase{"unreachable_again", 3, false, 3, 2}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

// Three messages moved to Archive by a run whose session a relay cuts at a boundary of the second
// UID MOVE: before the server sees it, or after one, two or all three lines of Dovecot's answer
// (COPYUID, EXPUNGE, the tagged OK). Then a synchronisation and the same run again: the cache
// shows each message where the server holds it, and the second run fails nothing.
class MoveCutAtABoundary : public RuleRunsWithDovecot,
                           public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MoveCutAtABoundary, LeavesTheCacheAsTheServerIsOnceSynchronised) {
  constexpr int kMessages = 3;
  for (int n = 1; n <= kMessages; ++n)
    shared_dovecot().deliver(user, mail(n));
  auto synced = f.sync();
  ASSERT_TRUE(synced) << synced.error();
  records::RuleAction archive;
  archive.actionType = "moveToFolder";
  archive.targetFolderId = "archive";
  archive.targetRemoteId = "archive";
  {
    sync::testing::FetchCuttingRelay relay(
        shared_dovecot().port(),
        sync::testing::CommandCut{.text = " UID MOVE ", .nth = 2, .answer_lines = GetParam()});
    account = f.save_account(relay.port(), user.name, user.password);
    use_rules({rule("move", archive)});
    auto first = run("run-1", "inbox");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(relay.failure(), "");
  }
  account = f.save_account(shared_dovecot().port(), user.name, user.password);
  use_rules({rule("move", archive)});
  synced = f.sync();
  ASSERT_TRUE(synced) << synced.error();
  auto second = run("run-2", "inbox");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->errorCount, 0u) << ::testing::PrintToString(second->errors);
  synced = f.sync();
  ASSERT_TRUE(synced) << synced.error();

  const std::vector<std::string> folders = {"inbox", "archive"};
  const sync::testing::Mirror server =
      sync::testing::server_mirror(f.context().session, direct, folders);
  EXPECT_EQ(sync::testing::describe(sync::testing::cache_mirror(f.db(), "acc", folders)),
            sync::testing::describe(server));
  for (int n = 1; n <= kMessages; ++n)
    EXPECT_EQ(copies("Archive", n), 1u) << "Fatura " << n;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, MoveCutAtABoundary, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return "after_" + std::to_string(info.param) + "_answer_lines";
                         });

// Ends the process at the n-th progress event of a run: right after its n-th message was applied
// and recorded.
class DyingSink final : public notifications::EventSink {
public:
  explicit DyingSink(std::size_t nth) : nth_(nth) {}
  void emit_event(std::string_view, std::string) override {
    if (++events_ == nth_)
      ::kill(::getpid(), SIGKILL);
  }
  void show_main_window() override {}

private:
  const std::size_t nth_;
  std::size_t events_ = 0;
};

// Four messages moved to Archive by a run whose process is killed after its n-th message, the
// last one included. What the dead run moved is in Archive on the server and in the cache alike,
// with its history rows and no pending change left; the rules' statistics, held until the run
// ends, have lost every application of that run and nothing else: a run over what is left counts
// only its own.
class RunKilledAfterAMessage : public RuleRunsWithDovecot,
                               public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RunKilledAfterAMessage, LeavesTheServerAndTheCacheAgreedAndLosesOnlyItsStatistics) {
  constexpr std::size_t kMessages = 4;
  const std::size_t killed_after = GetParam();
  for (std::size_t n = 1; n <= kMessages; ++n)
    shared_dovecot().deliver(user, mail(static_cast<int>(n)));
  auto synced = f.sync();
  ASSERT_TRUE(synced) << synced.error();
  records::RuleAction archive;
  archive.actionType = "moveToFolder";
  archive.targetFolderId = "archive";
  archive.targetRemoteId = "archive";
  use_rules({rule("move", archive)});

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DyingSink dying(killed_after);
    (void)run_rules_now({.settings = f.settings,
                         .clock = f.clock,
                         .backend = backend,
                         .cancelled_runs = cancelled,
                         .application_locks = application_locks},
                        &dying,
                        {.runId = "run-1",
                         .accountId = "acc",
                         .scope = "inbox",
                         .folderId = std::nullopt,
                         .days = std::nullopt,
                         .limit = 100,
                         .confirmed = true});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_TRUE(test_support::eventually(
      test_support::kWaitLimit, [&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  const std::vector<std::string> folders = {"inbox", "archive"};
  EXPECT_EQ(
      sync::testing::describe(sync::testing::cache_mirror(f.db(), "acc", folders)),
      sync::testing::describe(sync::testing::server_mirror(f.context().session, direct, folders)));
  EXPECT_EQ(f.cached_ids("archive").size(), killed_after);
  auto history = db::query_rule_history(f.db(), std::string("acc"), std::string("move"), 500);
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(history->size(), killed_after);
  for (const records::RuleHistoryEntry& entry : *history)
    EXPECT_EQ(entry.result, "success") << entry.messageId;
  auto connection = db::Connection::open(f.db());
  ASSERT_TRUE(connection) << connection.error();
  auto pending = db::pending_change_message_ids(*connection, "acc");
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_TRUE(pending->empty());
  auto stored = db::load_mail_rules(f.db());
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().processedCount, 0u);
  EXPECT_FALSE(stored->front().lastRunAt);

  auto rest = run("run-2", "inbox");
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(rest->actionCount, kMessages - killed_after);
  stored = db::load_mail_rules(f.db());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->front().processedCount, kMessages - killed_after);
  EXPECT_EQ(f.cached_ids("archive").size(), kMessages);
}

INSTANTIATE_TEST_SUITE_P(Moments, RunKilledAfterAMessage, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return "after_message_" + std::to_string(info.param);
                         });

} // namespace
} // namespace kalvo::rule_actions
