// Every operation of the mail server seam over both implementations, the IMAP one against a real
// Dovecot and the Gmail one against the fake Google, for a message the cache shows in the inbox
// and for one it shows in another folder; and the operations on the trash, for one it shows there.

#include "modules/sync/account_mail_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "modules/gmail_api/testing/test_support.h"
#include "modules/net/base64.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/test_ca.h"

namespace kalvo::sync {
namespace {

using test_support::FakeHttpAnswer;
using test_support::json_answer;
using test_support::shared_dovecot;

// One operation of the seam on the message, as cached in `folder`; a failure is the call's.
using Operation =
    std::function<Result<std::string>(MailServer&, const records::MailAccount&,
                                      const records::CachedMessage&, const std::string& folder)>;

// Fits the calls that return nothing to the string answer of Operation: success becomes the empty
// string, which the expectation tables hold for them.
Result<std::string> done(Result<void> result) {
  KALVO_CHECK(std::move(result));
  return std::string();
}

// The name is also the key into each test's table of expectations, read with at(), so an operation
// added to a list needs an entry in every table that list is run against.
struct NamedOperation {
  std::string name;
  Operation run;
};

// The same calls for both providers; only the destinations differ.
std::vector<NamedOperation> operations(const std::string& move_target,
                                       const std::string& copy_target,
                                       const std::string& category) {
  // The lambdas that use a destination capture it by value, because they run after the parameters
  // of this function are gone.
  return {
      {"move",
       [=](MailServer& s, const auto& a, const auto& m,
           const std::string& f) -> Result<std::string> {
         // The folder the server answers is passed on, so the tests check it as well as the move
         // itself: "spam" over IMAP, the label id over Gmail.
         KALVO_TRY(MovedMessage moved, s.move_message(a, m, f, move_target));
         return std::move(moved.folder);
       }},
      {"copy", [=](MailServer& s, const auto& a, const auto& m,
                   const std::string& f) { return done(s.copy_message(a, m, f, copy_target)); }},
      {"read", [](MailServer& s, const auto& a, const auto& m,
                  const std::string& f) { return done(s.set_message_read(a, m, f, true)); }},
      {"important",
       [](MailServer& s, const auto& a, const auto& m, const std::string& f) {
         return done(s.set_message_important(a, m, f, true));
       }},
      {"category",
       [=](MailServer& s, const auto& a, const auto& m, const std::string& f) {
         return done(s.apply_message_category(a, m, f, category));
       }},
      {"trash",
       [](MailServer& s, const auto& a, const auto& m,
          const std::string& f) -> Result<std::string> {
         // The folder answered here is dropped; the tests judge the trashing by the mailboxes or
         // by the request sent.
         KALVO_CHECK(s.trash_message(a, m, f));
         return std::string();
       }},
      {"fetch whole",
       [](MailServer& s, const auto& a, const auto& m, const std::string&) -> Result<std::string> {
         // The delivered IMAP body ends in a line break, hence the trimming. The folder is
         // appended to show which one the fetched message carries, as in "Corpo. in inbox".
         KALVO_TRY(const records::CachedMessage whole, s.fetch_whole_message(a, m));
         return common::trimmed(whole.body.value_or("")) + " in " + whole.folder;
       }},
      {"list folders",
       [](MailServer& s, const auto& a, const auto&, const std::string&) -> Result<std::string> {
         KALVO_TRY(const auto listing, s.list_folders(a));
         // The ids are joined in the order of the listing, so the expected string fixes the order
         // as well as the content.
         std::string ids;
         for (const auto& folder : listing.folders)
           ids += folder.remoteId + ";";
         return ids;
       }},
  };
}

// The operations on the account's trash and on what a server records, for a message cached in
// "trash".
std::vector<NamedOperation> trash_operations() {
  // Emptying takes a list of messages, so the one message is passed as a span of length 1.
  return {
      {"delete for good", [](MailServer& s, const auto& a, const auto& m,
                             const std::string&) { return done(s.delete_message_for_good(a, m)); }},
      {"empty trash", [](MailServer& s, const auto& a, const auto& m,
                         const std::string&) { return done(s.empty_trash(a, std::span(&m, 1))); }},
      {"pending changes",
       [](MailServer& s, const auto& a, const auto& m, const std::string&) -> Result<std::string> {
         // No test here records a change beforehand, so finishing finds nothing to do and gives no
         // notices; the first word tells whether the server records changes at all.
         KALVO_TRY(const auto notices, s.finish_pending_changes(a, m.id));
         return fmt::format("{}, {} notices", s.records_pending_changes(a) ? "recorded" : "not",
                            notices.size());
       }},
  };
}

// --- IMAP, against Dovecot ----------------------------------------------------------------------

const std::string kHeaders = "From: Bia <bia@example.com>\r\n"
                             "Subject: Teste\r\n"
                             "Message-ID: <seam@example.com>\r\n";

// The members are initialised in this order, and each needs those above it: the user is added to
// the server, and the account is saved with the server's port and the user's name. The server is
// shared, but each instance adds its own user, so the runs do not meet each other's mail.
struct DovecotSeam : testing::WorkerFixture {
  test_support::Dovecot& server = shared_dovecot();
  test_support::DovecotUser user = server.add_user("s3cret");
  records::MailAccount account = save_account(server.port(), user.name, "s3cret");

  // The flags of each copy of the message in the mailbox, one entry per copy.
  std::vector<std::vector<std::string>> look(const std::string& mailbox) {
    // Looks through a session of its own, apart from the one under test, so the checks see what
    // the server really stored.
    auto client = open_imap_session(context().session, account);
    EXPECT_TRUE(client) << client.error();
    // A mailbox that cannot be selected counts as holding no copies.
    if (!client || !client->select(mailbox))
      return {};
    std::vector<std::vector<std::string>> copies;
    auto uids = client->uid_search_header("Message-ID", "seam@example.com");
    EXPECT_TRUE(uids);
    // A UID FETCH needs at least one UID, so an empty search ends here with no copies.
    if (uids && !uids->empty()) {
      auto fetched = client->uid_fetch(*uids, {.uid = true, .flags = true});
      EXPECT_TRUE(fetched);
      // The conditional yields a vector by value, which the loop keeps alive while it runs. A copy
      // answered without flags still adds an entry, so the size of the result is the number of
      // copies.
      for (const auto& one : fetched ? *fetched : std::vector<imap::FetchedMessage>{})
        copies.push_back(one.flags.value_or(std::vector<std::string>{}));
    }
    EXPECT_TRUE(client->logout());
    return copies;
  }
};

bool has(const std::vector<std::string>& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Runs the 8 operations for each of the 2 placements, each on a new user, and checks both the
// answer and the state the server is left in.
TEST(MailServerOverImap, EveryOperationActsOnTheMessageWhereTheCacheShowsIt) {
  // The same place under two names: `folder` is the cache's, `mailbox` the server's.
  struct Placement {
    std::string folder;
    std::string mailbox;
  };
  // Outside the inbox, INBOX's UID 1 is another message: only the Message-ID names this one.
  const std::vector<Placement> placements = {{"inbox", "INBOX"}, {"archive", "Archive"}};
  // `check` is handed the mailbox the message started in. It stays empty for the operations that
  // only read.
  struct Expected {
    std::string answer;
    std::function<void(DovecotSeam&, const std::string& source)> check;
  };
  const std::map<std::string, Expected> expected = {
      {"move",
       {"spam",
        [](DovecotSeam& f, const std::string& source) {
          // The cached folder name "spam" must lead to the mailbox Junk, and a move leaves nothing
          // behind in the source.
          EXPECT_EQ(f.look("Junk").size(), 1u);
          EXPECT_TRUE(f.look(source).empty());
        }}},
      {"copy",
       {"",
        [](DovecotSeam& f, const std::string& source) {
          // Unlike the move, a copy must leave the source with its one message.
          EXPECT_EQ(f.look("Sent").size(), 1u);
          EXPECT_EQ(f.look(source).size(), 1u);
        }}},
      {"read",
       {"",
        [](DovecotSeam& f, const std::string& source) {
          const auto copies = f.look(source);
          ASSERT_EQ(copies.size(), 1u);
          EXPECT_TRUE(has(copies[0], "\\Seen"));
        }}},
      {"important",
       {"",
        [](DovecotSeam& f, const std::string& source) {
          const auto copies = f.look(source);
          ASSERT_EQ(copies.size(), 1u);
          EXPECT_TRUE(has(copies[0], "\\Flagged"));
        }}},
      {"category",
       {"",
        [](DovecotSeam& f, const std::string& source) {
          const auto copies = f.look(source);
          ASSERT_EQ(copies.size(), 1u);
          // The space of "Cliente VIP" cannot stand in an IMAP keyword, so it arrives as an
          // underscore behind the "Kalvo_" prefix.
          EXPECT_TRUE(has(copies[0], "Kalvo_Cliente_VIP"));
        }}},
      {"trash",
       {"",
        [](DovecotSeam& f, const std::string& source) {
          EXPECT_EQ(f.look("Trash").size(), 1u);
          EXPECT_TRUE(f.look(source).empty());
        }}},
      {"fetch whole", {"Corpo. in ", {}}},
      {"list folders", {"Archive;Drafts;INBOX;Junk;Sent;Trash;", {}}},
  };
  for (const Placement& placement : placements) {
    for (const NamedOperation& operation : operations("spam", "sent", "Cliente VIP")) {
      SCOPED_TRACE(operation.name + " in " + placement.folder);
      DovecotSeam f;
      if (placement.folder != "inbox")
        f.server.deliver(f.user, "Subject: Outra\r\nMessage-ID: <outra@example.com>\r\n\r\nx\r\n");
      f.server.deliver(f.user, kHeaders + "\r\nCorpo.\r\n", placement.mailbox);
      records::CachedMessage message;
      // UID 1 is the first mail delivered to the new user's INBOX: this message when placed there,
      // the other one when this message is in Archive. Acting on the id alone in the second case
      // would change the wrong mail, and the checks on Archive would fail.
      message.id = "acc:inbox:1";
      message.accountId = "acc";
      message.folder = placement.folder;
      // Carries the Message-ID, the only thing that leads to the message outside the inbox. The
      // body is left unset, so fetching whole has to ask the server.
      message.rawHeaders = kHeaders;
      AccountMailServer server(f.context().session);

      auto answer = operation.run(server, f.account, message, placement.folder);
      ASSERT_TRUE(answer) << answer.error();
      const Expected& wanted = expected.at(operation.name);
      // The table holds only "Corpo. in "; the cached folder of the current placement completes
      // it.
      if (operation.name == "fetch whole")
        EXPECT_EQ(*answer, wanted.answer + placement.folder);
      else
        EXPECT_EQ(*answer, wanted.answer);
      // Calling an empty std::function throws, so the operations without a check are passed over.
      if (wanted.check)
        wanted.check(f, placement.mailbox);
    }
  }
}

TEST(MailServerOverImap, TheTrashIsDeletedForGoodWhereTheServerKeepsIt) {
  const std::map<std::string, std::string> answers = {
      {"delete for good", ""}, {"empty trash", ""}, {"pending changes", "recorded, 0 notices"}};
  for (const NamedOperation& operation : trash_operations()) {
    SCOPED_TRACE(operation.name);
    DovecotSeam f;
    // Delivered first, this other mail takes UID 1 of the Trash, so the 1 in the cached id names
    // the wrong message there as well.
    f.server.deliver(f.user, "Subject: Outra\r\nMessage-ID: <outra@example.com>\r\n\r\nx\r\n",
                     "Trash");
    f.server.deliver(f.user, kHeaders + "\r\nCorpo.\r\n", "Trash");
    records::CachedMessage message;
    message.id = "acc:inbox:1";
    message.accountId = "acc";
    message.folder = "trash";
    message.rawHeaders = kHeaders;
    AccountMailServer server(f.context().session);

    auto answer = operation.run(server, f.account, message, "trash");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, answers.at(operation.name));
    // The count covers only copies with the Message-ID of the cached message, so the other mail
    // does not enter it. Finishing pending changes must leave the copy in place.
    EXPECT_EQ(f.look("Trash").size(), operation.name == "pending changes" ? 1u : 0u);
    if (operation.name != "delete for good")
      continue;
    // Gone from the trash by now: removed elsewhere, not deleted here.
    auto again = server.delete_message_for_good(f.account, message);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error_kind(), ErrorKind::not_found);
    EXPECT_EQ(again.error(), "O e-mail não foi encontrado.");
  }
}

// Copies of one Message-ID in the trash (a message to oneself, a list's copy): deleting one for
// good removes the copy that is the cached message and no other, and refuses copies nothing
// tells apart, removing none.
TEST(MailServerOverImap, DeletingForGoodRemovesOnlyTheCopyThatIsTheCachedMessage) {
  // The block ends without a line break, as the delivery below adds the one that closes the last
  // header and the blank line before the body.
  const std::string ours =
      "From: Bia <bia@example.com>\r\nSubject: Teste\r\nMessage-ID: <seam@example.com>";
  // Same Message-ID, one more header: a search by Message-ID finds both copies, and only the
  // List-Id line tells them apart.
  const std::string listed = "List-Id: <lista.example.com>\r\n" + ours;
  // `left` counts the copies remaining with the shared Message-ID; `list_copy_left` tells whether
  // the one with the List-Id is among them.
  struct Case {
    std::string name;
    std::vector<std::string> trash; // the header blocks of the copies there
    std::string error;
    std::size_t left;
    bool list_copy_left;
  };
  // In the first case the cached headers match one of two copies, so 1 is left and it is the
  // list's. In the second both match, so the call fails and 2 are left; no list copy was ever
  // delivered there, hence false.
  const std::vector<Case> cases = {
      {"told apart by their headers", {ours, listed}, "", 1, true},
      {"the same byte for byte",
       {ours, ours},
       "O e-mail continua na Lixeira: Há mais de uma cópia desta mensagem na pasta; não foi "
       "possível saber qual alterar.",
       2,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DovecotSeam f;
    for (const std::string& block : c.trash)
      f.server.deliver(f.user, block + "\r\n\r\nCorpo.\r\n", "Trash");
    records::CachedMessage message;
    message.id = "acc:inbox:1";
    message.accountId = "acc";
    message.folder = "trash";
    // Decides which copy is the cached message: equal to the plain one, lacking the List-Id of the
    // other.
    message.rawHeaders = ours;
    AccountMailServer server(f.context().session);

    auto deleted = server.delete_message_for_good(f.account, message);
    // Success is turned into an empty string, so one comparison covers the cases that succeed and
    // those that fail with a text.
    EXPECT_EQ(deleted ? std::string() : deleted.error(), c.error);
    EXPECT_EQ(f.look("Trash").size(), c.left);
    auto client = open_imap_session(f.context().session, f.account);
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(client->select("Trash"));
    // A count of 1 would look the same had the wrong copy been deleted; searching for the List-Id
    // shows which one survived.
    auto list_copy = client->uid_search_header("List-Id", "lista.example.com");
    ASSERT_TRUE(list_copy) << list_copy.error();
    EXPECT_EQ(!list_copy->empty(), c.list_copy_left);
    EXPECT_TRUE(client->logout());
  }
}

// --- Gmail, against the fake Google -------------------------------------------------------------

constexpr const char* kLabels = R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                                R"({"id":"Label_7","name":"Contas","type":"user"}]})";

// The trust of the fake Google's certificate, for the servers' contexts.
const net::TlsTrust& google_trust() {
  // Built from the test authority's certificate file on the first call and kept for the rest of
  // the process, so the returned reference stays valid.
  static const net::TlsTrust trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  return trust;
}

// The message of Gmail id "g1" as cached under `id` in `folder`.
records::CachedMessage gmail_message(std::string id, std::string folder) {
  // No body is set, so fetching whole cannot answer from the message itself and must send its
  // request.
  records::CachedMessage message;
  message.id = std::move(id);
  message.accountId = "acc";
  message.folder = std::move(folder);
  return message;
}

// Each request the fake Google was sent: method, path and body.
std::vector<std::string> requests_of(gmail_api::testing::GmailFixture& g) {
  // A request without a body leaves a trailing space after the path, which is why the expected GET
  // and DELETE lines end in one.
  std::vector<std::string> requests;
  for (const auto& request : g.google.requests())
    requests.push_back(request.method + " " + request.path + " " + request.body);
  return requests;
}

// The expected requests are the same for both cached folders, because the Gmail id alone names the
// message. Whole lists are compared, so an extra, missing or reordered request fails the test.
TEST(MailServerOverGmail, EveryOperationIsItsGmailCallWhateverTheCachedFolder) {
  const std::string modify = "POST /gmail/v1/users/me/messages/g1/modify ";
  struct Expected {
    std::string answer;
    std::vector<std::string> requests;
  };
  // Operations that name a label first read the label list to resolve it. A move also takes away
  // INBOX, SPAM and TRASH, while a copy or a category removes nothing. Reading removes UNREAD, and
  // important adds STARRED. The listing starts with "archive", which is not among the labels the
  // fake answers.
  const std::map<std::string, Expected> expected = {
      {"move",
       {"Label_7",
        {"GET /gmail/v1/users/me/labels ",
         modify + R"({"addLabelIds":["Label_7"],"removeLabelIds":["INBOX","SPAM","TRASH"]})"}}},
      {"copy",
       {"",
        {"GET /gmail/v1/users/me/labels ",
         modify + R"({"addLabelIds":["Label_7"],"removeLabelIds":[]})"}}},
      {"read", {"", {modify + R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})"}}},
      {"important", {"", {modify + R"({"addLabelIds":["STARRED"],"removeLabelIds":[]})"}}},
      {"category",
       {"",
        {"GET /gmail/v1/users/me/labels ",
         modify + R"({"addLabelIds":["Label_7"],"removeLabelIds":[]})"}}},
      {"trash", {"", {"POST /gmail/v1/users/me/messages/g1/trash {}"}}},
      {"fetch whole", {"Oi. in ", {"GET /gmail/v1/users/me/messages/g1 "}}},
      {"list folders", {"archive;INBOX;Label_7;", {"GET /gmail/v1/users/me/labels "}}},
  };
  for (const std::string folder : {"inbox", "Label_7"}) {
    // The category is given as the label's id here, while its name is "Contas"; it resolves to the
    // existing label with one GET and no request to create another.
    for (const NamedOperation& operation : operations("Label_7", "Label_7", "Label_7")) {
      SCOPED_TRACE(operation.name + " in " + folder);
      // A new fixture for each run, so the request log holds nothing but this operation's calls.
      gmail_api::testing::GmailFixture g;
      g.google.on("GET", "/gmail/v1/users/me/labels", json_answer(200, kLabels));
      g.google.on("POST", "/gmail/v1/users/me/messages/g1/modify", json_answer(200, "{}"));
      g.google.on("POST", "/gmail/v1/users/me/messages/g1/trash", json_answer(200, "{}"));
      // The fake says INBOX whatever the cached folder is, so the answer "Oi. in Label_7" shows
      // that the fetched message keeps the folder of the cache and does not take one from Gmail's
      // labels.
      g.google.on("GET", "/gmail/v1/users/me/messages/g1",
                  json_answer(200, R"({"id":"g1","labelIds":["INBOX"],"snippet":"Oi.",)"
                                   R"("internalDate":"1700000000000","payload":{)"
                                   R"("mimeType":"text/plain","headers":[],"body":{"data":")" +
                                       net::base64url_encode("Oi.") + R"("}}})"));
      AccountMailServer server(Context{.google = g.context(), .tls_trust = google_trust()});
      const records::CachedMessage message = gmail_message("acc:inbox:gmail:g1", folder);

      auto answer = operation.run(server, g.account, message, folder);
      ASSERT_TRUE(answer) << answer.error();
      const Expected& wanted = expected.at(operation.name);
      if (operation.name == "fetch whole")
        EXPECT_EQ(*answer, wanted.answer + folder);
      else
        EXPECT_EQ(*answer, wanted.answer);
      EXPECT_EQ(requests_of(g), wanted.requests);
    }
  }
}

// Deleting one message and emptying a trash of one message must come to the same single DELETE,
// and finishing pending changes must send nothing.
TEST(MailServerOverGmail, TheTrashIsDeletedForGoodOnGmailAndNothingIsRecorded) {
  struct Expected {
    std::string answer;
    std::vector<std::string> requests;
  };
  const std::map<std::string, Expected> expected = {
      {"delete for good", {"", {"DELETE /gmail/v1/users/me/messages/g1 "}}},
      {"empty trash", {"", {"DELETE /gmail/v1/users/me/messages/g1 "}}},
      {"pending changes", {"not, 0 notices", {}}},
  };
  for (const NamedOperation& operation : trash_operations()) {
    SCOPED_TRACE(operation.name);
    gmail_api::testing::GmailFixture g;
    // Status 204 carries no body, so success must not depend on one. The answer is set up for each
    // run, though the pending changes never ask for it.
    g.google.on("DELETE", "/gmail/v1/users/me/messages/g1", FakeHttpAnswer{.status = 204});
    AccountMailServer server(Context{.google = g.context(), .tls_trust = google_trust()});
    // The folder part of this id is "trash" where the other Gmail test has "inbox"; in both, the
    // requests address "g1", the part after "gmail:".
    const records::CachedMessage message = gmail_message("acc:trash:gmail:g1", "trash");

    auto answer = operation.run(server, g.account, message, "trash");
    ASSERT_TRUE(answer) << answer.error();
    const Expected& wanted = expected.at(operation.name);
    EXPECT_EQ(*answer, wanted.answer);
    EXPECT_EQ(requests_of(g), wanted.requests);
  }
}

} // namespace
} // namespace kalvo::sync
