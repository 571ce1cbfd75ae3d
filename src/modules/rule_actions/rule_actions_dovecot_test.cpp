// Rules acting on real servers: Dovecot (and one without MOVE) for the IMAP actions and the
// synchronisation's hook, aiosmtpd for the forward. The cache is filled by a real
// synchronisation, so the messages carry the ids, folders and raw headers the rules meet in use.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_history.h"
#include "modules/db/rule_store.h"
#include "modules/db/testing/test_support.h"
#include "modules/rule_actions/apply_rules.h"
#include "modules/rule_actions/forwarding_mail_backend.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rule_actions/rule_runs.h"
#include "modules/rule_actions/rule_saving.h"
#include "modules/rule_actions/rules_sync_hook.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/testing/fetch_cutting_relay.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/aiosmtpd.h"
#include "tests/support/dovecot.h"
#include "tests/support/wait.h"

namespace kalvo::rule_actions {
namespace {

using test_support::Dovecot;
using test_support::DovecotUser;
using test_support::shared_dovecot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A second server whose capability list leaves out MOVE but keeps UIDPLUS, so that moves have to
// be done by copying and expunging. The static local starts it at the first call and keeps it for
// the later tests of the process.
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

// A given target fills both the folder id and the remote id with the same text; actions that need
// no folder leave both unset.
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

// The condition compares the whole subject, so a rule for "Mensagem 2" matches that message alone.
// The name "Regra " plus the id is what the expected error texts quote. The id is copied, not
// moved, because the name is built from it afterwards.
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

// One message as a separate IMAP session sees it, for comparison with what the cache says.
struct MailboxView {
  std::uint32_t uid = 0;
  std::vector<std::string> flags;
};

// Runs rules against a live mailbox and checks two sides: the server, through look, and the local
// cache, through cached. The backend and the synchronisations share the fixture's session
// settings, while each look opens a connection of its own, so it sees only what really reached the
// server.
class RulesWithDovecot : public ::testing::Test {
protected:
  // Adds a user of its own for each test, so that UIDs start at 1 and no mail of another test is
  // in the way. Derived fixtures choose another server or a password here.
  explicit RulesWithDovecot(Dovecot& server = shared_dovecot(),
                            const std::string& password = "segredo")
      : server(server), user(server.add_user(password)) {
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
      // The result has two layers: the query may fail, or succeed without finding a row. Both are
      // reported, and an empty subject is added in that case, so the list keeps one entry per id.
      EXPECT_TRUE(row && *row) << id;
      found.push_back(row && *row ? (*row)->subject : std::string());
    }
    return found;
  }

  records::CachedMessage cached(std::uint32_t uid) {
    // The id is built from "inbox" and the UID the message had there. It stays the same when the
    // message moves, which is why the tests can still ask for cached(1) when its folder has become
    // "archive".
    auto row = db::get_cached_message(f.db(), "acc", "acc:inbox:" + std::to_string(uid));
    EXPECT_TRUE(row && *row) << uid;
    return row && *row ? **row : records::CachedMessage{};
  }

  Result<rules::RuleApplication> apply(const std::vector<records::MailRule>& rules,
                                       std::uint32_t uid) {
    // Replaces the whole stored list on each call and then applies the stored form of the rules,
    // because the records of finished actions are kept under a rule's revision. A test that calls
    // this twice with different rules leaves only the last ones stored.
    auto stored = db::replace_mail_rules(f.db(), rules, std::nullopt);
    EXPECT_TRUE(stored) << stored.error();
    return apply_rules_to_message(backend, locks, f.db(), account, cached(uid),
                                  stored ? *stored : rules, false);
  }

  // What a second session sees of the message with this Message-ID in the mailbox.
  std::optional<MailboxView> look(const std::string& mailbox, int n) {
    // Returns nothing when the message is not in the mailbox, and also when the connection fails;
    // the second case has already been reported as a test failure by then.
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
      // Takes the first hit, which is enough while a Message-ID occurs once per mailbox; tests
      // with several copies list them by other means.
      if (fetched && !fetched->empty())
        view = MailboxView{*fetched->front().uid,
                           fetched->front().flags.value_or(std::vector<std::string>{})};
    }
    EXPECT_TRUE(client->logout());
    return view;
  }

  // True needs both the message and the flag. False may also mean that the message is not there at
  // all, so a check for a missing flag does not prove that the message is present.
  static bool has(const std::optional<MailboxView>& view, const std::string& flag) {
    return view && std::find(view->flags.begin(), view->flags.end(), flag) != view->flags.end();
  }

  sync::testing::WorkerFixture f;
  Dovecot& server;
  DovecotUser user;
  records::MailAccount account;
  // Built from the session of f, so f has to stay declared above it: members are initialised in
  // the order of their declaration.
  SyncMailBackend backend{f.context().session};
  RuleApplicationLocks locks;
};

TEST_F(RulesWithDovecot, MoveThenMarkAsReadLeavesAReadMessageInArchive) {
  deliver_and_sync(1, 1);
  // The second action meets the message after the first has taken it out of INBOX, so it has to
  // look for it in Archive, under the UID it was given there.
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

// A folder made in the app is a rule's destination before the server has its mailbox: the rule
// saved with it, its first move creates the mailbox, and the listing still offers the app's
// folder alone, in place of the server's entry.
TEST_F(RulesWithDovecot, AMoveIntoAFolderMadeInTheAppCreatesItsMailbox) {
  // The folder's id is the app's own, while the mailbox expected on the server carries the display
  // name. The cache must keep the id and the server must show the name.
  const std::string reports = "custom:acc:relatorios-2024:5f3a9c1e";
  account.folders.push_back({reports, "Relatórios 2024", "custom", 0});
  // The configuration needs the extended account too: saving rules and listing folders read it
  // from the settings, whereas apply passes the fixture's account directly.
  ASSERT_TRUE(settings::update_app_config(f.settings, [&](records::AppConfig& config) {
    config.accounts = {account};
    return Result<void>{};
  }));
  deliver_and_sync(1, 1);
  auto saved = save_mail_rules(f.settings, backend,
                               {make_rule("a", 0, "Mensagem 1",
                                          {make_action("a1", 0, "moveToFolder", reports),
                                           make_action("a2", 1, "markAsRead")})});
  ASSERT_TRUE(saved) << saved.error();

  auto applied = apply(saved->rules, 1);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->executed_actions, 2u);
  EXPECT_FALSE(look("INBOX", 1));
  EXPECT_TRUE(has(look("Relatórios 2024", 1), "\\Seen"));
  EXPECT_EQ(cached(1).folder, reports);

  auto folders = list_rule_folders(f.settings, backend, "acc");
  ASSERT_TRUE(folders) << folders.error();
  // Gathers the entries that share the folder's name. Two of them would mean that the app's folder
  // and the mailbox created for it are offered side by side.
  std::vector<std::string> reports_entries;
  for (const auto& option : *folders)
    if (option.name == "Relatórios 2024")
      reports_entries.push_back(option.remoteId + " " + option.kind);
  EXPECT_THAT(reports_entries, ElementsAre(reports + " custom"));
}

TEST_F(RulesWithDovecot, DeleteThenAnotherRulesMarkAsReadWorksInTrash) {
  deliver_and_sync(1, 1);
  // The second rule still matches after the first has deleted the message, and its action must
  // follow the message to Trash instead of failing in INBOX.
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
  // The surrounding spaces are dropped for the cache, which keeps "Contas a pagar". The server
  // gets a keyword, which cannot contain spaces, so they become underscores after the prefix:
  // Kalvo_Contas_a_pagar.
  contas.category = "  Contas a pagar ";
  ASSERT_TRUE(apply({make_rule("a", 0, "Mensagem 1", {contas})}, 1));
  EXPECT_TRUE(has(look("INBOX", 1), "Kalvo_Contas_a_pagar"));
  EXPECT_EQ(cached(1).category, "Contas a pagar");

  records::RuleAction bangs = make_action("b1", 0, "applyCategory");
  // Nothing of this text can go into a keyword, so the action fails as a whole, and the cache must
  // not show a category the server does not have.
  bangs.category = "!!!";
  auto refused = apply({make_rule("b", 0, "Mensagem 2", {bangs})}, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Regra \"Regra b\": A categoria não possui caracteres compatíveis com o IMAP.");
  EXPECT_EQ(cached(2).category, std::nullopt);
}

TEST_F(RulesWithDovecot, AMessageCachedInAnotherFolderIsFoundThereByItsMessageId) {
  // Messages 1 and 2 carry a Message-ID and message 3 does not, so that each stands for one
  // outcome: found, not found, and impossible to look for.
  deliver_and_sync(1, 2);
  deliver_and_sync(3, 3, false);
  // Moved away as the message commands do: on the server, then in the cache.
  for (const std::uint32_t uid : {1u, 3u}) {
    ASSERT_TRUE(sync::move_imap_message(f.context().session, account, cached(uid).id, "archive"));
    ASSERT_TRUE(db::update_message_folder(f.db(), "acc", cached(uid).id, "archive"));
  }
  // Cached in "archive" while it still lies in INBOX: nothing may be reported done.
  ASSERT_TRUE(db::update_message_folder(f.db(), "acc", cached(2).id, "archive"));

  // All three rules are passed on each call, but each matches one subject only, so the UID given
  // to apply decides which of them runs.
  const std::vector<records::MailRule> rules = {
      make_rule("a", 0, "Mensagem 1", {make_action("a1", 0, "markAsRead")}),
      make_rule("b", 0, "Mensagem 2", {make_action("b1", 0, "markAsRead")}),
      make_rule("c", 0, "Mensagem 3", {make_action("c1", 0, "markAsRead")})};
  ASSERT_TRUE(apply(rules, 1));
  EXPECT_TRUE(has(look("Archive", 1), "\\Seen"));

  // The message could be found in INBOX, but the cache says Archive. The action must fail there
  // instead of falling back to another folder, and the flag in INBOX must stay unset.
  auto stale = apply(rules, 2);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(),
            "Regra \"Regra b\": A mensagem movida não foi localizada na pasta de destino.");
  EXPECT_FALSE(has(look("INBOX", 2), "\\Seen"));

  auto no_id = apply(rules, 3);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "Regra \"Regra c\": O Message-ID não está disponível para localizar a "
                           "mensagem movida no IMAP.");
  // Asks by rule, for any account. The one row shows that a failed action is recorded as an error
  // and not dropped.
  auto history = db::query_rule_history(f.db(), std::nullopt, std::string("c"), 10);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].result, "error");
  EXPECT_FALSE(cached(3).isRead);
}

// Copies of one Message-ID in one mailbox (a message to oneself, a list's copy, a message
// delivered twice): each rule action acts on the copy that is the cached message, and never on
// another.
class CopiesWithDovecot : public RulesWithDovecot {
protected:
  // Put in front of the other header lines, this makes one copy differ from the next while the
  // Message-ID stays the same. The listing of copies recognises it by its first eight characters,
  // "List-Id:", so it has to stay the first header line.
  static constexpr std::string_view kListed = "List-Id: <lista.example.com>\r\n";

  // The message <dup@example.com>; `extra` header lines in front tell one copy from another,
  // none makes the copies the same byte for byte.
  static std::string copy_mail(std::string_view extra) {
    return std::string(extra) +
           "From: Ana <ana@example.com>\r\nTo: Bia <bia@example.com>\r\nSubject: Cópia\r\n"
           "Date: Mon, 4 Mar 2024 10:00:00 +0000\r\nMessage-ID: <dup@example.com>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOlá.\r\n";
  }

  // One synchronisation per copy, so that the n-th gets UID n in INBOX.
  void deliver_and_sync_copies(const std::vector<std::string_view>& extras) {
    for (std::string_view extra : extras) {
      server.deliver(user, copy_mail(extra));
      auto synced = f.sync();
      ASSERT_TRUE(synced) << synced.error();
    }
  }

  // Moved to Arquivo where the cache keeps no place for it (by another client, or before the
  // app kept them): only its Message-ID and headers can find it there.
  void move_to_archive_without_place(std::uint32_t uid) {
    // The move is done directly and only the folder is changed in the cache, so no UID in Archive
    // is noted for the message, unlike after a move made by a rule.
    ASSERT_TRUE(sync::move_imap_message(f.context().session, account, cached(uid).id, "archive"));
    ASSERT_TRUE(db::update_message_folder(f.db(), "acc", cached(uid).id, "archive"));
  }

  // Every copy of <dup@example.com> in the mailbox, by UID: "lista" or "original", then its
  // flags but \Recent, sorted.
  std::vector<std::string> copies(const std::string& mailbox) {
    // Opens its own session, as look does, but reports all the copies, since one Message-ID stands
    // for several messages here.
    auto client = sync::open_imap_session(f.context().session, account);
    EXPECT_TRUE(client) << client.error();
    if (!client)
      return {};
    EXPECT_TRUE(client->select(mailbox));
    std::vector<std::string> found;
    auto uids = client->uid_search_header("Message-ID", "<dup@example.com>");
    EXPECT_TRUE(uids) << uids.error();
    if (uids && !uids->empty()) {
      auto fetched =
          client->uid_fetch(*uids, {.uid = true, .flags = true, .body = imap::BodySection::header});
      EXPECT_TRUE(fetched) << fetched.error();
      if (fetched) {
        // Sorted by UID so that the expected lists can rely on the order in which the copies
        // arrived in the mailbox.
        std::sort(fetched->begin(), fetched->end(),
                  [](const auto& a, const auto& b) { return a.uid < b.uid; });
        for (const imap::FetchedMessage& entry : *fetched) {
          std::vector<std::string> flags = entry.flags.value_or(std::vector<std::string>{});
          // \Recent depends on which session sees a message first, so it would make the expected
          // texts vary from run to run.
          std::erase(flags, "\\Recent");
          // Sorting goes by character code, where "K" comes before the backslash; hence the
          // expected line "lista Kalvo_Lista \Flagged \Seen".
          std::sort(flags.begin(), flags.end());
          std::string line = entry.header && entry.header->starts_with(kListed.substr(0, 8))
                                 ? "lista"
                                 : "original";
          for (const std::string& flag : flags)
            line += " " + flag;
          found.push_back(line);
        }
      }
    }
    EXPECT_TRUE(client->logout());
    return found;
  }

  // The UID noted for a message in a folder, or nothing if none was kept. An error of the query is
  // reported as a test failure first.
  std::optional<db::MailboxUid> place(std::uint32_t uid, const std::string& folder) {
    auto kept = db::get_message_place(f.db(), "acc", cached(uid).id, folder);
    EXPECT_TRUE(kept) << kept.error();
    return kept ? *kept : std::nullopt;
  }
};

TEST_F(CopiesWithDovecot, EachActionOfARuleActsOnTheCopyWhoseHeadersAreTheCachedOnes) {
  deliver_and_sync_copies({"", kListed});
  // Moved one at a time in this order, so that the original comes before the list's copy in
  // Archive, which is confirmed before the rule runs.
  move_to_archive_without_place(1);
  move_to_archive_without_place(2);
  ASSERT_THAT(copies("Archive"), ElementsAre("original", "lista"));

  records::RuleAction category = make_action("a3", 2, "applyCategory");
  category.category = "Lista";
  // The message with UID 2 is the list's copy. Marks and category come before the copy and the
  // move, so the message in Sent and the one in Junk must both carry all three, while the original
  // stays in Archive without any flag.
  auto applied =
      apply({make_rule("a", 0, "Cópia",
                       {make_action("a1", 0, "markAsRead"), make_action("a2", 1, "markImportant"),
                        category, make_action("a4", 3, "copyToFolder", "sent"),
                        make_action("a5", 4, "moveToFolder", "spam")})},
            2);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->executed_actions, 5u);
  EXPECT_THAT(copies("Archive"), ElementsAre("original"));
  EXPECT_THAT(copies("Sent"), ElementsAre("lista Kalvo_Lista \\Flagged \\Seen"));
  EXPECT_THAT(copies("Junk"), ElementsAre("lista Kalvo_Lista \\Flagged \\Seen"));
  EXPECT_EQ(cached(2).folder, "spam");
  // A move made by a rule leaves a place behind, even though the message had none in the folder it
  // came from.
  EXPECT_TRUE(place(2, "spam").has_value());
  EXPECT_FALSE(cached(1).isRead);
}

// Copies the same byte for byte: the one a rule moved is found by the place the server told,
// and one with no place is refused rather than taken for another.
TEST_F(CopiesWithDovecot, ARulesMoveKeepsItsPlaceAndACopyNothingTellsApartIsRefused) {
  // Nothing in the headers tells these two apart. The first goes to Archive without a place and
  // the second by a rule, which notes the UID the server gave it, so only the second can be found
  // again.
  deliver_and_sync_copies({"", ""});
  move_to_archive_without_place(1);
  ASSERT_TRUE(
      apply({make_rule("a", 0, "Cópia", {make_action("a1", 0, "moveToFolder", "archive")})}, 2));
  ASSERT_THAT(copies("Archive"), ElementsAre("original", "original"));
  // The UID in Archive is 2 because the other copy arrived there first. That it equals the UID the
  // message had in INBOX is a coincidence of this setup.
  const auto kept = place(2, "archive");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->uid, 2u);

  const auto read = make_rule("b", 0, "Cópia", {make_action("b1", 0, "markAsRead")});
  auto by_place = apply({read}, 2);
  ASSERT_TRUE(by_place) << by_place.error();
  EXPECT_THAT(copies("Archive"), ElementsAre("original", "original \\Seen"));

  const auto flag = make_rule("c", 0, "Cópia", {make_action("c1", 0, "markImportant")});
  // Message 1 has no place, and two copies match its Message-ID and headers. Acting on either
  // would be a guess, so the action is refused, and both server and cache must stay as they were.
  auto refused = apply({flag}, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Regra \"Regra c\": Há mais de uma cópia desta mensagem na pasta; "
                             "não foi possível saber qual alterar.");
  EXPECT_THAT(copies("Archive"), ElementsAre("original", "original \\Seen"));
  EXPECT_FALSE(cached(1).isImportant);
  EXPECT_FALSE(cached(1).isRead);
}

// The synchronisation's rules, over their kept connection: new mail moved where an identical
// copy already lies is then flagged there, itself and not the older copy.
TEST_F(CopiesWithDovecot, TheSyncsRulesFlagTheCopyTheirMoveMade) {
  deliver_and_sync_copies({""});
  move_to_archive_without_place(1);
  // Delivered but not synchronised yet, so that the synchronisation with the hook below is the one
  // that meets it as new mail.
  server.deliver(user, copy_mail(""));
  auto config = f.config();
  config.rules = {make_rule(
      "a", 0, "Cópia",
      {make_action("a1", 0, "moveToFolder", "archive"), make_action("a2", 1, "markAsRead")})};
  ASSERT_TRUE(settings::save_app_config(f.settings, config));

  RulesSyncHook hook(backend, locks);
  // Keeps the fixture's session and locks and replaces only the hook; the synchronisations of the
  // setup run through f.sync, where no rule acts.
  const sync::WorkerContext context{
      .session = f.context().session, .locks = f.locks, .rules_hook = hook};
  auto synced = sync::sync_account_mailbox(context, &f.sink, "acc");
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_THAT(copies("Archive"), ElementsAre("original", "original \\Seen"));
  EXPECT_THAT(copies("INBOX"), ElementsAre());
}

TEST_F(RulesWithDovecot, ASyncWithAMoveRuleAnnouncesNoMovedMessage) {
  // The first message is fetched before the rule is configured, so only the three that follow are
  // new to the synchronisation under test.
  deliver_and_sync(1, 1);
  for (int n = 2; n <= 4; ++n)
    server.deliver(user, mail(n));
  auto config = f.config();
  config.rules = {make_rule(
      "a", 0, "Mensagem 3",
      {make_action("a1", 0, "moveToFolder", "archive"), make_action("a2", 1, "markAsRead")})};
  auto saved = settings::save_app_config(f.settings, config);
  ASSERT_TRUE(saved) << saved.error();
  // A rule that came back from saving disabled would leave message 3 in the inbox and make the
  // later failures misleading, so the test stops here in that case.
  ASSERT_TRUE(saved->rules.at(0).enabled);

  RulesSyncHook hook(backend, locks);
  const sync::WorkerContext context{
      .session = f.context().session, .locks = f.locks, .rules_hook = hook};
  auto synced = sync::sync_account_mailbox(context, &f.sink, "acc");
  ASSERT_TRUE(synced) << synced.error();
  // Compared by subject and in any order: the three were delivered together, so their UIDs need
  // not follow the numbers in their subjects. For the same reason the moved message is looked up
  // below by its folder and not by a UID.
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
  // Both actions of one rule on one message share a single row, with the labels in the order in
  // which they ran.
  ASSERT_EQ(history->size(), 1u);
  EXPECT_THAT((*history)[0].actions, ElementsAre("moveToFolder", "markAsRead"));
}

// Steps forward by one character after each hit, so overlapping hits count too: "aa" occurs twice
// in "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// A rule whose destination the server does not have fails on each message it matches, and on
// nothing else: the run stores its mail, moves the last UID, applies the other rules, announces
// what stays in the inbox and names the first failure once; the next run fetches nothing again.
TEST_F(RulesWithDovecot, ARuleWhoseDestinationIsGoneFailsAloneAndTheSyncGoesOn) {
  deliver_and_sync(1, 1);
  for (int n = 2; n <= 4; ++n)
    server.deliver(user, mail(n));
  records::MailRule gone =
      make_rule("velha", 0, "Mensagem 2", {make_action("v1", 0, "moveToFolder", "Velha")});
  gone.name = "Para Velha";
  gone.conditions.push_back({"subject", "is", "Mensagem 3"});
  // The two conditions name different subjects, which no message can meet together. With "any" the
  // rule matches messages 2 and 3, which gives the two failures this test needs.
  gone.matchMode = "any";
  auto config = f.config();
  // Comes after the failing rule in order and matches another message, so its success shows that
  // the failures before it did not end the work.
  config.rules = {gone, make_rule("lida", 1, "Mensagem 4", {make_action("l1", 0, "markAsRead")})};
  auto saved = settings::save_app_config(f.settings, config);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->rules.at(0).enabled);

  RulesSyncHook hook(backend, locks);
  const sync::WorkerContext context{
      .session = f.context().session, .locks = f.locks, .rules_hook = hook};
  auto synced = sync::sync_account_mailbox(context, &f.sink, "acc");
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->fetchedCount, 3u);
  EXPECT_TRUE(synced->message.starts_with("3 e-mails novos sincronizados. Uma regra falhou: Regra "
                                          "\"Para Velha\": Falha ao mover mensagem para Velha: "))
      << synced->message;
  // Two messages failed, but the text for the user names the failure once; the count of the rule's
  // name checks the same for the details.
  EXPECT_EQ(occurrences(synced->message, "Uma regra falhou"), 1u) << synced->message;
  EXPECT_EQ(occurrences(synced->message, "Para Velha"), 1u) << synced->message;
  // The last UID moves past the failed messages too; otherwise the next synchronisation would
  // fetch them again.
  EXPECT_EQ(f.last_uid(), 4u);
  EXPECT_EQ(f.sink.announced_ids(), sync::testing::inbox_ids("acc", 2, 4));
  EXPECT_TRUE(cached(4).isRead);
  EXPECT_TRUE(has(look("INBOX", 4), "\\Seen"));

  auto history = db::query_rule_history(f.db(), std::string("acc"), std::nullopt, 10);
  ASSERT_TRUE(history) << history.error();
  // One text per row, made of rule, message and result, sorted because the order of the history is
  // not what is tested here.
  std::vector<std::string> outcomes;
  for (const records::RuleHistoryEntry& entry : *history) {
    outcomes.push_back(entry.ruleId + " " + entry.messageId + " " + entry.result);
    if (entry.result == "error") {
      EXPECT_THAT(entry.error.value_or(""), HasSubstr("Falha ao mover mensagem para Velha"));
    }
  }
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_THAT(outcomes, ElementsAre("lida acc:inbox:4 success", "velha acc:inbox:2 error",
                                    "velha acc:inbox:3 error"));

  // A second run with the same hook: nothing is fetched, and the history still has three rows, so
  // the failed moves were not tried again.
  auto again = sync::sync_account_mailbox(context, &f.sink, "acc");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->fetchedCount, 0u);
  EXPECT_EQ(again->message, "Nenhum e-mail novo encontrado.");
  auto later = db::query_rule_history(f.db(), std::string("acc"), std::nullopt, 10);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->size(), 3u);
}

// The real backend, whose sessions reach the server through a relay that counts their
// connections; its single operations, like the synchronisation, go to the server directly.
class RelayedSessionsBackend final : public testing::ForwardingMailBackend {
public:
  RelayedSessionsBackend(MailBackend& inner, int relay_port)
      : ForwardingMailBackend(inner), inner_(inner), relay_port_(relay_port) {}

  // Works on a copy of the account in which only the IMAP port differs, so the caller's account
  // stays as it was. The inner backend then opens its session through the relay.
  std::unique_ptr<MailBackend> open_account_backend(const records::MailAccount& account) override {
    records::MailAccount relayed = account;
    relayed.imap.port = static_cast<std::uint16_t>(relay_port_);
    return inner_.open_account_backend(relayed);
  }

private:
  MailBackend& inner_;
  const int relay_port_;
};

// The rules of a synchronised batch act over one connection: 25 new messages, each copied and
// marked read, are two batches, two connections for their 50 commands.
TEST_F(RulesWithDovecot, TheRulesOfEachSyncedBatchActOverOneConnection) {
  deliver_and_sync(1, 1);
  // Messages 2 to 26 are the 25 new ones; the first was fetched before the rule existed and must
  // not be counted.
  for (int n = 2; n <= 26; ++n)
    server.deliver(user, mail(n));
  records::MailRule rule = make_rule(
      "a", 0, "",
      {make_action("a1", 0, "copyToFolder", "archive"), make_action("a2", 1, "markAsRead")});
  // Replaces the exact comparison set by make_rule, whose subject was left empty, by one that
  // matches all the messages delivered here.
  rule.conditions = {{"subject", "contains", "Mensagem"}};
  auto config = f.config();
  config.rules = {rule};
  ASSERT_TRUE(settings::save_app_config(f.settings, config));

  // Used here as a recorder: the test reads from it how many connections were opened and which
  // command lines the client sent.
  sync::testing::FetchCuttingRelay relay(
      server.port(),
      sync::testing::CommandCut{.text = {}, .nth = 0, .pass_later_connections = true});
  RelayedSessionsBackend relayed(backend, relay.port());
  RulesSyncHook hook(relayed, locks);
  const sync::WorkerContext context{
      .session = f.context().session, .locks = f.locks, .rules_hook = hook};
  auto synced = sync::sync_account_mailbox(context, &f.sink, "acc");
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->fetchedCount, 25u);
  EXPECT_EQ(relay.connections(), 2u);
  std::size_t copies = 0;
  std::size_t stores = 0;
  for (const std::string& line : relay.client_lines()) {
    // Adds one for each line that holds the command. The blanks on both sides require a tag before
    // it and arguments after it.
    copies += line.find(" UID COPY ") != std::string::npos;
    stores += line.find(" UID STORE ") != std::string::npos;
  }
  EXPECT_EQ(copies, 25u);
  EXPECT_EQ(stores, 25u);
  for (int n = 2; n <= 26; ++n) {
    EXPECT_TRUE(has(look("INBOX", n), "\\Seen")) << n;
    EXPECT_TRUE(look("Archive", n)) << n;
  }
  // The limit of 100 lies well above the 25 expected rows, so it cannot hide surplus ones.
  auto history = db::query_rule_history(f.db(), std::string("acc"), std::nullopt, 100);
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(history->size(), 25u);
  for (const auto& entry : *history)
    EXPECT_THAT(entry.actions, ElementsAre("copyToFolder", "markAsRead")) << entry.messageId;
}

class RulesWithDovecotWithoutMove : public RulesWithDovecot {
protected:
  RulesWithDovecotWithoutMove() : RulesWithDovecot(dovecot_without_move()) {}
};

TEST_F(RulesWithDovecotWithoutMove, MovesByCopyAndExpungeFromInboxAndFromTheCurrentFolder) {
  deliver_and_sync(1, 1);
  // The first action moves out of INBOX and the second out of Archive, the folder the message is
  // in by then. Both sources must be empty afterwards, because a copy without the expunge would
  // leave the message behind.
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
  // One SMTP server serves all the tests of the suite, so its list of deliveries keeps growing
  // from test to test; each test therefore counts from the number it found at its start.
  static void SetUpTestSuite() { smtp = std::make_unique<test_support::Aiosmtpd>(); }
  static void TearDownTestSuite() { smtp.reset(); }

  ForwardWithAiosmtpd() {
    // These tests start no IMAP server, so port 1 merely fills the field. The stored password is
    // that of the SMTP server, and the account's address is its user.
    account = f.save_account(1, test_support::Aiosmtpd::kUser, smtp->password());
    account.email = test_support::Aiosmtpd::kUser;
    account.smtp = {"localhost", static_cast<std::uint16_t>(smtp->implicit_port()), "sslTls",
                    test_support::Aiosmtpd::kUser};
    // The account was changed after it was saved, so it is written to the configuration again with
    // its SMTP settings.
    auto config = f.config();
    config.accounts = {account};
    EXPECT_TRUE(settings::save_app_config(f.settings, config));
    message = db::testing::sample_message("acc:inbox:5");
    EXPECT_TRUE(db::upsert_cached_message(f.db(), message));
  }

  // Leaves out the deliveries that were already there when the fixture was built.
  std::vector<test_support::SmtpDelivery> new_deliveries() const {
    auto all = smtp->deliveries();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  // The rule is made for the subject the message has at this moment, so it also matches after a
  // test has changed that subject. The rule is handed over directly and not stored first.
  Result<rules::RuleApplication> forward(std::string to) {
    records::RuleAction action = make_action("f1", 0, "forward");
    action.forwardTo = std::move(to);
    records::MailRule rule = make_rule("f", 0, message.subject, {action});
    return apply_rules_to_message(backend, locks, f.db(), account, message, {rule}, true);
  }

  static std::unique_ptr<test_support::Aiosmtpd> smtp;
  sync::testing::WorkerFixture f;
  records::MailAccount account;
  records::CachedMessage message;
  SyncMailBackend backend{f.context().session};
  RuleApplicationLocks locks;
  // Read while the fixture is being built, which works because gtest runs SetUpTestSuite before it
  // creates the first fixture object.
  std::size_t before = smtp->deliveries().size();
};

std::unique_ptr<test_support::Aiosmtpd> ForwardWithAiosmtpd::smtp;

TEST_F(ForwardWithAiosmtpd, SendsTheForwardAndAHeaderInTheSubjectStaysInTheSubject) {
  // The line break would start a header of its own if it reached the message unchanged. The checks
  // below look for a line that begins with Bcc, since the text itself may remain inside the
  // subject.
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
  // The line break put in front lets the first header be searched like the others, as a break
  // followed by its name. Adding 2 keeps the break that ends the last header: for "A: 1", "B: 2"
  // and an empty line the position found is 10, and 12 characters are kept.
  const std::string head = "\r\n" + data.substr(0, data.find("\r\n\r\n") + 2);
  EXPECT_THAT(head, HasSubstr("\r\nTo: carla@example.org\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nSubject: Fwd: Boleto"));
  EXPECT_THAT(head, Not(HasSubstr("\r\nBcc:")));
  EXPECT_THAT(head, Not(HasSubstr("\r\nCc:")));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Type: multipart/alternative"));
  EXPECT_THAT(data, HasSubstr("\r\nContent-Type: text/html"));

  // The read copy of the sending account is in "sent".
  auto copies =
      db::list_rule_candidate_messages(f.db(), "acc", std::string("sent"), false, std::nullopt, 10);
  ASSERT_TRUE(copies) << copies.error();
  ASSERT_EQ(copies->size(), 1u);
  EXPECT_THAT((*copies)[0].subject, HasSubstr("Fwd: Boleto"));
}

TEST_F(ForwardWithAiosmtpd, ARecipientWithALineBreakIsRefusedBeforeSending) {
  // The whole text is refused and not cut at the break. The error shows the break as a space, so
  // the message itself stays on one line.
  auto refused = forward("carla@example.org\r\nBcc: x@evil.example");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(),
              HasSubstr("Regra \"Regra f\": Destinatário inválido carla@example.org Bcc: "));
  EXPECT_TRUE(new_deliveries().empty());
}

// The real backend with its first forward held until the test lets it go, or made the end of
// the process that sends it: an applier caught between its checks and its server step.
class GatedBackend final : public testing::ForwardingMailBackend {
public:
  // With hold, the sending thread waits and can go on later; with die, the whole process ends at
  // that point, so this mode belongs in a child process.
  enum class AtTheForward { hold, die };
  // A child that ends at its forward exits with this status.
  static constexpr int kDiedAtTheForward = 42;

  GatedBackend(MailBackend& inner, AtTheForward mode) : ForwardingMailBackend(inner), mode_(mode) {}

  // False if no forward arrives within 30 seconds, so that a test whose rule never sends fails
  // instead of hanging.
  bool wait_until_held() { return held_.wait(std::chrono::seconds(30)); }
  void release() { released_.open(); }

  Result<records::SendEmailResult> send_smtp_message(const records::SendEmailRequest& request,
                                                     const SendClaim& claim = {}) override {
    bool first = false;
    {
      // The lock covers only the decision who is first and is gone before the wait begins. Held
      // any longer, it would also stop a second forward, and the test could not see that one slip
      // through.
      std::lock_guard lock(mutex_);
      first = !gated_;
      gated_ = true;
    }
    // Ends the process at once, without destructors or exit handlers, so nothing gets the chance
    // to tidy up; the forward itself has not been sent.
    if (first && mode_ == AtTheForward::die)
      ::_exit(kDiedAtTheForward);
    if (first) {
      held_.open();
      // Waits longer than the 30 seconds a test allows for the second applier to get into
      // position, so the gate does not give way first.
      EXPECT_TRUE(released_.wait(std::chrono::seconds(60)));
    }
    // Later forwards come straight here, and the held one does so after its release; the request
    // and the claim are passed on unchanged.
    return ForwardingMailBackend::send_smtp_message(request, claim);
  }

private:
  const AtTheForward mode_;
  std::mutex mutex_;
  bool gated_ = false;
  test_support::Gate held_;
  test_support::Gate released_;
};

// An account on Dovecot that sends through aiosmtpd, its two inbox messages cached by a real
// synchronisation, and a forward rule and a copy rule that both match them.
class ConcurrentAppliers : public RulesWithDovecot {
protected:
  enum class Applier { sync_hook, manual_run };

  static void SetUpTestSuite() { smtp = std::make_unique<test_support::Aiosmtpd>(); }
  static void TearDownTestSuite() { smtp.reset(); }

  // The Dovecot user gets the password of the SMTP server because the account has a single stored
  // password, which must work for both.
  ConcurrentAppliers() : RulesWithDovecot(shared_dovecot(), smtp->password()) {
    account.email = test_support::Aiosmtpd::kUser;
    account.smtp = {"localhost", static_cast<std::uint16_t>(smtp->implicit_port()), "sslTls",
                    test_support::Aiosmtpd::kUser};
  }

  // Writes the account along with the rules, since its SMTP settings were changed after it was
  // first saved. The saved rules are kept as well: the sync hook is handed them directly, while a
  // manual run takes them from the settings.
  void use_rules(std::vector<records::MailRule> rules) {
    auto config = f.config();
    config.accounts = {account};
    config.rules = std::move(rules);
    auto saved = settings::save_app_config(f.settings, config);
    ASSERT_TRUE(saved) << saved.error();
    stored_rules = saved->rules;
  }

  // Matches all the messages of these tests; the empty subject given to make_rule is replaced by
  // the condition below it.
  static records::MailRule forward_rule(std::int32_t order) {
    records::RuleAction action = make_action("f1", 0, "forward");
    action.forwardTo = "carla@example.org";
    records::MailRule rule = make_rule("fwd", order, "", {action});
    rule.conditions = {{"subject", "contains", "Mensagem"}};
    return rule;
  }
  static records::MailRule copy_rule(std::int32_t order) {
    records::MailRule rule =
        make_rule("copia", order, "", {make_action("c1", 0, "copyToFolder", "archive")});
    rule.conditions = {{"subject", "contains", "Mensagem"}};
    return rule;
  }

  // The sync hook over the cached inbox in UID order, as a synchronisation hands it new mail, or
  // a confirmed manual run over the inbox. The error text, or nothing.
  std::optional<std::string> run(Applier applier, MailBackend& through,
                                 const std::vector<std::uint32_t>& uids = {1, 2}) {
    if (applier == Applier::sync_hook) {
      RulesSyncHook hook(through, locks);
      for (const std::uint32_t uid : uids) {
        // There are two ways to fail: the call itself, or a rule's failure reported inside a
        // successful result. Both end the loop, so the messages after that one are not processed.
        auto applied =
            hook.apply_rules_to_synced_message(f.db(), account, cached(uid), {}, stored_rules);
        if (!applied)
          return applied.error();
        if (applied->failure)
          return applied->failure;
      }
      return std::nullopt;
    }
    // Uses the same locks as the sync hook. Two appliers with locks of their own would not wait
    // for each other, and overlap relies on that wait.
    const RuleRunContext context{.settings = f.settings,
                                 .clock = f.clock,
                                 .backend = through,
                                 .cancelled_runs = cancelled,
                                 .application_locks = locks};
    auto result = run_rules_now(context, nullptr,
                                {.runId = "run-" + std::to_string(++runs),
                                 .accountId = "acc",
                                 .scope = "inbox",
                                 .folderId = std::nullopt,
                                 .days = std::nullopt,
                                 .limit = 100,
                                 .confirmed = true});
    if (!result)
      return result.error();
    // A count without any text still has to come back as an error, hence the fixed word.
    if (result->errorCount != 0)
      return result->errors.empty() ? "errors" : result->errors.front();
    return std::nullopt;
  }

  // `first` is held at its first forward while `second` runs up to where it must wait for the
  // message (or, without that wait, to its end); then both finish.
  void overlap(Applier first, Applier second) {
    deliver_and_sync(1, 2);
    // The forward comes first in order, so the first applier is stopped at message 1 before either
    // of that message's actions has been done.
    use_rules({forward_rule(0), copy_rule(1)});
    GatedBackend gated(backend, GatedBackend::AtTheForward::hold);
    // Asks for a thread of its own; a deferred call would run only at get, and the wait on the
    // next line would time out.
    auto first_done = std::async(std::launch::async, [&] { return run(first, gated); });
    EXPECT_TRUE(gated.wait_until_held());
    std::atomic<bool> second_ended = false;
    auto second_done = std::async(std::launch::async, [&] {
      auto outcome = run(second, gated);
      second_ended = true;
      return outcome;
    });
    // The second condition serves the case in which the second applier does not wait: it then runs
    // to its end, and the expectations below find the forward or copy done twice, without 30
    // seconds lost here.
    EXPECT_TRUE(test_support::eventually(std::chrono::seconds(30),
                                         [&] { return locks.waiting() > 0 || second_ended; }));
    // Must come before get, because the first applier cannot finish while its forward is held.
    gated.release();
    EXPECT_EQ(first_done.get(), std::nullopt);
    EXPECT_EQ(second_done.get(), std::nullopt);
    expect_each_action_once({1, 2});
    expect_history_names_each_action_once({1, 2});
  }

  // aiosmtpd took one forward of each message and Dovecot's Archive holds one copy of each.
  void expect_each_action_once(const std::vector<int>& messages) {
    std::map<std::string, int> forwards;
    const auto deliveries = smtp->deliveries();
    for (std::size_t i = smtp_before; i < deliveries.size(); ++i) {
      const std::string& data = deliveries[i].data;
      const auto subject = data.find("Subject: Fwd: ");
      ASSERT_NE(subject, std::string::npos);
      // "Subject: Fwd: " is 14 characters long. From "Subject: Fwd: Mensagem 1", 24 characters in
      // all, the remaining 10 give the key "Mensagem 1".
      ++forwards[data.substr(subject + 14, data.find("\r\n", subject) - subject - 14)];
    }
    std::map<std::string, int> once;
    for (const int n : messages)
      once["Mensagem " + std::to_string(n)] = 1;
    // Comparing whole maps finds a message forwarded twice, one not forwarded and one that should
    // not be there.
    EXPECT_EQ(forwards, once);
    for (const int n : messages)
      EXPECT_EQ(copies_in_archive(n), 1u) << "Mensagem " << n;
  }

  // Each action appears once among the labels of the history's rows, every one a success.
  void expect_history_names_each_action_once(const std::vector<int>& messages) {
    auto history = db::query_rule_history(f.db(), std::string("acc"), std::nullopt, 100);
    ASSERT_TRUE(history) << history.error();
    // Counted over all the rows, because the actions of a message may be spread over several of
    // them, one for each rule that ran.
    std::map<std::pair<std::string, std::string>, int> labels;
    for (const auto& entry : *history) {
      EXPECT_EQ(entry.result, "success") << entry.error.value_or("");
      for (const auto& label : entry.actions)
        ++labels[{entry.messageId, label}];
    }
    std::map<std::pair<std::string, std::string>, int> expected;
    for (const int n : messages)
      for (const char* label : {"forward", "copyToFolder"})
        expected[{"acc:inbox:" + std::to_string(n), label}] = 1;
    EXPECT_EQ(labels, expected);
  }

  // Counts the hits, which look cannot do, as it reports only the first. If the connection fails
  // it returns 0, after reporting the failure.
  std::size_t copies_in_archive(int n) {
    auto client = sync::open_imap_session(f.context().session, account);
    EXPECT_TRUE(client) << client.error();
    if (!client)
      return 0;
    EXPECT_TRUE(client->select("Archive"));
    auto uids = client->uid_search_header("Message-ID", "<m" + std::to_string(n) + "@example.com>");
    EXPECT_TRUE(uids) << uids.error();
    EXPECT_TRUE(client->logout());
    return uids ? uids->size() : 0;
  }

  static std::unique_ptr<test_support::Aiosmtpd> smtp;
  // Shared by both appliers through run, and read by overlap to see whether one is waiting. It
  // hides the member of the same name in the base class.
  RuleApplicationLocks locks;
  CancelledRuleRuns cancelled;
  std::vector<records::MailRule> stored_rules;
  // A plain int is enough although two threads may raise it: overlap starts the second run only
  // when the first is already held at its forward, which lies after the increment.
  int runs = 0;
  std::size_t smtp_before = smtp->deliveries().size();
};

std::unique_ptr<test_support::Aiosmtpd> ConcurrentAppliers::smtp;

// The hook holds message 1 while the manual run arrives at the same message; the run must then
// skip what the hook has done by the time it gets its turn.
TEST_F(ConcurrentAppliers, AManualRunMeetingTheSyncHookRunsEachActionOnce) {
  overlap(Applier::sync_hook, Applier::manual_run);
}

TEST_F(ConcurrentAppliers, TwoManualRunsRunEachActionOnce) {
  overlap(Applier::manual_run, Applier::manual_run);
}

// An applier whose process ended between the copy it recorded and the forward it was about to
// send leaves no claim behind: the next application skips the copy by its record and sends the
// forward, once.
TEST_F(ConcurrentAppliers, AnApplierThatDiedBeforeItsForwardLeavesItToTheNextApplication) {
  deliver_and_sync(1, 1);
  // One rule with both actions: the copy keeps order 0 and the forward is moved to order 1, so the
  // child finishes the copy before it reaches the point where it ends.
  records::MailRule rule = copy_rule(0);
  rule.actions.push_back(forward_rule(0).actions.front());
  rule.actions.back().order = 1;
  use_rules({rule});

  // A child process, because a thread cannot end the way a crashed program does. What the child
  // changes in memory is lost with it, so the parent afterwards sees only what reached the
  // database and the servers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GatedBackend dying(backend, GatedBackend::AtTheForward::die);
    (void)run(Applier::sync_hook, dying, {1});
    ::_exit(1);
  }
  int status = 0;
  // Asks without blocking, as waitpid returns 0 while the child is still running. A child that
  // hangs therefore fails the test after 30 seconds.
  ASSERT_TRUE(test_support::eventually(
      std::chrono::seconds(30), [&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  // Status 42 proves that the child ended at its forward. If run came back instead, the child
  // would leave with 1, and the rest of the test would say nothing about the case it is meant for.
  ASSERT_EQ(WEXITSTATUS(status), GatedBackend::kDiedAtTheForward);
  // The state the next application finds: no forward sent, and the copy already in Archive.
  EXPECT_EQ(smtp->deliveries().size(), smtp_before);
  EXPECT_EQ(copies_in_archive(1), 1u);

  EXPECT_EQ(run(Applier::sync_hook, backend, {1}), std::nullopt);
  expect_each_action_once({1});
  for (const char* key : {"c1", "f1"}) {
    // The record is kept per action, under the account, the message, the rule with its revision,
    // and the action's id. Both must be there now, one left by the child and one by the second
    // application.
    auto done = db::has_successful_rule_action(f.db(), "acc", "acc:inbox:1", "copia",
                                               stored_rules[0].revision, key);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(*done) << key;
  }
  auto history = db::query_rule_history(f.db(), std::string("acc"), std::nullopt, 10);
  ASSERT_TRUE(history) << history.error();
  // The only row comes from the second application and names just the forward, which shows that
  // the copy was skipped and not done again. The child ended before it wrote a row of its own.
  ASSERT_EQ(history->size(), 1u);
  EXPECT_THAT((*history)[0].actions, ElementsAre("forward"));
}

} // namespace
} // namespace kalvo::rule_actions
