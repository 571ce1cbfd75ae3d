// The rules acting on real mail against a local Dovecot over TLS: 1,000 inbox messages, one rule
// that moves the 500 invoices among them to Archive and marks them read. apply_rules_to_message
// over all 1,000 cached messages, next to a bare loop of the IMAP client sending the same
// commands on a second mailbox with the same mail, one connection per operation as the
// operations open them; then the same moves on one session, and the cost per matched rule when
// the servers are a recording fake (the rule store's records and the cache steps remain).
// Run by hand:
//   ./build-bench/bench/bench_rule_actions

#include "bench_side.h"
#include "modules/db/cache_database.h"
#include "modules/db/connection.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_store.h"
#include "modules/rule_actions/apply_rules.h"
#include "modules/rule_actions/recording_mail_backend.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/sync_worker.h"
#include "tests/support/dovecot.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using Clock = std::chrono::steady_clock;
using bench::check;

constexpr int kMessages = 1000;

std::string message(int n) {
  const bool invoice = n % 2 == 0;
  return fmt::format("From: Remetente {0} <r{0}@example.com>\r\n"
                     "To: Ana <ana@example.com>\r\n"
                     "Subject: {1} {2}\r\n"
                     "Date: Mon, 4 Mar 2024 10:{3:02}:00 -0300\r\n"
                     "Message-ID: <bench{2}@example.com>\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                     "Segue o documento {2}.\r\n",
                     n % 37, invoice ? "Fatura" : "Aviso", n, n % 60);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

records::MailRule invoice_rule() {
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
  records::RuleAction read;
  read.id = "ler";
  read.order = 1;
  read.actionType = "markAsRead";
  rule.actions = {move, read};
  return rule;
}

// A data folder whose cache holds the user's whole inbox, and the services the rules use.
struct KalvoSide : bench::BenchSide {
  sync::AccountSyncLocks locks;
  rules::NoSyncRulesHook hook;
  records::MailAccount account;

  KalvoSide(int port, const test_support::DovecotUser& user) {
    account.id = "bench";
    account.email = "ana@example.com";
    account.enabled = true;
    account.imap = {.host = "localhost",
                    .port = static_cast<std::uint16_t>(port),
                    .security = "sslTls",
                    .username = user.name};
    account.auth.method = "password";
    account.auth.secretRef = "account:bench:mail-secret";
    account.folders = {{"inbox", "Caixa de entrada", "inbox", 0}};
    save_account(account, user.password);
  }

  void sync() {
    const sync::WorkerContext context{.session = session(), .locks = locks, .rules_hook = hook};
    check(sync::sync_account_mailbox(context, nullptr, "bench"));
  }

  std::vector<records::CachedMessage> inbox() {
    auto messages = db::list_rule_candidate_messages(db(), "bench", std::string("inbox"), false,
                                                     std::nullopt, kMessages);
    check(messages);
    if (messages->size() != kMessages)
      throw std::runtime_error(fmt::format("{} messages cached", messages->size()));
    return *messages;
  }
};

// The INBOX UID of each invoice, looked up once by its Message-ID: the server numbers a batch of
// deliveries in an order of its own.
std::vector<std::uint32_t> invoice_uids(KalvoSide& side, const std::vector<int>& invoices) {
  auto client = sync::open_imap_session(side.session(), side.account);
  check(client);
  check(client->select("INBOX"));
  std::vector<std::uint32_t> uids;
  for (const int n : invoices) {
    auto found = client->uid_search_header("Message-ID", fmt::format("<bench{}@example.com>", n));
    check(found);
    if (found->size() != 1)
      throw std::runtime_error(fmt::format("invoice {} found {} times", n, found->size()));
    uids.push_back(found->front());
  }
  check(client->logout());
  return uids;
}

// The commands the two actions send, by the client alone: per invoice, one session for the move
// of its INBOX UID and one for the flag on the message found by Message-ID in Archive.
double bare_loop(KalvoSide& side, const std::vector<int>& invoices,
                 const std::vector<std::uint32_t>& uids) {
  const sync::Context context = side.session();
  const std::array<std::string, 1> seen{"\\Seen"};
  const auto start = Clock::now();
  for (std::size_t i = 0; i < invoices.size(); ++i) {
    const int n = invoices[i];
    {
      auto client = sync::open_imap_session(context, side.account);
      check(client);
      auto capabilities = client->capability();
      check(capabilities);
      check(client->select("INBOX"));
      check(client->uid_move(std::span(&uids[i], 1), "Archive"));
      check(client->logout());
    }
    {
      auto client = sync::open_imap_session(context, side.account);
      check(client);
      check(client->select("Archive"));
      auto uids = client->uid_search_header("Message-ID", fmt::format("<bench{}@example.com>", n));
      check(uids);
      check(client->uid_store(*uids, imap::FlagChange::add, seen));
      check(client->logout());
    }
  }
  return seconds_since(start);
}

} // namespace

int main() {
  test_support::Dovecot dovecot;
  const auto rules_user = dovecot.add_user("segredo");
  const auto bare_user = dovecot.add_user("segredo");
  const auto session_user = dovecot.add_user("segredo");
  KalvoSide rules_side(dovecot.port(), rules_user);
  KalvoSide bare_side(dovecot.port(), bare_user);
  KalvoSide session_side(dovecot.port(), session_user);
  // An empty first run, so that the next one takes every message and not the newest 100.
  rules_side.sync();
  std::vector<int> invoices;
  for (int n = 1; n <= kMessages; ++n) {
    const std::string mail = message(n);
    dovecot.deliver(rules_user, mail);
    dovecot.deliver(bare_user, mail);
    dovecot.deliver(session_user, mail);
    if (n % 2 == 0)
      invoices.push_back(n);
  }
  rules_side.sync();
  const std::vector<records::CachedMessage> inbox = rules_side.inbox();
  auto stored = db::replace_mail_rules(rules_side.db(), {invoice_rule()}, std::nullopt);
  check(stored);

  // Untimed: these sessions also let Dovecot index the two mailboxes, as the synchronisation
  // did for the rules' one.
  const std::vector<std::uint32_t> bare_uids = invoice_uids(bare_side, invoices);
  const std::vector<std::uint32_t> session_uids = invoice_uids(session_side, invoices);

  // As the synchronisation and a manual run do, a connection is held while the rules run.
  auto held = db::Connection::open(rules_side.db());
  check(held);
  rule_actions::SyncMailBackend backend(rules_side.session());
  std::uint32_t matched = 0;
  std::uint32_t executed = 0;
  auto start = Clock::now();
  for (const records::CachedMessage& cached : inbox) {
    auto applied = rule_actions::apply_rules_to_message(backend, rules_side.db(),
                                                        rules_side.account, cached, *stored, false);
    check(applied);
    matched += applied->matched_rules;
    executed += applied->executed_actions;
  }
  const double rules_seconds = seconds_since(start);
  if (matched != invoices.size() || executed != 2 * invoices.size())
    throw std::runtime_error(fmt::format("{} rules and {} actions applied", matched, executed));

  const double bare_seconds = bare_loop(bare_side, invoices, bare_uids);

  // The same moves on one session.
  double session_seconds = 0;
  {
    auto client = sync::open_imap_session(session_side.session(), session_side.account);
    check(client);
    check(client->select("INBOX"));
    start = Clock::now();
    for (const std::uint32_t& uid : session_uids)
      check(client->uid_move(std::span(&uid, 1), "Archive"));
    session_seconds = seconds_since(start);
    check(client->logout());
  }

  // The rule over the same cache with no server at all.
  test_support::TempDir fake_dir;
  const std::string fake_db = (fake_dir.path() / "cache.sqlite").string();
  check(db::open_cache_database(fake_db));
  for (const records::CachedMessage& cached : inbox)
    check(db::upsert_cached_message(fake_db, cached));
  auto fake_rules = db::replace_mail_rules(fake_db, {invoice_rule()}, std::nullopt);
  check(fake_rules);
  rule_actions::testing::RecordingMailBackend fake;
  auto fake_held = db::Connection::open(fake_db);
  check(fake_held);
  start = Clock::now();
  for (const records::CachedMessage& cached : inbox)
    check(rule_actions::apply_rules_to_message(fake, fake_db, rules_side.account, cached,
                                               *fake_rules, false));
  const double fake_seconds = seconds_since(start);

  std::printf("%d inbox messages, %zu matched (move to Archive, then mark read)\n", kMessages,
              invoices.size());
  std::printf("apply_rules_to_message over all:   %7.3f s (%5.2f ms per matched message)\n",
              rules_seconds, rules_seconds * 1000 / static_cast<double>(invoices.size()));
  std::printf("bare client, a session per op:     %7.3f s (%5.2f ms per matched message)\n",
              bare_seconds, bare_seconds * 1000 / static_cast<double>(invoices.size()));
  std::printf("ratio:                             %7.3f (must stay under 1.15)\n",
              rules_seconds / bare_seconds);
  std::printf("the %zu moves on one session:      %7.3f s (%5.2f ms per move)\n", invoices.size(),
              session_seconds, session_seconds * 1000 / static_cast<double>(invoices.size()));
  std::printf("fake backend, over all:            %7.3f s (%5.3f ms per matched rule)\n",
              fake_seconds, fake_seconds * 1000 / static_cast<double>(invoices.size()));
  return rules_seconds / bare_seconds < 1.15 ? 0 : 1;
}
