// The rules moving real mail on a local Dovecot over TLS: a manual rule run whose one rule moves
// every one of 1,000 inbox messages to Archive, next to a bare loop of the IMAP client sending
// the same 1,000 UID MOVEs over one session of its own. Each round gives both sides a fresh
// mailbox with the same mail (the run's brought into a fresh cache by a real synchronisation,
// the loop's read once in the same way, untimed); the two then run one after the other, in turns
// which one goes first. The run's side counts from the command to its result: the configuration,
// the candidates, the login, and for each message its lock, its records in the rule store and
// its cache step. The loop's counts from its login to its LOGOUT and keeps nothing locally. The
// verdict is on the paired ratios: the median must stay at or under 1.15.
// Run by hand:
//   ./build-bench/bench/bench_rule_actions [rounds=7]

#include "bench_side.h"
#include "modules/db/message_queries.h"
#include "modules/rule_actions/cancelled_rule_runs.h"
#include "modules/rule_actions/rule_application_locks.h"
#include "modules/rule_actions/rule_runs.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/sync_worker.h"
#include "paired.h"
#include "tests/support/dovecot.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using bench::check;

constexpr int kMessages = 1000;
constexpr double kGoal = 1.15;

std::string message(int n) {
  return fmt::format("From: Remetente {0} <r{0}@example.com>\r\n"
                     "To: Ana <ana@example.com>\r\n"
                     "Subject: Fatura {1}\r\n"
                     "Date: Mon, 4 Mar 2024 10:{2:02}:00 -0300\r\n"
                     "Message-ID: <bench{1}@example.com>\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                     "Segue o documento {1}.\r\n",
                     n % 37, n, n % 60);
}

records::MailRule archive_rule() {
  records::MailRule rule;
  rule.id = "faturas";
  rule.accountId = "bench";
  rule.name = "Faturas";
  rule.conditions = {{"subject", "contains", "fatura"}};
  records::RuleAction move;
  move.id = "mover";
  move.actionType = "moveToFolder";
  move.targetFolderId = "archive";
  move.targetRemoteId = "archive";
  rule.actions = {move};
  return rule;
}

// Counts the progress events a window would get.
class CountingSink final : public notifications::EventSink {
public:
  void emit_event(std::string_view, std::string) override { ++events; }
  void show_main_window() override {}
  std::atomic<std::uint64_t> events = 0;
};

// A fresh data folder and Dovecot user whose inbox holds the 1,000 messages.
struct Side : bench::BenchSide {
  sync::AccountSyncLocks locks;
  rules::NoSyncRulesHook hook;
  test_support::DovecotUser user;
  records::MailAccount account;

  explicit Side(test_support::Dovecot& dovecot) {
    user = dovecot.add_user("segredo");
    account = bench::dovecot_account(dovecot.port(), user);
    account.folders = {{"inbox", "Caixa de entrada", "inbox", 0},
                       {"archive", "Arquivo", "archive", 0}};
    save_account(account, user.password);
    // An empty first synchronisation, so that the next one takes every message, not the newest
    // 100; it also makes the user's folders.
    sync();
    for (int n = 1; n <= kMessages; ++n)
      dovecot.deliver(user, message(n));
  }

  void sync() {
    const sync::WorkerContext context{.session = session(), .locks = locks, .rules_hook = hook};
    check(sync::sync_account_mailbox(context, nullptr, "bench"));
  }
};

// The run's side, its cache filled and its rule saved: everything but the run itself.
struct RunSide : Side {
  explicit RunSide(test_support::Dovecot& dovecot) : Side(dovecot) {
    sync();
    auto cached = db::list_rule_candidate_messages(db(), "bench", std::string("inbox"), false,
                                                   std::nullopt, kMessages);
    check(cached);
    if (cached->size() != kMessages)
      throw std::runtime_error(fmt::format("{} messages cached", cached->size()));
    save_account(account, user.password, {archive_rule()});
  }

  void run() {
    const sync::Context services = session();
    rule_actions::SyncMailBackend backend(services);
    const rule_actions::RuleRunContext context{.settings = settings,
                                               .clock = clock,
                                               .backend = backend,
                                               .cancelled_runs = cancelled,
                                               .application_locks = application_locks};
    auto result = rule_actions::run_rules_now(context, &sink,
                                              {.runId = "bench-run",
                                               .accountId = "bench",
                                               .scope = "inbox",
                                               .folderId = std::nullopt,
                                               .days = std::nullopt,
                                               .limit = kMessages,
                                               .confirmed = true});
    check(result);
    if (result->actionCount != kMessages || result->errorCount != 0)
      throw std::runtime_error(fmt::format("the run moved {} messages, {} failed: {}",
                                           result->actionCount, result->errorCount,
                                           result->errors.empty() ? "" : result->errors.front()));
  }

  rule_actions::CancelledRuleRuns cancelled;
  rule_actions::RuleApplicationLocks application_locks;
  CountingSink sink;
};

// The loop's side: the UIDs of its inbox, read with what the synchronisation reads of them.
struct LoopSide : Side {
  explicit LoopSide(test_support::Dovecot& dovecot) : Side(dovecot) {
    auto client = sync::open_imap_session(session(), account);
    check(client);
    check(client->select("INBOX"));
    auto found = client->uid_search_all();
    check(found);
    uids = *found;
    if (uids.size() != kMessages)
      throw std::runtime_error(fmt::format("{} messages in the loop's inbox", uids.size()));
    check(client->uid_fetch(
        uids,
        {.uid = true, .flags = true, .body_structure = true, .body = imap::BodySection::header}));
    check(client->logout());
  }

  void run() {
    auto client = sync::open_imap_session(session(), account);
    check(client);
    check(client->select("INBOX"));
    for (const std::uint32_t& uid : uids)
      check(client->uid_move(std::span(&uid, 1), "Archive"));
    check(client->logout());
  }

  std::vector<std::uint32_t> uids;
};

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: bench_rule_actions [rounds=7]\n");
    return 2;
  }
  try {
    test_support::Dovecot dovecot;
    // Each pair's sides are new: a fresh data folder and user, set up outside the times.
    std::optional<RunSide> run_side;
    std::optional<LoopSide> loop_side;
    const bench::Pairs pairs = bench::run_pairs(
        rounds, [&] { run_side->run(); }, [&] { loop_side->run(); },
        [&] {
          loop_side.reset();
          run_side.reset();
          run_side.emplace(dovecot);
          loop_side.emplace(dovecot);
        },
        [&] {
          if (run_side->sink.events != kMessages)
            throw std::runtime_error(
                fmt::format("{} progress events", run_side->sink.events.load()));
        });
    for (std::size_t i = 0; i < pairs.ratios.size(); ++i)
      std::printf("round %zu: rule run %8.1f ms, bare loop %8.1f ms, ratio %.3f\n", i + 1,
                  pairs.subject[i], pairs.base[i], pairs.ratios[i]);
    const bench::Spread ratio = bench::spread_of(pairs.ratios);
    std::printf("%d moves, %d rounds (min / median / max)\n", kMessages, rounds);
    std::printf("rule run:   %s ms\n", bench::describe(bench::spread_of(pairs.subject), 1).c_str());
    std::printf("bare loop:  %s ms\n", bench::describe(bench::spread_of(pairs.base), 1).c_str());
    std::printf("ratio:      %s (goal: median at or under %.2f)\n", bench::describe(ratio).c_str(),
                kGoal);
    return ratio.median <= kGoal ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_rule_actions: %s\n", error.what());
    return 2;
  }
}
