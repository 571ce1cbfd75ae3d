// Rules on a Google OAuth account through the real backend, against the fake Google: each action
// reaches its Gmail route, and the cache follows the folder the Gmail move reports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/testing/test_support.h"
#include "modules/gmail_api/testing/test_support.h"
#include "modules/rule_actions/apply_rules.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "tests/support/test_ca.h"

namespace kalvo::rule_actions {
namespace {

using gmail_api::testing::GmailFixture;
using test_support::json_answer;
using ::testing::ElementsAre;

constexpr const char* kLabels = R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                                R"({"id":"Label_7","name":"Contas","type":"user"}]})";

records::RuleAction make_action(std::string id, std::int32_t order, std::string type) {
  records::RuleAction action;
  action.id = std::move(id);
  action.order = order;
  action.actionType = std::move(type);
  return action;
}

class RulesWithGmail : public ::testing::Test {
protected:
  RulesWithGmail() {
    g.google.on("GET", "/gmail/v1/users/me/labels", json_answer(200, kLabels));
    g.google.on("POST", "/gmail/v1/users/me/messages/g1/modify", json_answer(200, "{}"));
    g.google.on("POST", "/gmail/v1/users/me/messages/g1/trash", json_answer(200, "{}"));
    message = db::testing::sample_message("acc:inbox:gmail:g1");
    EXPECT_TRUE(db::upsert_cached_message(g.database(), message));
  }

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
    std::vector<std::string> lines;
    for (const auto& request : g.google.requests())
      if (request.path != "/gmail/v1/users/me/labels")
        lines.push_back(request.method + " " + request.path + " " + request.body);
    return lines;
  }

  records::CachedMessage cached() {
    auto row = db::get_cached_message(g.database(), "acc", message.id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : records::CachedMessage{};
  }

  GmailFixture g;
  net::TlsTrust trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  SyncMailBackend backend{sync::Context{.google = g.context(), .tls_trust = trust}};
  RuleApplicationLocks locks;
  records::CachedMessage message;
};

TEST_F(RulesWithGmail, EachActionIsItsLabelChangeAndTheCacheFollows) {
  auto category = make_action("a1", 0, "applyCategory");
  category.category = " Label_7 ";
  auto move = make_action("a4", 3, "moveToFolder");
  move.targetRemoteId = "Label_7";
  auto applied =
      apply({category, make_action("a2", 1, "markAsRead"), make_action("a3", 2, "markImportant"),
             move, make_action("a5", 4, "delete")});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->executed_actions, 5u);
  const std::string modify = "POST /gmail/v1/users/me/messages/g1/modify ";
  EXPECT_THAT(changes(), ElementsAre(modify + R"({"addLabelIds":["Label_7"],"removeLabelIds":[]})",
                                     modify + R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})",
                                     modify + R"({"addLabelIds":["STARRED"],"removeLabelIds":[]})",
                                     modify + R"({"addLabelIds":["Label_7"],"removeLabelIds":)"
                                              R"(["INBOX","SPAM","TRASH"]})",
                                     "POST /gmail/v1/users/me/messages/g1/trash {}"));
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
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto applied = apply({test.action});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "Regra \"Gmail\": " + test.error);
  }
  EXPECT_TRUE(changes().empty());
}

} // namespace
} // namespace kalvo::rule_actions
