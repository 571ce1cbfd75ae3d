// Rule runs ended where no run should end, against Dovecot and aiosmtpd: a process killed at a
// random moment of a run that moves and forwards. After a new start (a synchronisation, the
// same rules over what is still in the inbox, another synchronisation) the cache shows every
// message where the server holds it, and no forward went out twice: a forward claimed and never
// confirmed is not sent again, and the rule's history says so.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/db/message_queries.h"
#include "modules/db/pending_changes.h"
#include "modules/db/rule_history.h"
#include "modules/rule_actions/forwarding_mail_backend.h"
#include "modules/rule_actions/rules_sync_hook.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/testing/fetch_cutting_relay.h"
#include "modules/sync/testing/mirror_snapshot.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/aiosmtpd.h"
#include "tests/support/dovecot.h"
#include "tests/support/wait.h"

namespace kalvo::rule_actions {
namespace {

using namespace std::chrono_literals;
using test_support::shared_dovecot;

constexpr int kMessages = 4;
const std::vector<std::string> kFolders = {"inbox", "archive"};

std::string mail(int n) {
  return "From: Ana <ana@example.com>\r\nTo: Bia <bia@example.com>\r\nSubject: Mensagem " +
         std::to_string(n) + "\r\nDate: Mon, 4 Mar 2024 10:00:00 +0000\r\nMessage-ID: <m" +
         std::to_string(n) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Olá.\r\n";
}

records::RuleAction action(std::string id, std::int32_t order, std::string type) {
  records::RuleAction made;
  made.id = std::move(id);
  made.order = order;
  made.actionType = std::move(type);
  return made;
}

// Every message is forwarded, then moved to Arquivo and marked read there.
std::vector<records::MailRule> rules() {
  records::MailRule forward;
  forward.id = "encaminhar";
  forward.accountId = "acc";
  forward.name = "Encaminhar";
  forward.order = 0;
  forward.conditions = {{"subject", "contains", "Mensagem"}};
  forward.actions = {action("f1", 0, "forward")};
  forward.actions[0].forwardTo = "carla@example.org";
  records::MailRule archive = forward;
  archive.id = "arquivar";
  archive.name = "Arquivar";
  archive.order = 1;
  archive.actions = {action("m1", 0, "moveToFolder"), action("r1", 1, "markAsRead")};
  archive.actions[0].targetFolderId = "archive";
  archive.actions[0].targetRemoteId = "archive";
  return {forward, archive};
}

// The real backend whose n-th forward ends the process right after its claim is made (the
// forward not sent) or right after the server took it (sent, not confirmed).
class DyingAtAForward final : public testing::ForwardingMailBackend {
public:
  enum class When { after_claim, after_send };
  DyingAtAForward(MailBackend& inner, int nth, When when)
      : ForwardingMailBackend(inner), nth_(nth), when_(when) {}

  Result<records::SendEmailResult> send_smtp_message(const records::SendEmailRequest& request,
                                                     const SendClaim& claim = {}) override {
    const bool dying = ++sent_ == nth_;
    if (dying && when_ == When::after_claim) {
      const SendClaim last = [&]() -> Result<void> {
        KALVO_CHECK(claim());
        ::kill(::getpid(), SIGKILL);
        return {};
      };
      return ForwardingMailBackend::send_smtp_message(request, last);
    }
    auto result = ForwardingMailBackend::send_smtp_message(request, claim);
    if (dying)
      ::kill(::getpid(), SIGKILL);
    return result;
  }

private:
  const int nth_;
  const When when_;
  int sent_ = 0;
};

std::unique_ptr<test_support::Aiosmtpd>& smtp() {
  static std::unique_ptr<test_support::Aiosmtpd> server =
      std::make_unique<test_support::Aiosmtpd>();
  return server;
}

// One account of its own on Dovecot, sending through aiosmtpd, its inbox cached by real
// synchronisations (message n under UID n) and the rules stored.
struct Round {
  Round() : user(shared_dovecot().add_user(smtp()->password())) {
    account = f.save_account(shared_dovecot().port(), user.name, user.password);
    account.email = test_support::Aiosmtpd::kUser;
    account.smtp = {"localhost", static_cast<std::uint16_t>(smtp()->implicit_port()), "sslTls",
                    test_support::Aiosmtpd::kUser};
    EXPECT_TRUE(save(account.imap.port));
    for (int n = 1; n <= kMessages; ++n) {
      shared_dovecot().deliver(user, mail(n));
      auto synced = f.sync();
      EXPECT_TRUE(synced) << synced.error();
    }
    auto config = settings::load_app_config(f.settings);
    EXPECT_TRUE(config) << config.error();
    if (config)
      stored = config->rules;
  }

  // The account with its IMAP server at `port` (the relay's, or Dovecot's) and the rules, saved.
  bool save(int port) {
    account.imap.port = static_cast<std::uint16_t>(port);
    records::AppConfig config = f.config();
    config.accounts = {account};
    if (config.rules.empty())
      config.rules = rules();
    return settings::save_app_config(f.settings, config).ok();
  }

  // The synchronisation's rules hook over the cached inbox, in UID order.
  void run_rules(MailBackend& through) {
    RulesSyncHook hook(through, locks);
    for (const std::string& id : f.cached_ids("inbox")) {
      auto row = db::get_cached_message(f.db(), "acc", id);
      if (row && *row)
        (void)hook.apply_rules_to_synced_message(f.db(), account, **row, {}, stored);
    }
  }

  sync::testing::WorkerFixture f;
  test_support::DovecotUser user;
  records::MailAccount account;
  SyncMailBackend backend{f.context().session};
  RuleApplicationLocks locks;
  std::vector<records::MailRule> stored;
  std::size_t smtp_before = smtp()->deliveries().size();
};

std::uint32_t test_seed() {
  if (const char* given = std::getenv("KALVO_TEST_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

TEST(RuleRunsKilled, AtAnyMomentLeaveTheCacheAsTheServerIsAndSendNoForwardTwice) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE("KALVO_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  // The lines of the server's that a whole run takes, counted on a run nothing stops.
  std::size_t lines = 0;
  {
    Round round;
    sync::testing::FetchCuttingRelay relay(shared_dovecot().port(),
                                           sync::testing::ServerLineHold{SIZE_MAX});
    ASSERT_TRUE(round.save(relay.port()));
    round.run_rules(round.backend);
    lines = relay.server_lines();
  }
  ASSERT_GT(lines, 10u);

  constexpr int kMoments = 30;
  for (int moment = 0; moment < kMoments; ++moment) {
    // Two moments in three fall on a line of the server's, the others at a forward.
    const bool at_a_line = std::uniform_int_distribution<int>(0, 2)(random) != 0;
    const std::size_t line = std::uniform_int_distribution<std::size_t>(1, lines)(random);
    const int forward = std::uniform_int_distribution<int>(1, kMessages)(random);
    const auto when = std::uniform_int_distribution<int>(0, 1)(random) == 0
                          ? DyingAtAForward::When::after_claim
                          : DyingAtAForward::When::after_send;
    SCOPED_TRACE(at_a_line ? "killed at server line " + std::to_string(line) + " of " +
                                 std::to_string(lines)
                           : "killed at forward " + std::to_string(forward) +
                                 (when == DyingAtAForward::When::after_claim ? " after its claim"
                                                                             : " after its send"));
    Round round;
    sync::testing::FetchCuttingRelay relay(
        shared_dovecot().port(), sync::testing::ServerLineHold{at_a_line ? line : SIZE_MAX});
    ASSERT_TRUE(round.save(relay.port()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DyingAtAForward dying(round.backend, at_a_line ? 0 : forward, when);
      round.run_rules(dying);
      ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    ASSERT_TRUE(test_support::eventually(60s, [&] {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      return ended || relay.held();
    }));
    if (!ended) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(round.save(shared_dovecot().port()));

    auto synced = round.f.sync();
    ASSERT_TRUE(synced) << synced.error();
    round.run_rules(round.backend);
    synced = round.f.sync();
    ASSERT_TRUE(synced) << synced.error();

    EXPECT_EQ(sync::testing::describe(sync::testing::cache_mirror(round.f.db(), "acc", kFolders)),
              sync::testing::describe(sync::testing::server_mirror(round.f.context().session,
                                                                   round.account, kFolders)));

    // Each forward left at most once; one that never left was claimed and is reported.
    std::map<std::string, int> forwards;
    const auto deliveries = smtp()->deliveries();
    for (std::size_t i = round.smtp_before; i < deliveries.size(); ++i) {
      const std::string& data = deliveries[i].data;
      const auto subject = data.find("Subject: Fwd: ");
      ASSERT_NE(subject, std::string::npos);
      ++forwards[data.substr(subject + 14, data.find("\r\n", subject) - subject - 14)];
    }
    auto history = db::query_rule_history(round.f.db(), std::string("acc"), std::nullopt, 500);
    ASSERT_TRUE(history) << history.error();
    for (int n = 1; n <= kMessages; ++n) {
      const std::string subject = "Mensagem " + std::to_string(n);
      EXPECT_LE(forwards[subject], 1) << subject;
      if (forwards[subject] == 0) {
        const bool reported = std::any_of(history->begin(), history->end(), [&](const auto& e) {
          return e.ruleId == "encaminhar" && e.result == "error" && e.error &&
                 e.error->find("não será enviado de novo") != std::string::npos;
        });
        EXPECT_TRUE(reported) << subject;
      }
    }
    auto connection = db::Connection::open(round.f.db());
    ASSERT_TRUE(connection) << connection.error();
    auto pending = db::pending_change_message_ids(*connection, "acc");
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_TRUE(pending->empty());
    if (::testing::Test::HasFailure())
      break;
  }
}

} // namespace
} // namespace kalvo::rule_actions
