// A synchronisation with nothing new over an inbox of 10,000 cached messages, their flags
// reconciled with the server's, against a local Dovecot over TLS; next to mbsync (FSync no)
// syncing the same unchanged INBOX into the Maildir it pulled before (its flag sync). Both
// sides start from the whole inbox already local, with a third of it read and a seventh flagged
// on the server. Run twice, on a Dovecot that offers CONDSTORE (Kalvo asks for the changes
// since its stored mod-sequence) and on one that does not (Kalvo fetches the flags of the whole
// range, as mbsync does). Pairs alternate which side runs first; the verdict is the median of
// the pairs' time ratios, and the exit status says whether Kalvo was at least as fast in both.
// Run by hand:
//   ./build-bench/bench/bench_sync_unchanged [pairs]

#include "bench_side.h"
#include "mbsync_side.h"
#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/imap/client.h"
#include "modules/sync/sync_worker.h"
#include "paired.h"
#include "tests/support/dovecot.h"
#include "tests/support/test_ca.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using bench::check;

constexpr std::uint32_t kMessages = 10'000;

std::string message(std::uint32_t n) {
  return fmt::format("From: Remetente {0} <r{0}@example.com>\r\n"
                     "To: Ana <ana@example.com>\r\n"
                     "Subject: Assunto da mensagem {1}\r\n"
                     "Date: Mon, 4 Mar 2024 10:{2:02}:00 -0300\r\n"
                     "Message-ID: <unchanged{1}@example.com>\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                     "Olá, segue a mensagem {1}.\r\n",
                     n % 37, n, n % 60);
}

// A third read and a seventh flagged, set by another session before either side looks.
void mark_on_server(int port, const test_support::DovecotUser& user) {
  const net::TlsClient tls =
      net::TlsClient::create(
          net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string()))
          .value();
  auto client = imap::Client::connect("localhost", static_cast<std::uint16_t>(port), tls);
  check(client);
  check(client->login(user.name, user.password));
  check(client->select("INBOX"));
  std::vector<std::uint32_t> read;
  std::vector<std::uint32_t> flagged;
  for (std::uint32_t uid = 1; uid <= kMessages; ++uid) {
    if (uid % 3 == 0)
      read.push_back(uid);
    if (uid % 7 == 0)
      flagged.push_back(uid);
  }
  check(client->uid_store(read, imap::FlagChange::add, std::vector<std::string>{"\\Seen"}));
  check(client->uid_store(flagged, imap::FlagChange::add, std::vector<std::string>{"\\Flagged"}));
  check(client->logout());
}

// One data folder whose cache holds the whole inbox, brought in untimed by a run that started
// from position 0.
struct KalvoSide : bench::BenchSide {
  sync::AccountSyncLocks locks;
  rules::NoSyncRulesHook hook;
  bench::DiscardingSink sink;

  KalvoSide(int port, const test_support::DovecotUser& user) {
    records::MailAccount account = bench::dovecot_account(port, user);
    account.folders = {{"inbox", "Caixa de entrada", "inbox", 0}};
    save_account(account, user.password);
    check(db::save_folder_last_uid(database(), "bench", "inbox", 0));
    sync();
    if (fetched != kMessages)
      throw std::runtime_error(fmt::format("Kalvo brought in {} messages", fetched));
  }

  std::string database() const {
    return settings::resolve_cache_database_path(settings.environment).string();
  }

  void sync() {
    auto result = sync::sync_account_mailbox(
        {.session = session(), .locks = locks, .rules_hook = hook}, &sink, "bench");
    check(result);
    fetched = result->fetchedCount;
  }

  // Nothing new, every row kept, the server's flags in the cache.
  void check_result() const {
    auto ids = db::list_message_ids_in_folder(database(), "bench", "inbox");
    check(ids);
    auto unread = db::count_unread_messages(database(), "bench", "inbox");
    check(unread);
    const std::uint32_t expected_unread = kMessages - kMessages / 3;
    if (fetched != 0 || ids->size() != kMessages || *unread != expected_unread)
      throw std::runtime_error(
          fmt::format("Kalvo fetched {}, holds {} rows, {} unread", fetched, ids->size(), *unread));
  }

  std::uint64_t fetched = 0;
};

// The pairs on one server; true when the median ratio is at most 1.
bool run_on(const std::string& name, test_support::Dovecot& dovecot, int pairs) {
  const auto user = dovecot.add_user("segredo");
  for (std::uint32_t n = 1; n <= kMessages; ++n)
    dovecot.deliver(user, message(n));
  mark_on_server(dovecot.port(), user);
  bench::MbsyncSide mbsync(dovecot.port(), user);
  mbsync.sync();
  mbsync.check_result(kMessages);
  KalvoSide kalvo(dovecot.port(), user);
  // One untimed run each: what the first look at a settled mailbox costs Dovecot is paid here.
  kalvo.sync();
  kalvo.check_result();
  mbsync.sync();

  const auto pairs_run = bench::run_pairs(
      pairs, [&] { kalvo.sync(); }, [&] { mbsync.sync(); }, {},
      [&] {
        kalvo.check_result();
        mbsync.check_result(kMessages);
      });
  std::printf("%s\n", name.c_str());
  std::printf("  Kalvo, sync_account_mailbox (ms): %s\n",
              bench::describe(bench::spread_of(pairs_run.subject), 1).c_str());
  std::printf("  mbsync, FSync no (ms):            %s\n",
              bench::describe(bench::spread_of(pairs_run.base), 1).c_str());
  const bench::Spread ratio = bench::spread_of(pairs_run.ratios);
  std::printf("  time ratio Kalvo / mbsync (min / median / max): %s\n",
              bench::describe(ratio).c_str());
  return ratio.median <= 1.0;
}

} // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::printf("%u cached inbox messages, nothing new; %d pairs\n", kMessages, pairs);
  test_support::Dovecot with_condstore;
  const bool condstore = run_on("Dovecot with CONDSTORE", with_condstore, pairs);
  test_support::Dovecot without_condstore(
      "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ NAMESPACE "
      "CHILDREN SPECIAL-USE UIDPLUS MOVE");
  const bool plain = run_on("Dovecot without CONDSTORE", without_condstore, pairs);
  const bool met = condstore && plain;
  std::printf("goal, median ratio <= 1.0 on both servers: %s\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
