// Rules acting on real servers: Dovecot (and one without MOVE) for the IMAP actions and the
// synchronisation's hook, aiosmtpd for the forward. The cache is filled by a real
// synchronisation, so the messages carry the ids, folders and raw headers the rules meet in use.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_history.h"
#include "modules/db/rule_store.h"
#include "modules/db/test_support.h"
#include "modules/rule_actions/apply_rules.h"
#include "modules/rule_actions/rules_sync_hook.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/worker_test_support.h"
#include "tests/support/aiosmtpd.h"
#include "tests/support/dovecot.h"

namespace kalvo::rule_actions {
namespace {

using test_support::Dovecot;
using test_support::DovecotUser;
using test_support::shared_dovecot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

Dovecot& dovecot_without_move() {
  static Dovecot server(
      "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ "
      "NAMESPACE CHILDREN SPECIAL-USE UIDPLUS");
  return server;
}

std::string mail(int n, bool with_message_id = true) {
  std::string text = "From: Ana <ana@example.com>\r\n"
                     "To: Bia <bia@example.com>\r\n"
                     "Subject: Mensagem " +
                     std::to_string(n) +
                     "\r\n"
                     "Date: Mon, 4 Mar 2024 10:00:00 +0000\r\n";
  if (with_message_id)
    text += "Message-ID: <m" + std::to_string(n) + "@example.com>\r\n";
  return text + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOlá.\r\n";
}

records::RuleAction make_action(std::string id, std::int32_t order, std::string type,
                                std::optional<std::string> target = std::nullopt) {
  records::RuleAction action;
  action.id = std::move(id);
  action.order = order;
  action.actionType = std::move(type);
  if (target) {
    action.targetFolderId = target;
    action.targetRemoteId = target;
  }
  return action;
}

records::MailRule make_rule(std::string id, std::int32_t order, std::string subject,
                            std::vector<records::RuleAction> actions) {
  records::MailRule rule;
  rule.id = id;
  rule.accountId = "acc";
  rule.name = "Regra " + id;
  rule.order = order;
  rule.conditions = {{"subject", "is", std::move(subject)}};
  rule.actions = std::move(actions);
  return rule;
}

struct MailboxView {
  std::uint32_t uid = 0;
  std::vector<std::string> flags;
};

class RulesWithDovecot : public ::testing::Test {
protected:
  explicit RulesWithDovecot(Dovecot& server = shared_dovecot())
      : server(server), user(server.add_user("segredo")) {
    account = f.save_account(server.port(), user.name, user.password);
  }

  // Delivers the messages and brings them into the cache with synchronisations that run no rule,
  // one per message, so that message n gets UID n (the server numbers a batch of deliveries in
  // an order of its own).
  void deliver_and_sync(int first, int last, bool with_message_id = true) {
    for (int n = first; n <= last; ++n) {
      server.deliver(user, mail(n, with_message_id));
      auto synced = f.sync();
      ASSERT_TRUE(synced) << synced.error();
    }
  }

  // The cached messages' subjects, by id.
  std::vector<std::string> subjects(const std::vector<std::string>& ids) {
    std::vector<std::string> found;
    for (const std::string& id : ids) {
      auto row = db::get_cached_message(f.db(), "acc", id);
      EXPECT_TRUE(row && *row) << id;
      found.push_back(row && *row ? (*row)->subject : std::string());
    }
    return found;
  }

  records::CachedMessage cached(std::uint32_t uid) {
    auto row = db::get_cached_message(f.db(), "acc", "acc:inbox:" + std::to_string(uid));
    EXPECT_TRUE(row && *row) << uid;
    return row && *row ? **row : records::CachedMessage{};
  }

  Result<rules::RuleApplication> apply(const std::vector<records::MailRule>& rules,
                                       std::uint32_t uid) {
    auto stored = db::replace_mail_rules(f.db(), rules, std::nullopt);
    EXPECT_TRUE(stored) << stored.error();
    return apply_rules_to_message(backend, f.db(), account, cached(uid), stored ? *stored : rules,
                                  false);
  }

  // What a second session sees of the message with this Message-ID in the mailbox.
  std::optional<MailboxView> look(const std::string& mailbox, int n) {
    auto client = sync::open_imap_session(f.context().session, account);
    EXPECT_TRUE(client) << client.error();
    if (!client)
      return std::nullopt;
    EXPECT_TRUE(client->select(mailbox));
    auto uids = client->uid_search_header("Message-ID", "<m" + std::to_string(n) + "@example.com>");
    EXPECT_TRUE(uids) << uids.error();
    std::optional<MailboxView> view;
    if (uids && !uids->empty()) {
      auto fetched = client->uid_fetch(*uids, {.uid = true, .flags = true});
      EXPECT_TRUE(fetched) << fetched.error();
      if (fetched && !fetched->empty())
        view = MailboxView{*fetched->front().uid,
                           fetched->front().flags.value_or(std::vector<std::string>{})};
    }
    EXPECT_TRUE(client->logout());
    return view;
  }

  static bool has(const std::optional<MailboxView>& view, const std::string& flag) {
    return view && std::find(view->flags.begin(), view->flags.end(), flag) != view->flags.end();
  }

  sync::testing::WorkerFixture f;
  Dovecot& server;
  DovecotUser user;
  records::MailAccount account;
  SyncMailBackend backend{f.context().session};
};

TEST_F(RulesWithDovecot, MoveThenMarkAsReadLeavesAReadMessageInArchive) {
  deliver_and_sync(1, 1);
  auto applied = apply({make_rule("a", 0, "Mensagem 1",
                                  {make_action("a1", 0, "moveToFolder", "archive"),
                                   make_action("a2", 1, "markAsRead")})},
                       1);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->executed_actions, 2u);
  EXPECT_FALSE(look("INBOX", 1));
  EXPECT_TRUE(has(look("Archive", 1), "\\Seen"));
  EXPECT_EQ(cached(1).folder, "archive");
  EXPECT_TRUE(cached(1).isRead);
}

TEST_F(RulesWithDovecot, DeleteThenAnotherRulesMarkAsReadWorksInTrash) {
  deliver_and_sync(1, 1);
  auto applied = apply({make_rule("a", 0, "Mensagem 1", {make_action("a1", 0, "delete")}),
                        make_rule("b", 1, "Mensagem 1", {make_action("b1", 0, "markAsRead")})},
                       1);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->matched_rules, 2u);
  EXPECT_FALSE(look("INBOX", 1));
  EXPECT_TRUE(has(look("Trash", 1), "\\Seen"));
  EXPECT_EQ(cached(1).folder, "trash");
}

TEST_F(RulesWithDovecot, ACategoryBecomesAKeywordAndOneWithoutUsableCharactersFails) {
  deliver_and_sync(1, 2);
  records::RuleAction contas = make_action("a1", 0, "applyCategory");
  contas.category = "  Contas a pagar ";
  ASSERT_TRUE(apply({make_rule("a", 0, "Mensagem 1", {contas})}, 1));
  EXPECT_TRUE(has(look("INBOX", 1), "Kalvo_Contas_a_pagar"));
  EXPECT_EQ(cached(1).category, "Contas a pagar");

  records::RuleAction bangs = make_action("b1", 0, "applyCategory");
  bangs.category = "!!!";
  auto refused = apply({make_rule("b", 0, "Mensagem 2", {bangs})}, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Regra \"Regra b\": A categoria não possui caracteres compatíveis com o IMAP.");
  EXPECT_EQ(cached(2).category, std::nullopt);
}

TEST_F(RulesWithDovecot, AMessageCachedInAnotherFolderIsFoundThereByItsMessageId) {
  deliver_and_sync(1, 2);
  deliver_and_sync(3, 3, false);
  // Moved away as the message commands do: on the server, then in the cache.
  for (const std::uint32_t uid : {1u, 3u}) {
    ASSERT_TRUE(sync::move_imap_message(f.context().session, account, cached(uid).id, "archive"));
    ASSERT_TRUE(db::update_message_folder(f.db(), "acc", cached(uid).id, "archive"));
  }
  // Cached in "archive" while it still lies in INBOX: nothing may be reported done.
  ASSERT_TRUE(db::update_message_folder(f.db(), "acc", cached(2).id, "archive"));

  const std::vector<records::MailRule> rules = {
      make_rule("a", 0, "Mensagem 1", {make_action("a1", 0, "markAsRead")}),
      make_rule("b", 0, "Mensagem 2", {make_action("b1", 0, "markAsRead")}),
      make_rule("c", 0, "Mensagem 3", {make_action("c1", 0, "markAsRead")})};
  ASSERT_TRUE(apply(rules, 1));
  EXPECT_TRUE(has(look("Archive", 1), "\\Seen"));

  auto stale = apply(rules, 2);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(),
            "Regra \"Regra b\": A mensagem movida não foi localizada na pasta de destino.");
  EXPECT_FALSE(has(look("INBOX", 2), "\\Seen"));

  auto no_id = apply(rules, 3);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "Regra \"Regra c\": O Message-ID não está disponível para localizar a "
                           "mensagem movida no IMAP.");
  auto history = db::query_rule_history(f.db(), std::nullopt, std::string("c"), 10);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].result, "error");
  EXPECT_FALSE(cached(3).isRead);
}

TEST_F(RulesWithDovecot, ASyncWithAMoveRuleAnnouncesNoMovedMessage) {
  deliver_and_sync(1, 1);
  for (int n = 2; n <= 4; ++n)
    server.deliver(user, mail(n));
  auto config = f.config();
  config.rules = {make_rule(
      "a", 0, "Mensagem 3",
      {make_action("a1", 0, "moveToFolder", "archive"), make_action("a2", 1, "markAsRead")})};
  auto saved = settings::save_app_config(f.settings, config);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->rules.at(0).enabled);

  RulesSyncHook hook(backend);
  const sync::WorkerContext context{
      .session = f.context().session, .locks = f.locks, .rules_hook = hook};
  auto synced = sync::sync_account_mailbox(context, &f.sink, "acc");
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_THAT(subjects(f.sink.announced_ids()),
              ::testing::UnorderedElementsAre("Mensagem 2", "Mensagem 4"));
  EXPECT_TRUE(has(look("Archive", 3), "\\Seen"));
  auto moved = db::list_rule_candidate_messages(f.db(), "acc", std::string("archive"), false,
                                                std::nullopt, 10);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_EQ((*moved)[0].subject, "Mensagem 3");
  EXPECT_TRUE((*moved)[0].isRead);
  auto history = db::query_rule_history(f.db(), std::string("acc"), std::nullopt, 10);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_THAT((*history)[0].actions, ElementsAre("moveToFolder", "markAsRead"));

  // A rule error ends the synchronisation with its text.
  server.deliver(user, mail(3));
  config = f.config();
  config.rules[0].actions = {make_action("a1", 0, "moveToFolder", "Nao Existe")};
  ASSERT_TRUE(settings::save_app_config(f.settings, config));
  auto failed = sync::sync_account_mailbox(context, &f.sink, "acc");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(),
              HasSubstr("Regra \"Regra a\": Falha ao mover mensagem para Nao Existe"));
}

class RulesWithDovecotWithoutMove : public RulesWithDovecot {
protected:
  RulesWithDovecotWithoutMove() : RulesWithDovecot(dovecot_without_move()) {}
};

TEST_F(RulesWithDovecotWithoutMove, MovesByCopyAndExpungeFromInboxAndFromTheCurrentFolder) {
  deliver_and_sync(1, 1);
  auto applied = apply({make_rule("a", 0, "Mensagem 1",
                                  {make_action("a1", 0, "moveToFolder", "archive"),
                                   make_action("a2", 1, "delete")})},
                       1);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_FALSE(look("INBOX", 1));
  EXPECT_FALSE(look("Archive", 1));
  EXPECT_TRUE(look("Trash", 1));
  EXPECT_EQ(cached(1).folder, "trash");
}

// The forward against aiosmtpd, from the account whose rule runs.
class ForwardWithAiosmtpd : public ::testing::Test {
protected:
  static void SetUpTestSuite() { smtp = std::make_unique<test_support::Aiosmtpd>(); }
  static void TearDownTestSuite() { smtp.reset(); }

  ForwardWithAiosmtpd() {
    account = f.save_account(1, test_support::Aiosmtpd::kUser, smtp->password());
    account.email = test_support::Aiosmtpd::kUser;
    account.smtp = {"localhost", static_cast<std::uint16_t>(smtp->implicit_port()), "sslTls",
                    test_support::Aiosmtpd::kUser};
    auto config = f.config();
    config.accounts = {account};
    EXPECT_TRUE(settings::save_app_config(f.settings, config));
    message = db::testing::sample_message("acc:inbox:5");
    EXPECT_TRUE(db::upsert_cached_message(f.db(), message));
  }

  std::vector<test_support::SmtpDelivery> new_deliveries() const {
    auto all = smtp->deliveries();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  Result<rules::RuleApplication> forward(std::string to) {
    records::RuleAction action = make_action("f1", 0, "forward");
    action.forwardTo = std::move(to);
    records::MailRule rule = make_rule("f", 0, message.subject, {action});
    return apply_rules_to_message(backend, f.db(), account, message, {rule}, true);
  }

  static std::unique_ptr<test_support::Aiosmtpd> smtp;
  sync::testing::WorkerFixture f;
  records::MailAccount account;
  records::CachedMessage message;
  SyncMailBackend backend{f.context().session};
  std::size_t before = smtp->deliveries().size();
};

std::unique_ptr<test_support::Aiosmtpd> ForwardWithAiosmtpd::smtp;

TEST_F(ForwardWithAiosmtpd, SendsTheForwardAndAHeaderInTheSubjectStaysInTheSubject) {
  message.subject = "Boleto\r\nBcc: x@evil.example";
  message.body = "Pague até <b>sexta</b>.";
  ASSERT_TRUE(db::upsert_cached_message(f.db(), message));

  auto sent = forward(" carla@example.org ");
  ASSERT_TRUE(sent) << sent.error();
  const auto deliveries = new_deliveries();
  ASSERT_EQ(deliveries.size(), 1u) << smtp->log();
  EXPECT_EQ(deliveries[0].mail_from, test_support::Aiosmtpd::kUser);
  EXPECT_THAT(deliveries[0].rcpt_to, ElementsAre("carla@example.org"));
  const std::string& data = deliveries[0].data;
  const std::string head = "\r\n" + data.substr(0, data.find("\r\n\r\n") + 2);
  EXPECT_THAT(head, HasSubstr("\r\nTo: carla@example.org\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nSubject: Fwd: Boleto"));
  EXPECT_THAT(head, Not(HasSubstr("\r\nBcc:")));
  EXPECT_THAT(head, Not(HasSubstr("\r\nCc:")));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Type: text/html"));

  // The read copy of the sending account is in "sent".
  auto copies =
      db::list_rule_candidate_messages(f.db(), "acc", std::string("sent"), false, std::nullopt, 10);
  ASSERT_TRUE(copies) << copies.error();
  ASSERT_EQ(copies->size(), 1u);
  EXPECT_THAT((*copies)[0].subject, HasSubstr("Fwd: Boleto"));
}

TEST_F(ForwardWithAiosmtpd, ARecipientWithALineBreakIsRefusedBeforeSending) {
  auto refused = forward("carla@example.org\r\nBcc: x@evil.example");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(),
              HasSubstr("Regra \"Regra f\": Destinatário inválido carla@example.org Bcc: "));
  EXPECT_TRUE(new_deliveries().empty());
}

} // namespace
} // namespace kalvo::rule_actions
