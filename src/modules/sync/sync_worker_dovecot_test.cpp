/*
 * Runs whole synchronisations against a real Dovecot server and checks what each leaves in the
 * cache, the stored position, the rules hook, the announcements and the saved configuration. A
 * test delivers numbered mail to a new user, saves the account with either the server's port or
 * that of a relay that records the client's commands and can cut the connection, then runs `sync`.
 * A new inbox numbers its mail from 1, so mail n becomes the row "acc:inbox:n" and expected ids
 * can be written as ranges. Several tests first synchronise the empty inbox: that stores position
 * 0, which makes the following run an incremental one that announces its mail.
 */
#include "modules/sync/sync_worker.h"

#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_history.h"
#include "modules/sync/testing/fetch_cutting_relay.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace kalvo::sync {
namespace {

using namespace std::chrono_literals;
using test_support::Dovecot;
using test_support::DovecotUser;
using test_support::shared_dovecot;
using testing::FetchCuttingRelay;
using testing::inbox_ids;
using testing::RelayCut;
using testing::WorkerFixture;

// The number goes into both the subject and the Message-ID, so a cached row can be matched to its
// delivery: the row "acc:inbox:2" must carry "Mensagem 2" when the mail was delivered in order.
// The body holds non-ASCII text, which the charset header declares as UTF-8.
std::string mail(int n, const std::string& body = "Olá, tudo bem?") {
  return "From: Ana <ana@example.com>\r\n"
         "To: Bia <bia@example.com>\r\n"
         "Subject: Mensagem " +
         std::to_string(n) +
         "\r\n"
         "Date: Mon, 4 Mar 2024 10:00:00 +0000\r\n"
         "Message-ID: <m" +
         std::to_string(n) +
         "@example.com>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n" +
         body + "\r\n";
}

// Keeps the client's UID FETCH commands in the order sent. The flag fetches that bring cached mail
// in line with the server match as well, so a count equals the number of batches only when the run
// began with an empty cache.
std::vector<std::string> fetch_lines(const FetchCuttingRelay& relay) {
  std::vector<std::string> lines;
  for (const std::string& line : relay.client_lines())
    if (line.find(" UID FETCH ") != std::string::npos)
      lines.push_back(line);
  return lines;
}

// Each test gets its own fixture and its own mailbox user on the shared server, so UIDs start at 1
// and no test sees another's mail.
class SyncWithDovecot : public ::testing::Test {
protected:
  // Both ends are included. Delivery is one at a time and in ascending order, which is what ties
  // mail n to UID n.
  void deliver(int first, int last, const std::string& body = "Olá, tudo bem?") {
    for (int n = first; n <= last; ++n)
      shared_dovecot().deliver(user, mail(n, body));
  }
  // Calling it again points the same account at another port while the cache and the stored
  // position stay. The tests use this to run once through a relay and then resume directly on the
  // server.
  void save_account(int port = shared_dovecot().port(), bool body_rule = false) {
    f.save_account(port, user.name, user.password, body_rule);
  }

  WorkerFixture f;
  DovecotUser user = shared_dovecot().add_user("segredo");
};

TEST_F(SyncWithDovecot, AFirstRunFetchesTheNewestHundredInFiveBatchesAndAnnouncesNone) {
  // With 250 messages the newest hundred are UIDs 151 to 250, and batches of 20 make that 100 / 20
  // = 5 fetches.
  deliver(1, 250);
  FetchCuttingRelay relay(shared_dovecot().port());
  save_account(relay.port());

  auto result = f.sync();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->fetchedCount, 100u);
  EXPECT_EQ(result->message, "Carga inicial concluida: 100 mensagens existentes sincronizadas.");
  EXPECT_TRUE(f.sink.events().empty());
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 151, 250));
  // The hook sees the messages in ascending UID order although batches are fetched ahead, because
  // they are stored and handed over one after another.
  EXPECT_EQ(f.hook.seen(), inbox_ids("acc", 151, 250));
  EXPECT_EQ(f.last_uid(), 250u);
  // The server holds 250 unseen messages, so 100 shows that the count comes from the cached rows.
  EXPECT_EQ(result->config.accounts[0].folders[0].unreadCount, 100u);

  // The commands are read only once the relay has finished, so that the closing LOGOUT is among
  // them.
  ASSERT_TRUE(relay.wait_done(10s));
  const auto fetches = fetch_lines(relay);
  ASSERT_EQ(fetches.size(), 5u);
  for (const std::string& line : fetches)
    EXPECT_TRUE(line.ends_with(" (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])")) << line;
  EXPECT_TRUE(relay.client_lines().back().ends_with(" LOGOUT"));
}

TEST_F(SyncWithDovecot, AnEmptyFirstRunMakesEverythingNewOnTheNext) {
  save_account();
  auto empty = f.sync();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->message, "Carga inicial concluida: 0 mensagens existentes sincronizadas.");
  // An empty inbox still leaves a position, 0, which is different from having none: the next run
  // takes every UID above 0 and is not a first synchronisation.
  EXPECT_EQ(f.last_uid(), 0u);

  // More than 100 on purpose: a run that still took itself for the first would bring in only UIDs
  // 31 to 130 and announce nothing.
  deliver(1, 130);
  auto next = f.sync();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->fetchedCount, 130u);
  EXPECT_EQ(next->message, "130 e-mails novos sincronizados.");
  EXPECT_EQ(f.sink.announced_ids(), inbox_ids("acc", 1, 130));
  EXPECT_EQ(f.last_uid(), 130u);

  auto nothing = f.sync();
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_EQ(nothing->message, "Nenhum e-mail novo encontrado.");
}

TEST_F(SyncWithDovecot, AnIncrementalRunAnnouncesWhatTheRulesLeaveInTheInbox) {
  deliver(1, 3);
  save_account();
  ASSERT_TRUE(f.sync().ok());
  deliver(4, 6);
  // The hook plays a rule that moves message 5 to the archive. The run has to look at the folder
  // after the hook returns, otherwise it would announce mail that has already left the inbox.
  f.hook.on_call = [&](std::size_t, const records::CachedMessage& message) -> Result<void> {
    if (message.id == "acc:inbox:5")
      return db::update_message_folder(f.db(), "acc", message.id, "archive");
    return {};
  };

  auto result = f.sync();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->fetchedCount, 3u);
  EXPECT_EQ(f.sink.announced_ids(), (std::vector<std::string>{"acc:inbox:4", "acc:inbox:6"}));
  // Messages 1 to 3 from the first run plus 4 and 6 make five unread in the inbox; message 5 is
  // counted in the archive.
  EXPECT_EQ(result->config.accounts[0].folders[0].unreadCount, 5u);
  EXPECT_EQ(result->config.accounts[0].folders[1].unreadCount, 1u);
}

TEST_F(SyncWithDovecot, FetchesHeadersOnlyUnlessARuleTestsTheBodyAndLeavesSeenAlone) {
  // `items` is the end of the fetch command expected for the case. Both forms use BODY.PEEK,
  // which, unlike BODY, does not set \Seen on the server.
  struct Case {
    std::string name;
    bool body_rule;
    std::string items;
  };
  const std::vector<Case> cases = {
      {"no body rule", false, " (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])"},
      {"a body rule", true, " (UID FLAGS BODYSTRUCTURE BODY.PEEK[])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture and a new user for each case keep the message at UID 1 and the cache empty, so
    // exactly one fetch is expected.
    WorkerFixture fixture;
    const DovecotUser owner = shared_dovecot().add_user("segredo");
    shared_dovecot().deliver(owner, mail(1, "Segue o boleto de março."));
    FetchCuttingRelay relay(shared_dovecot().port());
    fixture.save_account(relay.port(), owner.name, owner.password, c.body_rule);

    auto result = fixture.sync();
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(relay.wait_done(10s));
    const auto fetches = fetch_lines(relay);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_TRUE(fetches[0].ends_with(c.items)) << fetches[0];

    auto cached = db::get_cached_message(fixture.db(), "acc", "acc:inbox:1");
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->subject, "Mensagem 1");
    EXPECT_FALSE((*cached)->isRead);
    // Without a body rule the row has no body at all, as opposed to an empty one.
    EXPECT_EQ((*cached)->body.has_value(), c.body_rule);
    if (c.body_rule) {
      EXPECT_NE((*cached)->body->find("boleto"), std::string::npos);
    }

    // The server still has the message unseen.
    auto tls = net::TlsClient::create(fixture.trust);
    // A separate session straight to the server reads the flags, since the cached `isRead` alone
    // would not show whether the fetch had marked the message there.
    ASSERT_TRUE(tls);
    auto client = imap::Client::connect("localhost",
                                        static_cast<std::uint16_t>(shared_dovecot().port()), *tls);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->login(owner.name, owner.password));
    ASSERT_TRUE(client->select("INBOX"));
    const std::vector<std::uint32_t> uid = {1};
    auto flags = client->uid_fetch(uid, {.flags = true});
    ASSERT_TRUE(flags && flags->size() == 1u);
    const auto& names = *(*flags)[0].flags;
    EXPECT_EQ(std::find(names.begin(), names.end(), "\\Seen"), names.end());
    EXPECT_TRUE(client->logout());
  }
}

TEST_F(SyncWithDovecot, AHookFailingMidBatchKeepsTheStoredBatchesAndMovesNothingElse) {
  save_account();
  ASSERT_TRUE(f.sync().ok());
  const auto synced_at = f.config().accounts[0].lastSyncAt;
  ASSERT_TRUE(synced_at.has_value());
  deliver(1, 50);
  // The clock is moved so that a `lastSyncAt` written by the failing run would differ from the one
  // saved above.
  f.clock.set(common::SystemTime{std::chrono::seconds(1'800'000'000)});
  // The rule store fails at the third message of the second batch (a rule that fails only
  // records its failure and ends nothing).
  f.hook.on_call = [](std::size_t call, const records::CachedMessage&) -> Result<void> {
    // Calls count from 0: the first batch takes calls 0 to 19 and the second 20 to 39, so call 22
    // is the second batch's third message, UID 23.
    if (call == 22)
      return fail(ErrorKind::storage, "database is locked");
    return {};
  };

  auto result = f.sync();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "database is locked");
  // A batch is committed before its messages go to the hook, so all of 21 to 40 are cached
  // although the hook failed at 23. The third batch, 41 to 50, is never stored.
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 40));
  // Calls 0 to 21 succeeded, which are UIDs 1 to 22. Message 23 is not announced because its hook
  // call failed.
  EXPECT_EQ(f.sink.announced_ids(), inbox_ids("acc", 1, 22));
  // The position moves only after every batch is stored, so the next run will ask for all fifty
  // again.
  EXPECT_EQ(f.last_uid(), 0u);
  EXPECT_EQ(f.config().accounts[0].lastSyncAt, synced_at);
  EXPECT_FALSE(f.locks.is_held("acc"));
}

TEST_F(SyncWithDovecot, ASecondRequestForTheAccountIsRefusedAtOnce) {
  deliver(1, 1);
  save_account();
  test_support::Gate entered;
  test_support::Gate release;
  // The first is held until the second has answered, so a second that waited for the first would
  // answer only after the first had gone on.
  std::atomic<bool> first_went_on = false;
  // The hook runs while the account's lock is held, so blocking here keeps the first run inside
  // the lock for as long as the test needs.
  f.hook.on_call = [&](std::size_t, const records::CachedMessage&) -> Result<void> {
    entered.open();
    // The wait is bounded: if the second request did wait for the lock, the first would go on
    // after 20 seconds, set the flag and let the test fail instead of hanging.
    EXPECT_TRUE(release.wait(20s));
    first_went_on = true;
    return {};
  };
  Result<records::SyncResult> first = fail("not run");
  std::thread running([&] { first = f.sync(); });
  ASSERT_TRUE(entered.wait(20s));

  // Runs on the test's own thread while the first is stopped in its hook, so the answer can only
  // come from the refusal.
  auto second = f.sync();
  EXPECT_FALSE(first_went_on.load()) << "the second request waited for the first";
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Já existe uma sincronização em andamento para esta conta.");
  release.open();
  // `first` is written by the other thread and may be read only after the join.
  running.join();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->fetchedCount, 1u);
  EXPECT_FALSE(f.locks.is_held("acc"));
}

TEST_F(SyncWithDovecot, ACutInsideABatchStoresNoneOfItAndTheNextRunResumes) {
  save_account();
  ASSERT_TRUE(f.sync().ok());
  deliver(1, 40);
  {
    // The relay cuts after 25 fetched messages: the 20 of the first batch and 5 of the second.
    // Those 5 must not be stored, as a batch is stored whole or not at all.
    FetchCuttingRelay relay(shared_dovecot().port(), RelayCut::after_fetch_responses, 25);
    save_account(relay.port());
    auto cut = f.sync();
    ASSERT_FALSE(cut.ok());
    EXPECT_FALSE(cut.error().empty());
    ASSERT_TRUE(relay.wait_done(10s));
    EXPECT_EQ(relay.failure(), "");
    EXPECT_EQ(relay.fetch_responses(), 25u);
  }
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 20));
  EXPECT_EQ(f.last_uid(), 0u);
  EXPECT_FALSE(f.locks.is_held("acc"));

  save_account();
  auto resumed = f.sync();
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  // The position was still 0, so the resumed run fetches all 40 again. The count includes the 20
  // rows that were already cached.
  EXPECT_EQ(resumed->fetchedCount, 40u);
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 40));
  EXPECT_EQ(f.last_uid(), 40u);
}

// The connection is cut in the middle of the third batch while the batches after it are already
// asked for: the two batches answered before the cut are stored whole, nothing of the third is
// stored or handed to the rules, and the next run brings in everything.
TEST_F(SyncWithDovecot, ACutInTheMiddleOfThePipelineKeepsOnlyWholeBatches) {
  save_account();
  ASSERT_TRUE(f.sync().ok());
  deliver(1, 100);
  {
    // 50 responses are two whole batches, 40 messages, and 10 of the third.
    FetchCuttingRelay relay(shared_dovecot().port(), RelayCut::after_fetch_responses, 50);
    save_account(relay.port());
    // While the rules see the first batch, the next two batches are already asked for.
    f.hook.on_call = [&](std::size_t call, const records::CachedMessage&) -> Result<void> {
      // Only the first call waits. Three fetch commands must reach the relay while the run's
      // thread is held here; a worker that sent the next fetch only after storing a batch would
      // time out and fail the run with this text.
      if (call == 0 &&
          !test_support::eventually(10s, [&] { return fetch_lines(relay).size() >= 3; }))
        return fail("the next batches were not asked for while the first was stored");
      return {};
    };
    auto cut = f.sync();
    ASSERT_FALSE(cut.ok());
    EXPECT_FALSE(cut.error().empty());
    ASSERT_TRUE(relay.wait_done(10s));
    EXPECT_EQ(relay.failure(), "");
    EXPECT_EQ(relay.fetch_responses(), 50u);
  }
  const auto stored = f.cached_ids();
  EXPECT_EQ(stored, inbox_ids("acc", 1, 40));
  // Cached, seen by the rules and announced are the same 40 ids, so no part of the third batch got
  // past the reading stage.
  EXPECT_EQ(f.hook.seen(), stored);
  EXPECT_EQ(f.sink.announced_ids(), stored);
  EXPECT_EQ(f.last_uid(), 0u);
  EXPECT_FALSE(f.locks.is_held("acc"));

  // The hook captures the relay by reference, and the relay ended with the block above, so the
  // hook has to be cleared before the next run.
  f.hook.on_call = nullptr;
  save_account();
  auto resumed = f.sync();
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_EQ(resumed->fetchedCount, 100u);
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 100));
  EXPECT_EQ(f.last_uid(), 100u);
  EXPECT_FALSE(f.locks.is_held("acc"));
}

// The cut reaches the reading thread while the run's thread is still on the first batch, with the
// second read and waiting: the second is stored before the failure is answered, nothing of the
// third is, and the stored position stays.
TEST_F(SyncWithDovecot, ACutReadWhileABatchIsStoredStillStoresTheBatchReadBeforeIt) {
  save_account();
  ASSERT_TRUE(f.sync().ok());
  deliver(1, 100);
  {
    FetchCuttingRelay relay(shared_dovecot().port(), RelayCut::after_fetch_responses, 50);
    save_account(relay.port());
    f.hook.on_call = [&](std::size_t call, const records::CachedMessage&) -> Result<void> {
      // Holds the run's thread in the first batch until the connection is gone, which leaves the
      // cut to the reading thread. The failure it meets must not discard the second batch, already
      // read in full.
      if (call == 0 && !relay.wait_done(10s))
        return fail("the connection was not cut while the first batch was stored");
      return {};
    };
    auto cut = f.sync();
    ASSERT_FALSE(cut.ok());
    EXPECT_FALSE(cut.error().empty());
    EXPECT_EQ(relay.failure(), "");
    EXPECT_EQ(relay.fetch_responses(), 50u);
  }
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 40));
  EXPECT_EQ(f.hook.seen(), inbox_ids("acc", 1, 40));
  EXPECT_EQ(f.sink.announced_ids(), inbox_ids("acc", 1, 40));
  EXPECT_EQ(f.last_uid(), 0u);
  EXPECT_FALSE(f.locks.is_held("acc"));

  f.hook.on_call = nullptr;
  save_account();
  auto resumed = f.sync();
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_EQ(resumed->fetchedCount, 100u);
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 100));
  // The sink has gathered the events of both runs: 1 to 40 from the cut one and 41 to 100 from
  // this one. The resumed run fetches the first 40 again but does not announce them twice, as they
  // were already cached.
  EXPECT_EQ(f.sink.announced_ids(), inbox_ids("acc", 1, 100));
  EXPECT_EQ(f.last_uid(), 100u);
}

// Runs a synchronisation in a forked child that the rules hook kills at its call `killed_at_call`.
void sync_killed_at_call(WorkerFixture& f, std::size_t killed_at_call) {
  // The child gets a copy of the fixture's memory but works on the same files. What it stores is
  // visible to the parent, while its announcements and hook calls stay in the child and are lost
  // with it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    f.hook.on_call = [&](std::size_t call, const records::CachedMessage&) -> Result<void> {
      // SIGKILL cannot be caught, so no destructor, rollback or closing of the database runs, as
      // in a real crash.
      if (call == killed_at_call)
        ::kill(::getpid(), SIGKILL);
      return {};
    };
    (void)f.sync();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the run ends without reaching the chosen call, the child exits with 0 and the test fails
  // here instead of passing without a kill.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The process dies in the middle of a run, while the rules see a message and the next batch is
// being read: the batches stored before stay, and the next run completes the inbox with every
// message once, announcing only those the dead run had not stored.
TEST(SyncWithDovecotKilled, AProcessKilledMidRunLeavesACacheTheNextRunCompletes) {
  // `stored_before` is the number of messages already committed at the kill. Call k belongs to
  // batch k / 20 + 1, which is stored before its hooks run, giving 20 * (k / 20 + 1): call 57 is
  // in the third batch, so 60.
  struct Case {
    std::size_t killed_at_call;
    std::uint32_t stored_before;
  };
  // The calls cover the first and last message of the first batch (0 and 19), the first of the
  // second (20), one inside a batch (57) and the very last (99).
  const std::vector<Case> cases = {{0, 20}, {19, 20}, {20, 40}, {57, 60}, {99, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE("killed at the rules' call " + std::to_string(c.killed_at_call));
    WorkerFixture f;
    const DovecotUser user = shared_dovecot().add_user("segredo");
    f.save_account(shared_dovecot().port(), user.name, user.password);
    ASSERT_TRUE(f.sync().ok());
    for (int n = 1; n <= 100; ++n)
      shared_dovecot().deliver(user, mail(n));

    // A fatal assertion inside the helper returns only from the helper; this wrapper makes it end
    // the test too.
    ASSERT_NO_FATAL_FAILURE(sync_killed_at_call(f, c.killed_at_call));
    EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, c.stored_before));
    EXPECT_EQ(f.last_uid(), 0u);

    auto resumed = f.sync();
    ASSERT_TRUE(resumed.ok()) << resumed.error();
    // The dead run never moved the position from 0, so all 100 are fetched again whatever had been
    // stored.
    EXPECT_EQ(resumed->fetchedCount, 100u);
    EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 100));
    // The sink is the parent's and holds nothing from the killed child. For a kill at call 57 the
    // next run announces 61 to 100, since 1 to 60 were already in the cache.
    EXPECT_EQ(f.sink.announced_ids(), inbox_ids("acc", c.stored_before + 1, 100));
    EXPECT_EQ(f.last_uid(), 100u);
    // The expectations above do not end the loop by themselves, so a failed case stops the
    // remaining ones here.
    if (::testing::Test::HasFailure())
      break;
  }
}

// The run's batches go to the write-ahead log and stay there for longer than SQLite's default of
// 1000 pages: a run killed after storing 100 messages of 80 KiB keeps every one of them from the
// log alone.
TEST(SyncWithDovecotKilled, ARunKilledWithItsBatchesStillInTheLogKeepsThemAll) {
  // The body rule makes the run fetch and store whole messages; with headers only, the log would
  // stay far smaller.
  WorkerFixture f;
  const DovecotUser user = shared_dovecot().add_user("segredo");
  f.save_account(shared_dovecot().port(), user.name, user.password, /*body_rule=*/true);
  ASSERT_TRUE(f.sync().ok());
  // 100 bodies of 80 KiB are 8000 KiB, about 2000 pages at SQLite's default page size of 4 KiB and
  // so well past 1000.
  const std::string body(80 * 1024, 'x');
  for (int n = 1; n <= 100; ++n)
    shared_dovecot().deliver(user, mail(n, body));

  // Call 99 is the last message of the last batch, so all five batches are committed when the
  // child dies.
  ASSERT_NO_FATAL_FAILURE(sync_killed_at_call(f, 99));

  // SQLite checkpoints and removes the log when the last connection to a database closes, so this
  // one is opened first and kept until the log has been measured.
  auto connection = db::Connection::open(f.db());
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 100));
  auto cached = db::get_cached_message(*connection, "acc", "acc:inbox:100");
  ASSERT_TRUE(cached && *cached);
  EXPECT_NE((*cached)->body.value_or("").find(body), std::string::npos);
  auto statement = connection->prepare("PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_TRUE(statement) << statement.error();
  auto log_pages = db::first_row(*statement, [](const db::Statement& row) { return row.int64(1); });
  ASSERT_TRUE(log_pages && *log_pages);
  EXPECT_GT(**log_pages, 1000);
}

TEST_F(SyncWithDovecot, ALostLogoutFailsTheRunOnlyAfterMailWasFetched) {
  save_account();
  ASSERT_TRUE(f.sync().ok());
  {
    FetchCuttingRelay relay(shared_dovecot().port(), RelayCut::at_logout);
    save_account(relay.port());
    // With nothing fetched, a connection lost at LOGOUT does not turn the run into a failure.
    auto nothing_new = f.sync();
    ASSERT_TRUE(nothing_new.ok()) << nothing_new.error();
    EXPECT_EQ(nothing_new->message, "Nenhum e-mail novo encontrado.");
  }
  deliver(1, 2);
  FetchCuttingRelay relay(shared_dovecot().port(), RelayCut::at_logout);
  save_account(relay.port());
  auto fetched = f.sync();
  ASSERT_FALSE(fetched.ok());
  EXPECT_FALSE(fetched.error().empty());
  // The mail and the position are stored before the logout, so both survive the failed run and the
  // next one will not fetch these two again.
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 2));
  EXPECT_EQ(f.last_uid(), 2u);
}

TEST_F(SyncWithDovecot, AnotherUidValidityStartsTheInboxOverAndAnOlderCacheKeepsItsRows) {
  deliver(1, 3);
  save_account();
  ASSERT_TRUE(f.sync().ok());
  const auto validity = db::get_folder_uid_validity(f.db(), "acc", "inbox");
  ASSERT_TRUE(validity && *validity);

  // An older cache: its position has no validity beside it.
  {
    auto connection = db::Connection::open(f.db());
    ASSERT_TRUE(connection);
    // Clearing the validity alone leaves the position in place. The run must then go on from UID 3
    // and bring in only message 4, not take the missing value for a change of numbering.
    ASSERT_TRUE(connection->execute("UPDATE folders SET uid_validity = NULL"));
  }
  deliver(4, 4);
  auto older = f.sync();
  ASSERT_TRUE(older.ok()) << older.error();
  EXPECT_EQ(older->message, "1 e-mails novos sincronizados.");
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 1, 4));
  // The run has filled in the server's value, so a later change of numbering can be noticed.
  EXPECT_EQ(*db::get_folder_uid_validity(f.db(), "acc", "inbox"), *validity);

  // A row of the old numbering that the server no longer has, and one the user moved away.
  records::CachedMessage stale;
  stale.id = "acc:inbox:999";
  stale.accountId = "acc";
  stale.folder = "inbox";
  ASSERT_TRUE(db::upsert_cached_message(f.db(), stale));
  records::CachedMessage moved = stale;
  moved.id = "acc:inbox:998";
  moved.folder = "archive";
  ASSERT_TRUE(db::upsert_cached_message(f.db(), moved));
  // Any value other than the stored one means that the old UIDs no longer name the same messages.
  shared_dovecot().set_uid_validity(user, **validity + 1);
  const std::size_t announced = f.sink.events().size();

  auto renumbered = f.sync();
  ASSERT_TRUE(renumbered.ok()) << renumbered.error();
  EXPECT_EQ(renumbered->message, "Carga inicial concluida: 4 mensagens existentes sincronizadas.");
  EXPECT_EQ(f.sink.events().size(), announced);
  // The inbox is rebuilt from the server, so row 999 is gone. The row in the archive is kept, but
  // under an id that ends in the old validity, which frees "acc:inbox:998" for a message of the
  // new numbering.
  EXPECT_EQ(f.cached_ids("inbox"), inbox_ids("acc", 1, 4));
  EXPECT_EQ(f.cached_ids("archive"),
            (std::vector<std::string>{"acc:inbox:998@" + std::to_string(**validity)}));
  EXPECT_EQ(*db::get_folder_uid_validity(f.db(), "acc", "inbox"), **validity + 1);
  EXPECT_EQ(f.last_uid(), 4u);
}

// A row of the old numbering kept outside the inbox whose UID the new numbering gives to another
// message: neither takes anything of the other, and what the rules did to the old one stays its
// own.
TEST_F(SyncWithDovecot, ARenumberedInboxNeverMergesANewMessageIntoAnOldRow) {
  // Each case is a state the old row may be in when its id is needed for another message;
  // `rule_acted` adds records of a rule's success under that id.
  struct Case {
    std::string name;
    std::string folder;
    bool read;
    bool important;
    bool rule_acted;
  };
  const std::vector<Case> cases = {
      {"moved to the archive", "archive", false, false, false},
      {"flagged, in the archive", "archive", false, true, false},
      {"read, in the trash", "trash", true, false, false},
      {"a rule moved it", "archive", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerFixture fixture;
    const DovecotUser owner = shared_dovecot().add_user("segredo");
    for (int n = 1; n <= 3; ++n)
      shared_dovecot().deliver(owner, mail(n));
    fixture.save_account(shared_dovecot().port(), owner.name, owner.password);
    ASSERT_TRUE(fixture.sync().ok());
    const auto validity = db::get_folder_uid_validity(fixture.db(), "acc", "inbox");
    ASSERT_TRUE(validity && *validity);

    // The old numbering's UID 2 was another message, read whole and kept away from the inbox.
    records::CachedMessage old;
    // The same id as the row the first run stored for UID 2, so the upsert turns that row into the
    // old message, away from the inbox.
    old.id = "acc:inbox:2";
    old.accountId = "acc";
    old.folder = c.folder;
    old.subject = "Antiga";
    old.body = "corpo antigo";
    old.rawHeaders = "Message-ID: <antiga@example.com>\r\n";
    old.isRead = c.read;
    old.isImportant = c.important;
    ASSERT_TRUE(db::upsert_cached_message(fixture.db(), old));
    if (c.rule_acted) {
      // Both kinds of record are stored under the message id. Left there, they would make the new
      // UID 2 look like a message the rule had already dealt with.
      ASSERT_TRUE(db::record_rule_action_execution(fixture.db(), "acc", old.id, "rule-1", 1,
                                                   "a1:moveToFolder", "success", std::nullopt));
      ASSERT_TRUE(db::insert_rule_history_entry(fixture.db(), "rule-1", "acc", old.id, "success",
                                                {"moveToFolder"}, std::nullopt));
    }
    shared_dovecot().set_uid_validity(owner, **validity + 1);
    // The first run already showed the hook a message with the id "acc:inbox:2", so only the calls
    // after this point are counted below.
    const std::size_t hooked = fixture.hook.seen().size();

    auto renumbered = fixture.sync();
    ASSERT_TRUE(renumbered.ok()) << renumbered.error();
    const std::string kept_id = old.id + "@" + std::to_string(**validity);
    EXPECT_EQ(fixture.cached_ids(c.folder), std::vector<std::string>{kept_id});
    auto kept = db::get_cached_message(fixture.db(), "acc", kept_id);
    ASSERT_TRUE(kept && *kept);
    // The kept row must equal the old one in every field but the id.
    records::CachedMessage expected = old;
    expected.id = kept_id;
    EXPECT_EQ(**kept, expected);

    EXPECT_EQ(fixture.cached_ids("inbox"), inbox_ids("acc", 1, 3));
    auto fresh = db::get_cached_message(fixture.db(), "acc", "acc:inbox:2");
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ((*fresh)->folder, "inbox");
    EXPECT_EQ((*fresh)->subject, "Mensagem 2");
    // The account has no body rule, so the new row must have no body; "corpo antigo" here would
    // mean that the two rows had been merged.
    EXPECT_EQ((*fresh)->body, std::nullopt);
    EXPECT_FALSE((*fresh)->isRead);
    EXPECT_FALSE((*fresh)->isImportant);

    // The rules see the new message once, and nothing recorded for the old one stands in its way.
    const auto seen = fixture.hook.seen();
    EXPECT_EQ(
        std::count(seen.begin() + static_cast<std::ptrdiff_t>(hooked), seen.end(), "acc:inbox:2"),
        1);
    EXPECT_FALSE(*db::has_successful_rule_history(fixture.db(), "acc", "acc:inbox:2", "rule-1"));
    // The history moves with the row to its new id, and so it is found there only in the case
    // where the rule had acted.
    EXPECT_EQ(*db::has_successful_rule_history(fixture.db(), "acc", kept_id, "rule-1"),
              c.rule_acted);
    EXPECT_FALSE(*db::has_successful_rule_action(fixture.db(), "acc", "acc:inbox:2", "rule-1", 1,
                                                 "a1:moveToFolder"));
  }
}

// Dovecot's own list without CONDSTORE (nor QRESYNC, which implies it).
Dovecot& dovecot_without_condstore() {
  // A static local, so this server is started at the first call and then shared by later ones.
  static Dovecot server("imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT "
                        "LITERAL+ NAMESPACE CHILDREN SPECIAL-USE UIDPLUS MOVE");
  return server;
}

// Another program's session on the account, as a phone or webmail would hold.
struct OtherClient {
  // Connects to the server's own port and not through a relay, so its commands never appear among
  // the fetch lines a test counts. `tls` is declared before `client` because the client is built
  // from it.
  OtherClient(int port, const DovecotUser& user, const net::TlsTrust& trust)
      : tls(net::TlsClient::create(trust).value()),
        client(imap::Client::connect("localhost", static_cast<std::uint16_t>(port), tls).value()) {
    EXPECT_TRUE(client.login(user.name, user.password));
    EXPECT_TRUE(client.select("INBOX"));
  }
  // The session ends with the enclosing block, so the other client is logged out before the next
  // run starts.
  ~OtherClient() { (void)client.logout(); }
  void store(std::uint32_t uid, imap::FlagChange change, const std::string& flag) {
    const std::vector<std::uint32_t> uids = {uid};
    const std::vector<std::string> flags = {flag};
    auto stored = client.uid_store(uids, change, flags);
    EXPECT_TRUE(stored) << stored.error();
  }

  net::TlsClient tls;
  imap::Client client;
};

// Reads, flags, deletions and moves made by another client between two runs show in the cache
// after the next one, the server's CONDSTORE on and off: with it, the flags come as changes
// since the mod-sequence the last run stored.
TEST(SyncWithDovecotElsewhere, ChangesMadeByAnotherClientShowAfterTheNextRun) {
  struct Case {
    std::string name;
    // A function and not a reference, so that a server is started only when its case is reached.
    std::function<Dovecot&()> server;
    bool condstore;
  };
  // The lambdas return `std::ref` because a plain return would deduce `Dovecot` by value and try
  // to copy the server; the wrapper converts to the reference that `server` returns.
  const std::vector<Case> cases = {
      {"CONDSTORE on", [] { return std::ref(shared_dovecot()); }, true},
      {"CONDSTORE off", [] { return std::ref(dovecot_without_condstore()); }, false},
  };
  struct Cached {
    std::string id;
    bool read;
    bool important;
    bool operator==(const Cached&) const = default;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dovecot& server = c.server();
    WorkerFixture f;
    const DovecotUser owner = server.add_user("segredo");
    for (int n = 1; n <= 6; ++n)
      server.deliver(owner, mail(n));
    const auto cached = [&] {
      std::vector<Cached> rows;
      for (const std::string& id : f.cached_ids()) {
        auto row = db::get_cached_message(f.db(), "acc", id);
        EXPECT_TRUE(row && *row);
        rows.push_back({id, (*row)->isRead, (*row)->isImportant});
      }
      return rows;
    };
    // Synchronises through a new relay and returns the fetch commands sent. The run must find no
    // new mail, so each command returned is a flag fetch for mail already cached.
    const auto sync_through_relay = [&] {
      FetchCuttingRelay relay(server.port());
      f.save_account(relay.port(), owner.name, owner.password);
      auto result = f.sync();
      EXPECT_TRUE(result.ok()) << (result ? "" : result.error());
      EXPECT_EQ(result ? result->message : "", "Nenhum e-mail novo encontrado.");
      EXPECT_TRUE(relay.wait_done(10s));
      return fetch_lines(relay);
    };
    {
      OtherClient other(server.port(), owner, f.trust);
      EXPECT_EQ(other.client.capabilities().has("CONDSTORE"), c.condstore);
      // Read on the server before the first run, so message 3 enters the cache as read and the
      // later removal of \Seen can be seen as a change.
      other.store(3, imap::FlagChange::add, "\\Seen");
    }
    f.save_account(server.port(), owner.name, owner.password);
    ASSERT_TRUE(f.sync().ok());
    ASSERT_EQ(cached()[2], (Cached{"acc:inbox:3", true, false}));

    {
      OtherClient other(server.port(), owner, f.trust);
      other.store(1, imap::FlagChange::add, "\\Seen");
      other.store(2, imap::FlagChange::add, "\\Flagged");
      other.store(3, imap::FlagChange::remove, "\\Seen");
      // A deletion takes two steps in IMAP: the flag marks the message and the expunge removes it.
      // UID EXPUNGE is limited to message 4.
      other.store(4, imap::FlagChange::add, "\\Deleted");
      const std::vector<std::uint32_t> four = {4};
      const std::vector<std::uint32_t> five = {5};
      EXPECT_TRUE(other.client.uid_expunge(four));
      EXPECT_TRUE(other.client.uid_move(five, "Archive"));
    }
    const auto lines = sync_through_relay();
    // The range 1:6 still spans 4 and 5, which the server no longer has; those rows must leave the
    // cache although no flags come back for them.
    ASSERT_EQ(lines.size(), 1u);
    if (c.condstore)
      EXPECT_NE(lines[0].find(" UID FETCH 1:6 (FLAGS) (CHANGEDSINCE "), std::string::npos)
          << lines[0];
    else
      EXPECT_TRUE(lines[0].ends_with(" UID FETCH 1:6 (FLAGS)")) << lines[0];
    EXPECT_EQ(cached(), (std::vector<Cached>{{"acc:inbox:1", true, false},
                                             {"acc:inbox:2", false, true},
                                             {"acc:inbox:3", false, false},
                                             {"acc:inbox:6", false, false}}));

    {
      // Only 2 and 6 change this time, while 1 and 3 must keep what the previous run cached. With
      // CONDSTORE the server reports nothing for those two.
      OtherClient other(server.port(), owner, f.trust);
      other.store(2, imap::FlagChange::remove, "\\Flagged");
      other.store(6, imap::FlagChange::add, "\\Seen");
    }
    ASSERT_EQ(sync_through_relay().size(), 1u);
    EXPECT_EQ(cached(), (std::vector<Cached>{{"acc:inbox:1", true, false},
                                             {"acc:inbox:2", false, false},
                                             {"acc:inbox:3", false, false},
                                             {"acc:inbox:6", true, false}}));
    // Nothing changed since: with CONDSTORE the run asks for no flags at all.
    EXPECT_EQ(sync_through_relay().size(), c.condstore ? 0u : 1u);
    // Of the four rows left, 1 and 6 are read, which leaves 2 and 3 unread.
    EXPECT_EQ(f.config().accounts[0].folders[0].unreadCount, 2u);
  }
}

TEST_F(SyncWithDovecot, AnAccountSavedByAnotherCommandDuringTheRunSurvivesIt) {
  deliver(1, 1);
  save_account();
  // The hook runs in the middle of the synchronisation, so the second account is saved after the
  // run has started and before it writes its own results to the configuration.
  f.hook.on_call = [&](std::size_t, const records::CachedMessage&) -> Result<void> {
    auto saved = settings::update_app_config(f.settings, [](records::AppConfig& config) {
      records::MailAccount other;
      other.id = "other";
      other.displayName = "Outra";
      config.accounts.push_back(other);
      return Result<void>{};
    });
    return saved ? Result<void>{} : saved.take_error();
  };

  auto result = f.sync();
  ASSERT_TRUE(result.ok()) << result.error();
  const auto config = f.config();
  // A run that wrote back the configuration it had read at its start would drop the second
  // account. It has to apply its own values to the configuration as it stands at the end.
  ASSERT_EQ(config.accounts.size(), 2u);
  EXPECT_EQ(config.accounts[1].displayName, "Outra");
  EXPECT_EQ(config.accounts[0].lastSyncAt, result->finishedAt);
  // The answer carries the merged configuration as well, so a caller that shows it does not lose
  // the new account.
  EXPECT_EQ(result->config.accounts.size(), 2u);
}

} // namespace
} // namespace kalvo::sync
