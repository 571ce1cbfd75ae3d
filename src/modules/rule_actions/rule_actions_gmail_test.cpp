// Rules on a Google OAuth account through the real backend, against the fake Google: each action
// reaches its Gmail route, and the cache follows the folder the Gmail move reports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_history.h"
#include "modules/db/testing/test_support.h"
#include "modules/gmail_api/gmail_sync.h"
#include "modules/gmail_api/testing/test_support.h"
#include "modules/rule_actions/apply_rules.h"
#include "modules/rule_actions/rules_sync_hook.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_ca.h"

namespace kalvo::rule_actions {
namespace {

using gmail_api::testing::GmailFixture;
using test_support::FakeHttpRequest;
using test_support::json_answer;
using ::testing::ElementsAre;

// "Label_7" is the one user label in the listing, so the tests that need a missing destination use
// ids outside it: "Label_99" and "Label_9".
constexpr const char* kLabels = R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                                R"({"id":"Label_7","name":"Contas","type":"user"}]})";

records::RuleAction make_action(std::string id, std::int32_t order, std::string type) {
  records::RuleAction action;
  action.id = std::move(id);
  action.order = order;
  action.actionType = std::move(type);
  return action;
}

// Holds one cached message whose id ends in g1, the id in the stubbed modify and trash routes. A
// test that acts on another message has to register that message's routes too.
class RulesWithGmail : public ::testing::Test {
protected:
  RulesWithGmail() {
    g.google.on("GET", "/gmail/v1/users/me/labels", json_answer(200, kLabels));
    g.google.on("POST", "/gmail/v1/users/me/messages/g1/modify", json_answer(200, "{}"));
    g.google.on("POST", "/gmail/v1/users/me/messages/g1/trash", json_answer(200, "{}"));
    message = db::testing::sample_message("acc:inbox:gmail:g1");
    EXPECT_TRUE(db::upsert_cached_message(g.database(), message));
  }

  // Runs the actions as one rule whose condition has to match the subject of the fixture's
  // message; otherwise nothing would run and the expected requests and errors would be missing.
  // Rule id and message stay the same from call to call.
  Result<rules::RuleApplication> apply(std::vector<records::RuleAction> actions) {
    records::MailRule rule;
    rule.id = "r";
    rule.accountId = "acc";
    rule.name = "Gmail";
    rule.conditions = {{"subject", "contains", "assunto"}};
    rule.actions = std::move(actions);
    return apply_rules_to_message(backend, locks, g.database(), g.account, message, {rule}, true);
  }

  // The Gmail requests after the label listings, as "METHOD path body".
  std::vector<std::string> changes() const {
    // Label listings are left out so that the tests pin the writes and not how often the backend
    // reads the labels. An empty result therefore means that no change was sent at all.
    std::vector<std::string> lines;
    for (const auto& request : g.google.requests())
      if (request.path != "/gmail/v1/users/me/labels")
        lines.push_back(request.method + " " + request.path + " " + request.body);
    return lines;
  }

  records::CachedMessage cached() {
    // The result has two layers: the query can fail, or succeed without finding a row. Either one
    // fails the expectation, and the empty record lets the test go on without dereferencing
    // nothing.
    auto row = db::get_cached_message(g.database(), "acc", message.id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : records::CachedMessage{};
  }

  // Members are initialised in the order of declaration, so g and trust have to stay above
  // backend, which is built from both.
  GmailFixture g;
  net::TlsTrust trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  SyncMailBackend backend{sync::Context{.google = g.context(), .tls_trust = trust}};
  RuleApplicationLocks locks;
  records::CachedMessage message;
};

TEST_F(RulesWithGmail, EachActionIsItsLabelChangeAndTheCacheFollows) {
  auto category = make_action("a1", 0, "applyCategory");
  // The spaces are deliberate: both the request and the cached category are expected to hold
  // "Label_7" without them.
  category.category = " Label_7 ";
  auto move = make_action("a4", 3, "moveToFolder");
  move.targetRemoteId = "Label_7";
  auto applied =
      apply({category, make_action("a2", 1, "markAsRead"), make_action("a3", 2, "markImportant"),
             move, make_action("a5", 4, "delete")});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->executed_actions, 5u);
  // Applying a category only adds its label, while a move also takes off INBOX, SPAM and TRASH.
  // Being read is the absence of UNREAD, and importance is written as STARRED. ElementsAre also
  // fixes the order, which follows the actions' order values 0 to 4.
  const std::string modify = "POST /gmail/v1/users/me/messages/g1/modify ";
  EXPECT_THAT(changes(), ElementsAre(modify + R"({"addLabelIds":["Label_7"],"removeLabelIds":[]})",
                                     modify + R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})",
                                     modify + R"({"addLabelIds":["STARRED"],"removeLabelIds":[]})",
                                     modify + R"({"addLabelIds":["Label_7"],"removeLabelIds":)"
                                              R"(["INBOX","SPAM","TRASH"]})",
                                     "POST /gmail/v1/users/me/messages/g1/trash {}"));
  // The row is still found under its first id, which says inbox, although the message has moved
  // twice. Its folder is the one left by the last action, the delete, and the flags and category
  // set by the earlier actions have to survive both moves.
  const auto row = cached();
  EXPECT_EQ(row.folder, "trash");
  EXPECT_TRUE(row.isRead);
  EXPECT_TRUE(row.isImportant);
  EXPECT_EQ(row.category, "Label_7");
}

TEST_F(RulesWithGmail, ALabelOfNoOneAndTheArchiveAsACopyFailWithGmailsTexts) {
  struct Case {
    const char* name;
    records::RuleAction action;
    std::string error;
  };
  auto foreign = make_action("a1", 0, "applyCategory");
  foreign.category = "Label_99";
  auto archive_copy = make_action("a1", 0, "copyToFolder");
  archive_copy.targetRemoteId = "Archive";
  const std::vector<Case> cases = {
      {"category not a label of the account", foreign,
       "A label de destino não pertence à conta Google conectada. Selecione novamente a pasta."},
      {"copy to the archive", archive_copy, "Arquivo não é uma label válida para copiar no Gmail."},
  };
  // Both cases use rule "r", action "a1" and the same message, so the second one gets its own
  // error only if the first failure does not count as that action being done.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto applied = apply({test.action});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "Regra \"Gmail\": " + test.error);
  }
  EXPECT_TRUE(changes().empty());
}

// Gives the first value under the key. A missing parameter gives an empty string, which equals
// neither "INBOX" nor "10" in the history route below.
std::string query_value(const FakeHttpRequest& request, std::string_view key) {
  for (const auto& [name, value] : request.query)
    if (name == key)
      return value;
  return "";
}

// A rule whose destination label Gmail does not have fails on each inbox message it matches,
// and on nothing else: the run stores every message, applies the other rules, announces what
// stays in the inbox, moves the inbox's history id on and reports the first failure; the next
// run fetches nothing again.
TEST(RulesWithGmailSync, ARuleWhoseLabelIsGoneFailsAloneAndTheSyncGoesOn) {
  GmailFixture g;
  const std::string base = "/gmail/v1/users/me";
  g.google.on("GET", base + "/labels", json_answer(200, kLabels));
  // Only the inbox asked from 10 has news. Other folders, and the inbox once it asks from 1000,
  // get the current id with no history, which is what leaves the second run with nothing to fetch.
  g.google.on("GET", base + "/history", [](const FakeHttpRequest& request) {
    if (query_value(request, "labelId") == "INBOX" &&
        query_value(request, "startHistoryId") == "10")
      return json_answer(200, R"({"history":[{"messagesAdded":[{"message":{"id":"g1"}},)"
                              R"({"message":{"id":"g2"}},{"message":{"id":"g3"}}]}],)"
                              R"("historyId":"1000"})");
    return json_answer(200, R"({"historyId":"1000"})");
  });
  for (const auto& [id, subject] :
       {std::pair{"g1", "Boleto 1"}, std::pair{"g2", "Boleto 2"}, std::pair{"g3", "Aviso"}}) {
    // Doubled braces are fmt's escape for a single one. Each message starts with UNREAD, so g3 can
    // end up read only through the rule.
    g.google.on("GET", base + "/messages/" + id,
                json_answer(200, fmt::format(R"({{"id":"{}","labelIds":["INBOX","UNREAD"],)"
                                             R"("snippet":"","internalDate":"1700000000000",)"
                                             R"("payload":{{"mimeType":"text/plain","headers":[)"
                                             R"({{"name":"Subject","value":"{}"}}]}}}})",
                                             id, subject)));
    // g1 and g2 get a modify route as well, so their failure comes from the label check and not
    // from an unanswered request.
    g.google.on("POST", base + "/messages/" + id + "/modify", json_answer(200, "{}"));
  }
  // Every folder gets a stored history id, and the inbox alone is behind: 10 against the 1000 that
  // the fake reports.
  for (const gmail_api::GmailSyncFolder& folder : gmail_api::kGmailSyncFolders)
    ASSERT_TRUE(db::upsert_folder_sync_state(g.database(), "acc",
                                             gmail_api::gmail_history_row_id(folder.folder),
                                             folder.folder == "inbox" ? "10" : "1000"));

  records::MailRule gone;
  gone.id = "velha";
  gone.accountId = "acc";
  gone.name = "Para Velha";
  // Matches g1 and g2 but not g3, whose subject "Aviso" is matched by the other rule alone. No
  // message meets both rules, so each outcome belongs to one of them.
  gone.conditions = {{"subject", "contains", "Boleto"}};
  auto move = make_action("v1", 0, "moveToFolder");
  move.targetFolderId = move.targetRemoteId = "Label_9";
  gone.actions = {move};
  records::MailRule read;
  read.id = "lida";
  read.accountId = "acc";
  read.name = "Lida";
  read.order = 1;
  read.conditions = {{"subject", "is", "Aviso"}};
  read.actions = {make_action("l1", 0, "markAsRead")};

  net::TlsTrust trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  SyncMailBackend backend{sync::Context{.google = g.context(), .tls_trust = trust}};
  RuleApplicationLocks locks;
  RulesSyncHook hook(backend, locks);
  test_support::EventRecorder events;
  const gmail_api::SyncContext context{.google = g.context(), .rules_hook = hook};
  auto synced = gmail_api::sync_gmail_account(context, g.account, {gone, read}, &events);
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->fetchedCount, 3u);
  EXPECT_EQ(synced->ruleFailure, "Regra \"Para Velha\": A label de destino não pertence à conta "
                                 "Google conectada. Selecione novamente a pasta.");
  // One event for each message: the failed moves leave g1 and g2 in the inbox, and marking g3 as
  // read does not take it out.
  EXPECT_EQ(events.events().size(), 3u);
  auto inbox_position =
      db::get_folder_last_uid_text(g.database(), "acc", gmail_api::gmail_history_row_id("inbox"));
  ASSERT_TRUE(inbox_position) << inbox_position.error();
  // Had the failures held the position at 10, the next run would ask from there and get the same
  // three messages again.
  EXPECT_EQ(*inbox_position, "1000");
  auto g3 = db::get_cached_message(g.database(), "acc", "acc:inbox:gmail:g3");
  ASSERT_TRUE(g3 && *g3);
  EXPECT_TRUE((*g3)->isRead);

  auto history = db::query_rule_history(g.database(), std::string("acc"), std::nullopt, 10);
  ASSERT_TRUE(history) << history.error();
  std::vector<std::string> outcomes;
  for (const records::RuleHistoryEntry& entry : *history)
    outcomes.push_back(entry.ruleId + " " + entry.messageId + " " + entry.result);
  // Sorting makes the comparison independent of the order in which the query returns rows. The
  // limit of 10 is above the three expected, so an extra row would show up.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_THAT(outcomes,
              ElementsAre("lida acc:inbox:gmail:g3 success", "velha acc:inbox:gmail:g1 error",
                          "velha acc:inbox:gmail:g2 error"));

  // Starts from the stored 1000. With no message fetched, the failing rule is not tried again on
  // g1 and g2, so there is no failure to report and the history stays at three rows.
  auto again = gmail_api::sync_gmail_account(context, g.account, {gone, read}, &events);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->fetchedCount, 0u);
  EXPECT_FALSE(again->ruleFailure);
  auto later = db::query_rule_history(g.database(), std::string("acc"), std::nullopt, 10);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->size(), 3u);
}

} // namespace
} // namespace kalvo::rule_actions
