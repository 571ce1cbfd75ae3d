/*
 * Runs the label operations against a fake Google server and compares the requests it logged with
 * the exact list expected, so a missing, extra or changed request fails a test. The LabelChanges
 * fixture gives message m1 a successful answer for each kind of change, and a test that needs
 * another answer sets or queues its own before the call. Table rows that compare logged requests
 * build a new fixture each, which keeps their logs apart. The later tests turn to lists of ids,
 * missing tokens, refused ids and path encoding.
 */
#include "modules/gmail_api/label_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "modules/gmail_api/testing/test_support.h"

namespace kalvo::gmail_api {
namespace {

using test_support::FakeHttpAnswer;
using test_support::json_answer;
using testing::GmailFixture;
using testing::kAccessToken;

// Has to name the same message as kMessageId, whose Gmail id is m1.
const std::string kBase = "/gmail/v1/users/me/messages/m1";
constexpr const char* kMessageId = "acc:inbox:gmail:m1";
// Label_7 is the one user label a move can name. "Spam" is not listed, which the capital letter
// case relies on.
constexpr const char* kLabels = R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                                R"({"id":"Label_7","name":"Clientes","type":"user"}]})";

// One request as the log shows it: method, target and body.
struct Sent {
  std::string method;
  std::string target;
  std::string body;
  // Lets EXPECT_EQ compare whole vectors of requests, order included.
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Found by GoogleTest through the namespace of Sent, so a mismatch prints readable requests and
// not raw bytes.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << sent.method << ' ' << sent.target << ' ' << sent.body;
}

// Takes the complete body text, so the order of the labels and the presence of empty lists are
// part of what is compared.
Sent modify(std::string body) {
  return {"POST", kBase + "/modify", std::move(body)};
}
// trash and untrash take no arguments, but the body is still an empty JSON object.
Sent action(const char* name) {
  return {"POST", kBase + "/" + name, "{}"};
}
// A move to a label of the account sends this before any modify.
const Sent kLabelList{"GET", "/gmail/v1/users/me/labels", ""};

// Gmail's answers to every label change of one message, and the label list.
struct LabelChanges : GmailFixture {
  // The POST answers carry JSON because a success body that does not parse makes the call fail;
  // the DELETE answer needs no body.
  LabelChanges() {
    for (const char* path : {"/modify", "/trash", "/untrash"})
      google.on("POST", kBase + path, json_answer(200, R"({"id":"m1"})"));
    google.on("DELETE", kBase, FakeHttpAnswer{.status = 204});
    google.on("GET", "/gmail/v1/users/me/labels", json_answer(200, kLabels));
  }

  // Every request so far, each checked for the bearer token and, for a POST, its JSON type.
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const auto& request : google.requests()) {
      // EXPECT and not ASSERT, since a fatal assertion needs a function returning void.
      EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kAccessToken);
      if (request.method == "POST")
        EXPECT_EQ(request.header("Content-Type"), "application/json");
      else
        EXPECT_EQ(request.body, "");
      out.push_back({request.method, request.target, request.body});
    }
    return out;
  }
};

TEST(MoveGmailMessage, SendsTheLabelChangesOfEachDestination) {
  struct Case {
    const char* name;
    std::string current;
    std::string destination;
    std::vector<Sent> expected;
    // The default lets the rows that succeed leave the text out.
    std::string error{}; // empty: success
  };
  // `current` changes the requests in two cases only: leaving the trash for the inbox adds an
  // untrash, and leaving important for the archive adds IMPORTANT to the removals. In the last row
  // "Spam" is not one of the exact system names, so it is looked up as a label id, is not found,
  // and no modify follows the list request.
  const std::vector<Case> cases = {
      {"to spam",
       "inbox",
       "spam",
       {modify(R"({"addLabelIds":["SPAM"],"removeLabelIds":["INBOX","TRASH"]})")}},
      {"to trash", "inbox", "trash", {action("trash")}},
      {"to inbox from trash untrashes first",
       "trash",
       "inbox",
       {action("untrash"),
        modify(R"({"addLabelIds":["INBOX"],"removeLabelIds":["SPAM","TRASH"]})")}},
      {"to inbox from spam",
       "spam",
       "inbox",
       {modify(R"({"addLabelIds":["INBOX"],"removeLabelIds":["SPAM","TRASH"]})")}},
      {"to archive",
       "inbox",
       "archive",
       {modify(R"({"addLabelIds":[],"removeLabelIds":["INBOX","SPAM"]})")}},
      {"to archive from important",
       "important",
       "archive",
       {modify(R"({"addLabelIds":[],"removeLabelIds":["INBOX","SPAM","IMPORTANT"]})")}},
      {"to important",
       "inbox",
       "important",
       {modify(R"({"addLabelIds":["IMPORTANT"],"removeLabelIds":[]})")}},
      {"to a label of the account",
       "inbox",
       "Label_7",
       {kLabelList,
        modify(R"({"addLabelIds":["Label_7"],"removeLabelIds":["INBOX","SPAM","TRASH"]})")}},
      {"a capital letter makes a label id",
       "inbox",
       "Spam",
       {kLabelList},
       "A label de destino não pertence à conta Google conectada. Selecione novamente a pasta."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelChanges f;
    const auto moved =
        move_gmail_message(f.context(), f.account, kMessageId, c.current, c.destination);
    // An unexpected success is compared as an empty text, so the test fails without reading an
    // error from a result that has none.
    if (c.error.empty())
      EXPECT_TRUE(moved.ok()) << moved.error();
    else
      EXPECT_EQ(moved.ok() ? "" : moved.error(), c.error);
    EXPECT_EQ(f.sent(), c.expected);
  }
}

// Nothing is undone and nothing more is sent after a failure.
TEST(MoveGmailMessage, AFailedUntrashStopsBeforeTheModify) {
  LabelChanges f;
  // The queued answer is used ahead of the standing 200 of the fixture for the same path.
  f.google.queue("POST", kBase + "/untrash",
                 json_answer(500, R"({"error":{"code":500,"message":"Backend Error"}})"));
  const auto moved = move_gmail_message(f.context(), f.account, kMessageId, "trash", "inbox");
  ASSERT_FALSE(moved.ok());
  // The detail after the colon is the message field of the error object in the body.
  EXPECT_EQ(moved.error(), "Gmail API retornou HTTP 500: Backend Error");
  EXPECT_EQ(f.sent(), std::vector<Sent>{action("untrash")});
}

TEST(GmailMessageFlags, ReadAndStarredAreLabelChanges) {
  struct Case {
    const char* name;
    // Chooses which of the two functions the row calls; `value` is then passed to it.
    bool starred_flag; // false: the read flag
    bool value;
    std::string body;
  };
  // The read flag is inverted on the wire: read = true removes UNREAD and read = false adds it.
  const std::vector<Case> cases = {
      {"read", false, true, R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})"},
      {"unread", false, false, R"({"addLabelIds":["UNREAD"],"removeLabelIds":[]})"},
      {"starred", true, true, R"({"addLabelIds":["STARRED"],"removeLabelIds":[]})"},
      {"not starred also drops important", true, false,
       R"({"addLabelIds":[],"removeLabelIds":["STARRED","IMPORTANT"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelChanges f;
    const auto changed =
        c.starred_flag ? set_gmail_message_starred(f.context(), f.account, kMessageId, c.value)
                       : set_gmail_message_read(f.context(), f.account, kMessageId, c.value);
    EXPECT_TRUE(changed.ok()) << changed.error();
    EXPECT_EQ(f.sent(), std::vector<Sent>{modify(c.body)});
  }
}

TEST(GmailMessageFlags, ASuccessBodyThatIsNotJsonFails) {
  LabelChanges f;
  // The status is left at its default of 200, so the body alone makes the call fail.
  f.google.queue("POST", kBase + "/modify", FakeHttpAnswer{.body = "<html>ok</html>"});
  const auto changed = set_gmail_message_read(f.context(), f.account, kMessageId, true);
  ASSERT_FALSE(changed.ok());
  // Only the start is compared, which leaves the detail after it free to change.
  EXPECT_TRUE(changed.error().starts_with("Resposta inválida da API do Gmail: "))
      << changed.error();
}

TEST(TrashGmailMessage, MovesToTheTrashOrDeletesForGood) {
  struct Case {
    const char* name;
    bool permanent;
    // The first row leaves this empty because moving to the trash sends no DELETE.
    FakeHttpAnswer delete_answer;
    std::vector<Sent> expected;
    std::string error{};
  };
  // The same 200 body that is not JSON would fail a modify, but here it passes, as the status
  // decides. Of the errors, the one with a message ends in ": Backend Error", while the 403
  // without a body ends in a full stop after the code.
  const std::vector<Case> cases = {
      {"to the trash", false, {}, {action("trash")}},
      {"deleted, 204", true, FakeHttpAnswer{.status = 204}, {{"DELETE", kBase, ""}}},
      {"deleted, 200 with a body never read",
       true,
       FakeHttpAnswer{.body = "not json"},
       {{"DELETE", kBase, ""}}},
      {"already gone, 404",
       true,
       json_answer(404, R"({"error":{"message":"Not Found"}})"),
       {{"DELETE", kBase, ""}}},
      {"refused, 500 with a detail",
       true,
       json_answer(500, R"({"error":{"code":500,"message":"Backend Error"}})"),
       {{"DELETE", kBase, ""}},
       "Gmail API retornou HTTP 500: Backend Error"},
      {"refused, 403 without a body",
       true,
       FakeHttpAnswer{.status = 403},
       {{"DELETE", kBase, ""}},
       "Gmail API retornou HTTP 403."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelChanges f;
    // Takes the place of the 204 set by the fixture, so it has to come before the call.
    f.google.on("DELETE", kBase, c.delete_answer);
    const auto trashed = trash_gmail_message(f.context(), f.account, kMessageId, c.permanent);
    if (c.error.empty())
      EXPECT_TRUE(trashed.ok()) << trashed.error();
    else
      EXPECT_EQ(trashed.ok() ? "" : trashed.error(), c.error);
    EXPECT_EQ(f.sent(), c.expected);
  }
}

// A cut success body is a failed call; a cut error body counts as empty.
TEST(DeleteGmailMessage, CutAnswers) {
  struct Case {
    const char* name;
    FakeHttpAnswer answer;
    std::string error_start;
  };
  // Both answers break off before the six bytes of abcdef are complete. With the default 200 the
  // call fails as a transport error; with 500 the status is already known, so the text names it
  // and has no detail.
  const std::vector<Case> cases = {
      {"success", FakeHttpAnswer{.body = "abcdef", .cut_after = 1}, "Falha ao chamar Gmail API: "},
      {"error", FakeHttpAnswer{.status = 500, .body = "abcdef", .cut_after = 1},
       "Gmail API retornou HTTP 500."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelChanges f;
    f.google.on("DELETE", kBase, c.answer);
    // Called directly with the bare id and a token, so no cache id is parsed and no credential is
    // read.
    const auto deleted = delete_gmail_message(f.context(), kAccessToken, "m1");
    ASSERT_FALSE(deleted.ok());
    EXPECT_TRUE(deleted.error().starts_with(c.error_start)) << deleted.error();
  }
}

TEST(DeleteGmailMessagesPermanently, DeletesEachDistinctGmailIdOnce) {
  LabelChanges f;
  // Six ids leave two messages: three entries give m1, from two folders, and one gives m2.
  // acc:inbox:42 has no Gmail part and acc:trash:gmail: has nothing after it, so both are skipped
  // without an error.
  const std::vector<std::string> ids = {"acc:trash:gmail:m1", "acc:inbox:gmail:m1",
                                        "acc:trash:gmail:m2", "acc:inbox:42",
                                        "acc:trash:gmail:",   "acc:trash:gmail:m1"};
  // m2 is already gone, which must neither stop the loop nor fail the call.
  f.google.on("DELETE", "/gmail/v1/users/me/messages/m2", json_answer(404, "{}"));
  const auto emptied = delete_gmail_messages_permanently(f.context(), f.account, ids);
  EXPECT_TRUE(emptied.ok()) << emptied.error();
  auto sent = f.sent();
  // Sorted so that the test does not depend on the order in which the messages are deleted.
  std::sort(sent.begin(), sent.end(),
            [](const Sent& a, const Sent& b) { return a.target < b.target; });
  EXPECT_EQ(sent, (std::vector<Sent>{{"DELETE", kBase, ""},
                                     {"DELETE", "/gmail/v1/users/me/messages/m2", ""}}));
}

TEST(DeleteGmailMessagesPermanently, TheFirstFailureStopsTheLoop) {
  LabelChanges f;
  f.google.on("DELETE", "/gmail/v1/users/me/messages/a", FakeHttpAnswer{.status = 503});
  // `b` would fail with the same text, so the count of one request below is what proves that the
  // loop stopped, whichever id went first.
  f.google.on("DELETE", "/gmail/v1/users/me/messages/b", FakeHttpAnswer{.status = 503});
  const auto emptied = delete_gmail_messages_permanently(
      f.context(), f.account, {"acc:trash:gmail:a", "acc:trash:gmail:b"});
  ASSERT_FALSE(emptied.ok());
  EXPECT_EQ(emptied.error(), "Gmail API retornou HTTP 503.");
  EXPECT_EQ(f.google.requests().size(), 1u);
}

TEST(DeleteGmailMessagesPermanently, AnEmptyListStillNeedsAToken) {
  LabelChanges f;
  // With a token available an empty list succeeds, having nothing to delete.
  EXPECT_TRUE(delete_gmail_messages_permanently(f.context(), f.account, {}).ok());
  auto no_token = f.account;
  // Names an entry the store does not hold. The store's own error text must come back unchanged.
  no_token.auth.secretRef = "account:nobody:google-oauth";
  const auto emptied = delete_gmail_messages_permanently(f.context(), no_token, {});
  ASSERT_FALSE(emptied.ok());
  EXPECT_EQ(emptied.error(), "No matching entry found in secure storage");
  // Covers both calls above, as they share the fixture's log.
  EXPECT_TRUE(f.google.requests().empty());
}

// The account reads no token at all: a cache id of another form is refused before the
// credential store is asked, which would fail here.
TEST(GmailLabelChanges, RefuseIdsWithoutAGmailIdBeforeAnyToken) {
  struct Operation {
    const char* name;
    // One signature for all operations, so the loop below can run each of them with every bad id.
    // The lambdas fill in the remaining arguments.
    std::function<Result<void>(const google::Context&, const records::MailAccount&,
                               const std::string&)>
        run;
    std::string error{};
  };
  // The two moves take different paths to the same text: "archive" is refused while its id and
  // token are opened, "Label_7" by the separate check made before the label move.
  const std::vector<Operation> operations = {
      {"move",
       [](const auto& c, const auto& a, const auto& id) {
         return move_gmail_message(c, a, id, "inbox", "archive");
       },
       "Mensagem do Gmail inválida para mover."},
      {"move to a label",
       [](const auto& c, const auto& a, const auto& id) {
         return move_gmail_message(c, a, id, "inbox", "Label_7");
       },
       "Mensagem do Gmail inválida para mover."},
      {"trash",
       [](const auto& c, const auto& a, const auto& id) {
         return trash_gmail_message(c, a, id, false);
       },
       "Mensagem do Gmail inválida para excluir."},
      {"read",
       [](const auto& c, const auto& a, const auto& id) {
         return set_gmail_message_read(c, a, id, true);
       },
       "Mensagem do Gmail inválida para alterar a leitura."},
      {"starred",
       [](const auto& c, const auto& a, const auto& id) {
         return set_gmail_message_starred(c, a, id, true);
       },
       "Mensagem do Gmail inválida para alterar o sinalizador."},
  };
  struct Id {
    const char* name;
    std::string account_id;
    std::string message_id;
  };
  // In the last two rows the message id does begin with the account id, so it is the account id
  // itself that is refused and not a mismatch between them. The second row has only spaces where
  // the Gmail id should be.
  const std::vector<Id> ids = {
      {"an IMAP id", "acc", "acc:inbox:42"},
      {"a blank Gmail id", "acc", "acc:inbox:gmail:  "},
      {"the local account in capitals", "LOCAL", "LOCAL:inbox:gmail:m1"},
      {"a blank account", " ", " :inbox:gmail:m1"},
  };
  // One fixture serves all 20 combinations, because the only thing asked of its log is that it is
  // still empty at the end.
  LabelChanges f;
  for (const Operation& operation : operations) {
    for (const Id& id : ids) {
      SCOPED_TRACE(std::string(operation.name) + ", " + id.name);
      // A copy, so the changed id and secret reference do not carry over to the next round.
      auto account = f.account;
      account.id = id.account_id;
      account.auth.secretRef = "account:nobody:google-oauth";
      const auto result = operation.run(f.context(), account, id.message_id);
      // Had the token been asked for first, the error would be the store's text and not the
      // operation's own.
      EXPECT_EQ(result.ok() ? "" : result.error(), operation.error);
    }
  }
  EXPECT_TRUE(f.google.requests().empty());
}

TEST(GmailLabelChanges, PercentEncodeTheGmailIdInThePath) {
  LabelChanges f;
  // The slash becomes %2F and the space %20, not a plus sign, while the tilde stays. The second
  // path holds letters, digits and the marks - . _ ~, none of which may be changed.
  f.google.on("POST", "/gmail/v1/users/me/messages/a%2Fb%20c~d/trash", json_answer(200, "{}"));
  f.google.on("POST", "/gmail/v1/users/me/messages/AZaz09-._~/trash", json_answer(200, "{}"));
  // Everything after gmail: is the id, so a slash or a space inside it is accepted and left to the
  // encoding.
  EXPECT_TRUE(trash_gmail_message(f.context(), f.account, "acc:inbox:gmail:a/b c~d", false).ok());
  EXPECT_TRUE(
      trash_gmail_message(f.context(), f.account, "acc:inbox:gmail:AZaz09-._~", false).ok());
  // The targets are compared as logged, still encoded, in the order of the two calls.
  const auto requests = f.google.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/gmail/v1/users/me/messages/a%2Fb%20c~d/trash");
  EXPECT_EQ(requests[1].target, "/gmail/v1/users/me/messages/AZaz09-._~/trash");
}

} // namespace
} // namespace kalvo::gmail_api
