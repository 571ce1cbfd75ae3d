// The operations against real Dovecot servers, seen from a second session: one that names MOVE
// and UIDPLUS, one that names UIDPLUS only, and one that names neither.

#include "modules/sync/imap_operations.h"

#include "common/folder_order.h"
#include "modules/auth/vault.h"
#include "modules/google/testing/test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/test_ca.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::sync {
namespace {

using namespace std::chrono_literals;
using test_support::Dovecot;
using test_support::DovecotUser;
using test_support::shared_dovecot;
using test_support::test_ca;

// Dovecot's own list without the capabilities a move looks for.
constexpr const char* kWithoutMove =
    "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ NAMESPACE "
    "CHILDREN SPECIAL-USE UIDPLUS";
// Less UIDPLUS too, a move has neither UID MOVE nor UID EXPUNGE to use and must leave the source
// marked \Deleted.
constexpr const char* kWithoutMoveAndUidplus =
    "imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ NAMESPACE "
    "CHILDREN SPECIAL-USE";

// The static local starts the server on the first call and keeps it for the rest of the run. Tests
// share it without meeting each other's mail, because each DovecotFixture adds a user of its own.
Dovecot& dovecot_without_move() {
  static Dovecot server(kWithoutMove);
  return server;
}

// A server that makes no Trash: what a user deletes stays deleted.
Dovecot& dovecot_without_trash() {
  // With auto = no Dovecot does not bring the mailbox into being by itself, so a SELECT of Trash
  // can really fail once the folder is deleted.
  static Dovecot server("namespace inbox {\n  mailbox Trash {\n    auto = no\n  }\n}\n");
  return server;
}

Dovecot& dovecot_without_move_and_uidplus() {
  static Dovecot server(kWithoutMoveAndUidplus);
  return server;
}

// A whole mail whose only variable part is the Message-ID, given with its angle brackets. Two
// calls with the same id give byte-identical mails, which is how the tests make exact copies.
std::string message(const std::string& message_id) {
  return "From: Ana <ana@example.com>\r\n"
         "To: Bia <bia@example.com>\r\n"
         "Subject: Teste\r\n"
         "Message-ID: " +
         message_id +
         "\r\n"
         "\r\n"
         "Corpo.\r\n";
}

// On the server's disk a "/" of the namespace is a "." and names are in modified UTF-7.
constexpr const char* kAgoraOnDisk = "Clientes.&AME-gora";

// What look answers of one message. UID 0 stands for none, since IMAP numbers messages from 1.
struct MailboxView {
  std::uint32_t uid = 0;
  std::vector<std::string> flags;
};

// Built as a local object and not through TEST_F, so that one test can make several, one per
// server or per case. Each starts from a new user with no mail, while the server behind it may be
// shared.
struct DovecotFixture : google::testing::GoogleFixture {
  explicit DovecotFixture(Dovecot& server) : server(server), user(server.add_user("s3cret")) {
    // The vault key must equal account.auth.secretRef below, and the secret must be the password
    // given to add_user. If either differs, every login of the test fails.
    EXPECT_TRUE(auth::write_vault_secret(credentials, "account:acc-1:password", "s3cret").ok());
    account.id = "acc-1";
    account.email = "ana@example.com";
    account.provider = "imap";
    account.imap.host = "localhost";
    account.imap.port = static_cast<std::uint16_t>(server.port());
    account.imap.security = "sslTls";
    account.imap.username = user.name;
    account.auth.secretRef = "account:acc-1:password";
  }

  // The time limits of ten seconds make a server that does not answer fail the test instead of
  // hanging it.
  Context sync_context() {
    return Context{.google = context(), .tls_trust = trust, .imap_limits = {.time = {10s, 10s}}};
  }

  // What a second session sees of the message with this Message-ID in the mailbox: its UID and
  // flags, or none.
  std::optional<MailboxView> look(const std::string& mailbox, const std::string& message_id) {
    // Every look logs in anew, so it reads what the server holds and not what the connection of
    // the tested operation believes.
    auto client = open_imap_session(sync_context(), account);
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client)
      return std::nullopt;
    // A refused SELECT fails the test here, so a mailbox that does not exist is never mistaken for
    // one that lacks the message.
    EXPECT_TRUE(client->select(mailbox).ok());
    // The server matches the header by substring: a look for 1234@host would also find 51234@host.
    // Use look only where no id in the mailbox contains another; contents tells such ids apart.
    auto uids = client->uid_search_header("Message-ID", message_id);
    EXPECT_TRUE(uids.ok()) << uids.error();
    std::optional<MailboxView> view;
    if (uids && !uids->empty()) {
      // All hits are fetched but only the first one answered becomes the view, so look cannot show
      // that there are two copies. The UID is read without a check because it was asked for.
      auto fetched = client->uid_fetch(*uids, {.uid = true, .flags = true});
      EXPECT_TRUE(fetched.ok()) << fetched.error();
      if (fetched && !fetched->empty())
        view = MailboxView{*fetched->front().uid,
                           fetched->front().flags.value_or(std::vector<std::string>{})};
    }
    EXPECT_TRUE(client->logout().ok());
    return view;
  }

  // The id the cache would give the message now, such as "acc-1:inbox:7" for UID 7. Take it while
  // the message still lies in INBOX: afterwards the test fails here and the id ends in 0, which
  // names nothing.
  std::string inbox_id(const std::string& message_id) {
    const auto view = look("INBOX", message_id);
    EXPECT_TRUE(view.has_value()) << message_id;
    return "acc-1:inbox:" + std::to_string(view ? view->uid : 0);
  }

  // Every message of the mailbox as a second session sees it: "{Message-ID without its brackets}
  // {flags}", sorted.
  std::vector<std::string> contents(const std::string& mailbox) {
    std::vector<std::string> seen;
    auto client = open_imap_session(sync_context(), account);
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client)
      return seen;
    EXPECT_TRUE(client->select(mailbox).ok()) << mailbox;
    auto uids = client->uid_search_all();
    EXPECT_TRUE(uids.ok()) << uids.error();
    // An empty mailbox skips the fetch, as IMAP has no way to write an empty UID set.
    if (uids && !uids->empty()) {
      // Only the header block is fetched: it holds the Message-ID, and the body is the same in
      // every test mail.
      auto fetched =
          client->uid_fetch(*uids, {.uid = true, .flags = true, .body = imap::BodySection::header});
      EXPECT_TRUE(fetched.ok()) << fetched.error();
      for (const auto& one : fetched ? *fetched : std::vector<imap::FetchedMessage>{}) {
        // The id is cut out by position: "Message-ID: <" is 13 characters long, so "Message-ID:
        // <dup@host>" gives "dup@host" once the text from ">" on is dropped. This relies on the
        // exact spelling that message writes.
        const std::string header = one.header.value_or("");
        std::string line =
            header.substr(std::min(header.size(), header.find("Message-ID: <") + 13));
        line = line.substr(0, line.find('>'));
        // \Recent depends on which session was the first to see the message, not on the operation
        // under test, so it is left out. Other flags follow in the server's order, as in
        // "1234@host \Flagged".
        for (const std::string& flag : one.flags.value_or(std::vector<std::string>{}))
          if (flag != "\\Recent")
            line += " " + flag;
        seen.push_back(line);
      }
    }
    EXPECT_TRUE(client->logout().ok());
    // The sort makes the result independent of UID order, so expected lists must be written in
    // byte order, "1234@host" before "51234@host". Exact copies appear once for each copy.
    std::sort(seen.begin(), seen.end());
    return seen;
  }

  // False for an absent message as well as for one without the flag. A test that expects false and
  // needs the message to be there has to check its presence separately.
  static bool has(const std::optional<MailboxView>& view, const std::string& flag) {
    return view && std::find(view->flags.begin(), view->flags.end(), flag) != view->flags.end();
  }

  net::TlsTrust trust = net::TlsTrust::from_ca_file(test_ca().ca_certificate.string());
  // Only a reference: the server must outlive the fixture. The shared ones are static, and a test
  // with a server of its own declares it before the fixture.
  Dovecot& server;
  DovecotUser user;
  records::MailAccount account;
};

TEST(ImapOperationsWithDovecot, SetAndClearFlagsByTheInboxUid) {
  DovecotFixture f(shared_dovecot());
  // The second message is the control: it shows that the STORE reaches the one UID and not the
  // whole mailbox.
  f.server.deliver(f.user, message("<one@example.com>"));
  f.server.deliver(f.user, message("<two@example.com>"));
  const std::string one = f.inbox_id("<one@example.com>");

  ASSERT_TRUE(set_imap_flag(f.sync_context(), f.account, one, "\\Seen", true).ok());
  ASSERT_TRUE(set_imap_flag(f.sync_context(), f.account, one, "\\Flagged", true).ok());
  EXPECT_TRUE(DovecotFixture::has(f.look("INBOX", "<one@example.com>"), "\\Seen"));
  EXPECT_TRUE(DovecotFixture::has(f.look("INBOX", "<one@example.com>"), "\\Flagged"));
  EXPECT_FALSE(DovecotFixture::has(f.look("INBOX", "<two@example.com>"), "\\Seen"));

  // Clearing \Seen must leave \Flagged in place, which proves that the flag is taken away from the
  // set and the set is not replaced.
  ASSERT_TRUE(set_imap_flag(f.sync_context(), f.account, one, "\\Seen", false).ok());
  EXPECT_FALSE(DovecotFixture::has(f.look("INBOX", "<one@example.com>"), "\\Seen"));
  EXPECT_TRUE(DovecotFixture::has(f.look("INBOX", "<one@example.com>"), "\\Flagged"));
}

// The server answers OK to a UID that names no message and changes nothing: a message that
// another client took out of INBOX is not found, whether the server moves, copies and expunges
// or not, in a conversation of its own and over a kept session alike.
TEST(ImapOperationsWithDovecot, AnInboxUidThatNamesNoMessageIsNotFound) {
  // The server is held as a function, so that it is started only when its turn in the loop comes.
  struct Server {
    const char* name;
    Dovecot& (*server)();
  };
  const std::vector<Server> servers = {
      {"with MOVE", []() -> Dovecot& { return shared_dovecot(); }},
      {"without MOVE", dovecot_without_move},
      {"without MOVE and UIDPLUS", dovecot_without_move_and_uidplus},
  };
  using Operation =
      std::function<Result<void>(DovecotFixture&, AccountImapSession*, const std::string&)>;
  // Brings the move's Result<bool> to the Result<void> of the other operations. The error is
  // handed on whole, because the loop below checks both its kind and its text.
  const auto done = [](auto result) -> Result<void> {
    if (!result)
      return result.take_error();
    return {};
  };
  // Each operation runs over the session it is given, or in a conversation of its own when the
  // pointer is null, so both overloads go through the same checks.
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"flag",
       [](DovecotFixture& f, AccountImapSession* session, const std::string& id) {
         return session ? set_imap_flag(*session, id, "\\Seen", true)
                        : set_imap_flag(f.sync_context(), f.account, id, "\\Seen", true);
       }},
      {"copy",
       [](DovecotFixture& f, AccountImapSession* session, const std::string& id) {
         return session ? copy_imap_message(*session, id, "archive")
                        : copy_imap_message(f.sync_context(), f.account, id, "archive");
       }},
      {"move",
       [&](DovecotFixture& f, AccountImapSession* session, const std::string& id) {
         return session ? done(move_imap_message(*session, id, "archive"))
                        : done(move_imap_message(f.sync_context(), f.account, id, "archive"));
       }},
  };
  for (const Server& server : servers) {
    for (const bool kept : {false, true}) {
      // A new user for each combination of server and session, so Archive is empty and INBOX holds
      // just the two messages delivered here.
      DovecotFixture f(server.server());
      f.server.deliver(f.user, message("<gone@example.com>"));
      f.server.deliver(f.user, message("<stays@example.com>"));
      // The id has to be taken before the message leaves INBOX. From then on it is the stale id
      // that a cache would still hold.
      const std::string gone = f.inbox_id("<gone@example.com>");
      {
        // Another client moves it away.
        auto client = open_imap_session(f.sync_context(), f.account);
        ASSERT_TRUE(client.ok()) << client.error();
        ASSERT_TRUE(client->select("INBOX").ok());
        const auto uid = parse_imap_uid(f.account.id, gone);
        // Copy, mark and expunge are sent by hand, since not every server here names MOVE. The one
        // without UIDPLUS must accept UID EXPUNGE too: its setting changes what Dovecot announces,
        // not the commands it carries out.
        ASSERT_TRUE(client->uid_copy(std::span(&*uid, 1), "Trash").ok());
        const std::array<std::string, 1> deleted{"\\Deleted"};
        ASSERT_TRUE(client->uid_store(std::span(&*uid, 1), imap::FlagChange::add, deleted).ok());
        ASSERT_TRUE(client->uid_expunge(std::span(&*uid, 1)).ok());
        ASSERT_TRUE(client->logout().ok());
      }
      // One kept session serves all three operations in turn, so a failure with not_found must not
      // spoil the session for the operation after it.
      std::optional<AccountImapSession> session;
      if (kept)
        session.emplace(f.sync_context(), f.account);
      for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", server.name, kept ? "kept session" : "own", name));
        auto result = operation(f, session ? &*session : nullptr, gone);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error_kind(), ErrorKind::not_found);
        EXPECT_EQ(result.error(), "O e-mail não foi encontrado.");
      }
      // A failed copy or move must leave nothing in the target, and the remaining message must
      // carry no flag: a stray \Seen would show in its line.
      EXPECT_TRUE(f.contents("Archive").empty());
      EXPECT_EQ(f.contents("INBOX"), std::vector<std::string>{"stays@example.com"});
    }
  }
}

TEST(ImapOperationsWithDovecot, CopyAndMoveWithMoveIntoAnAccentedHierarchy) {
  DovecotFixture f(shared_dovecot());
  // This delivery makes the nested mailbox under its name on disk, so the move below has to reach
  // it from the plain UTF-8 path "Clientes/Ágora".
  f.server.deliver(f.user, message("<seed@example.com>"), kAgoraOnDisk);
  f.server.deliver(f.user, message("<one@example.com>"));
  f.server.deliver(f.user, message("<two@example.com>"));
  const std::string one = f.inbox_id("<one@example.com>");
  const std::string two = f.inbox_id("<two@example.com>");

  // "archive" is the app's folder id and "Archive" the server's mailbox; the operation has to map
  // one to the other. The look in INBOX tells the copy from a move.
  ASSERT_TRUE(copy_imap_message(f.sync_context(), f.account, one, "archive").ok());
  EXPECT_TRUE(f.look("Archive", "<one@example.com>").has_value());
  EXPECT_TRUE(f.look("INBOX", "<one@example.com>").has_value());

  // This folder id is already a mailbox path, neither a system folder nor one made in the app, so
  // it is mapped without learning the server's system mailboxes.
  auto moved = move_imap_message(f.sync_context(), f.account, two, "Clientes/Ágora");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_TRUE(f.look("Clientes/Ágora", "<two@example.com>").has_value());
  EXPECT_FALSE(f.look("INBOX", "<two@example.com>").has_value());

  // The copy in Archive is found by its Message-ID and takes the category keyword.
  records::CachedMessage cached;
  // The row has raw headers but no id and no kept place, which leaves the Message-ID as the only
  // way to find the message. The space in "Cliente VIP" becomes "_", giving the keyword
  // Kalvo_Cliente_VIP.
  cached.rawHeaders = message("<one@example.com>");
  ASSERT_TRUE(
      apply_imap_category(f.sync_context(), f.account, cached, "archive", "Cliente VIP").ok());
  EXPECT_TRUE(DovecotFixture::has(f.look("Archive", "<one@example.com>"), "Kalvo_Cliente_VIP"));
  // The original in INBOX has the same Message-ID, so this proves that the search stayed in the
  // mailbox of the given folder.
  EXPECT_FALSE(DovecotFixture::has(f.look("INBOX", "<one@example.com>"), "Kalvo_Cliente_VIP"));
  ASSERT_TRUE(store_flag_by_message_id(f.sync_context(), f.account, cached.rawHeaders, "archive",
                                       "\\Seen", true)
                  .ok());
  EXPECT_TRUE(DovecotFixture::has(f.look("Archive", "<one@example.com>"), "\\Seen"));

  // A well-formed id that no message carries passes the checks made before connecting, so this
  // failure comes from the search itself.
  const auto missing = store_flag_by_message_id(
      f.sync_context(), f.account, "Message-ID: <nobody@example.com>", "archive", "\\Seen", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "A mensagem movida não foi localizada na pasta de destino.");
}

TEST(ImapOperationsWithDovecot, AFolderMadeInTheAppNamedLikeASystemMailboxHasAMailboxOfItsOwn) {
  DovecotFixture f(shared_dovecot());
  // Stored before such names were refused when a folder is made.
  f.account.folders = {{"custom:acc-1:inbox:1", "INBOX", "custom", 0},
                       {"custom:acc-1:trash:1", " trash ", "custom", 0}};
  struct Case {
    std::string message_id;
    std::string folder_id;
    std::string mailbox; // where the mail lands
    std::string system;  // where it must not be
  };
  const std::vector<Case> cases = {
      {"<kept-inbox@example.com>", "custom:acc-1:inbox:1", "INBOX (Kalvo)", "INBOX"},
      {"<kept-trash@example.com>", "custom:acc-1:trash:1", "trash (Kalvo)", "Trash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_id);
    // Checked without a server first: even with no system mailboxes known, the name is trimmed,
    // compared without regard to case and given the suffix, so " trash " becomes "trash (Kalvo)".
    EXPECT_EQ(mailbox_of_folder(f.account, c.folder_id, {}), c.mailbox);
    f.server.deliver(f.user, message(c.message_id));
    // No mail was delivered to the target beforehand, so the move also has to bring the mailbox
    // into being.
    auto moved =
        move_imap_message(f.sync_context(), f.account, f.inbox_id(c.message_id), c.folder_id);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_TRUE(f.look(c.mailbox, c.message_id).has_value());
    EXPECT_FALSE(f.look("INBOX", c.message_id).has_value()) << "left where the next sync reads";
    // For the folder named INBOX the check above has already covered the system mailbox.
    if (c.system != "INBOX") {
      EXPECT_FALSE(f.look(c.system, c.message_id).has_value());
    }
  }
}

TEST(ImapOperationsWithDovecot, WithoutMoveButWithUidplusExpungesOnlyTheMovedMessage) {
  DovecotFixture f(dovecot_without_move());
  {
    auto client = open_imap_session(f.sync_context(), f.account);
    ASSERT_TRUE(client.ok()) << client.error();
    // Confirms that the capability setting took hold. Otherwise the move could go by UID MOVE and
    // the test would pass without reaching the path it is for.
    EXPECT_FALSE(client->capabilities().has("MOVE"));
    EXPECT_TRUE(client->capabilities().has("UIDPLUS"));
  }
  f.server.deliver(f.user, message("<one@example.com>"));
  f.server.deliver(f.user, message("<other@example.com>"));
  const std::string one = f.inbox_id("<one@example.com>");
  // Another client's deletion, which a plain EXPUNGE would take along.
  const auto other = f.look("INBOX", "<other@example.com>");
  ASSERT_TRUE(other.has_value());
  {
    auto client = open_imap_session(f.sync_context(), f.account);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(client->select("INBOX").ok());
    const std::vector<std::string> deleted = {"\\Deleted"};
    // Marked but not expunged: the message stays in INBOX as a deletion still pending.
    ASSERT_TRUE(client->uid_store(std::span(&other->uid, 1), imap::FlagChange::add, deleted).ok());
    // LOGOUT leaves messages marked \Deleted where they are, while CLOSE would remove them and
    // take away what the test needs.
    ASSERT_TRUE(client->logout().ok());
  }

  auto moved = move_imap_message(f.sync_context(), f.account, one, "trash");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(f.look("Trash", "<one@example.com>").has_value());
  EXPECT_FALSE(f.look("INBOX", "<one@example.com>").has_value());
  // The flag can only be seen if the message is still there, so this one check proves that the
  // expunge named the moved UID alone.
  EXPECT_TRUE(DovecotFixture::has(f.look("INBOX", "<other@example.com>"), "\\Deleted"));
}

TEST(ImapOperationsWithDovecot, WithoutMoveAndUidplusLeavesTheSourceMarkedDeleted) {
  DovecotFixture f(dovecot_without_move_and_uidplus());
  {
    auto client = open_imap_session(f.sync_context(), f.account);
    ASSERT_TRUE(client.ok()) << client.error();
    // With neither capability named, the only path left is UID COPY and then STORE \Deleted. If
    // either were announced, the source would leave INBOX and the last check would fail.
    EXPECT_FALSE(client->capabilities().has("MOVE"));
    EXPECT_FALSE(client->capabilities().has("UIDPLUS"));
  }
  f.server.deliver(f.user, message("<one@example.com>"));
  const std::string one = f.inbox_id("<one@example.com>");

  // The move counts as done although the source stays: the copy exists, and a plain EXPUNGE could
  // remove other sessions' deletions.
  auto moved = move_imap_message(f.sync_context(), f.account, one, "archive");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(f.look("Archive", "<one@example.com>").has_value());
  EXPECT_TRUE(DovecotFixture::has(f.look("INBOX", "<one@example.com>"), "\\Deleted"));
}

// The server's search matches a Message-ID by substring: each operation acts only on the
// messages whose own Message-ID is the one asked for, with or without its angle brackets.
TEST(ImapOperationsWithDovecot, MessageIdOperationsTouchOnlyExactMatches) {
  using Mailboxes = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // One operation with the error text it must give and the full contents of the mailboxes it could
  // have touched, so that a change to a near match shows as well as a missing one.
  struct Case {
    std::string name;
    std::function<Result<void>(const Context&, const records::MailAccount&)> act;
    std::string error;  // empty: success
    Mailboxes expected; // the mailboxes looked at afterwards
  };
  const std::vector<Case> cases = {
      {"flag, the cached id without brackets",
       [](auto& c, auto& a) {
         // The stored id has brackets and the cached one has none, yet they must count as equal.
         // 51234@host contains the same text and must stay unflagged.
         return store_flag_by_message_id(c, a, "Message-ID: 1234@host\r\n", "archive", "\\Flagged",
                                         true);
       },
       "",
       {{"Archive", {"1234@host \\Flagged", "51234@host"}}}},
      {"copy",
       [](auto& c, auto& a) {
         // The source is listed in full too, since a copy must leave both Archive messages where
         // they were.
         return copy_imap_message_by_message_id(c, a, "Message-ID: <1234@host>\r\n", "archive",
                                                "sent");
       },
       "",
       {{"Sent", {"1234@host"}}, {"Archive", {"1234@host", "51234@host"}}}},
      {"move",
       [](auto& c, auto& a) {
         // The folder id "spam" leads to the mailbox Junk. 51234@host stays in Archive although
         // the server's search also finds it.
         return move_imap_message_by_message_id(c, a, "Message-ID: <1234@host>\r\n", "archive",
                                                "spam");
       },
       "",
       {{"Junk", {"1234@host"}}, {"Archive", {"51234@host"}}}},
      {"move of one of two exact copies",
       [](auto& c, auto& a) {
         // Trash holds dup@host twice. Given raw headers alone, the move takes one exact copy and
         // leaves the other, so the id ends up once in each mailbox.
         return move_imap_message_by_message_id(c, a, "Message-ID: <dup@host>\r\n", "trash",
                                                "archive");
       },
       "",
       {{"Archive", {"1234@host", "51234@host", "dup@host"}},
        {"Trash", {"dup@host", "xdup@host"}}}},
      {"delete for good takes every exact copy",
       [](auto& c, auto& a) -> Result<void> {
         // Unlike the move, deleting for good takes both exact copies of dup@host from the one
         // header given. xdup@host contains the id and must survive.
         const std::vector<std::string> raw = {"Message-ID: <dup@host>\r\n"};
         auto removed = expunge_imap_messages_by_message_id(c, a, raw, "trash");
         if (!removed)
           return removed.take_error();
         // Checked inside the lambda because the Result<void> it answers cannot carry the count.
         EXPECT_EQ(*removed, 2u);
         return {};
       },
       "",
       {{"Trash", {"xdup@host"}}}},
      {"only candidates that hold the id: nothing",
       [](auto& c, auto& a) {
         // 234@host is part of both ids in Archive but equal to neither, so every candidate is
         // dropped and the answer is the same as for no hit at all.
         return store_flag_by_message_id(c, a, "Message-ID: <234@host>\r\n", "archive", "\\Flagged",
                                         true);
       },
       "A mensagem movida não foi localizada na pasta de destino.",
       {{"Archive", {"1234@host", "51234@host"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DovecotFixture f(shared_dovecot());
    // The near match is delivered before the exact one and so has the lower UID: code that took
    // the first hit would change the wrong message. In Trash the near match lies between the two
    // exact copies.
    f.server.deliver(f.user, message("<51234@host>"), "Archive");
    f.server.deliver(f.user, message("<1234@host>"), "Archive");
    f.server.deliver(f.user, message("<dup@host>"), "Trash");
    f.server.deliver(f.user, message("<xdup@host>"), "Trash");
    f.server.deliver(f.user, message("<dup@host>"), "Trash");
    const auto result = c.act(f.sync_context(), f.account);
    // An empty text stands for success, so one comparison covers both the cases that pass and the
    // one that fails.
    EXPECT_EQ(result ? std::string() : result.error(), c.error);
    for (const auto& [mailbox, messages] : c.expected)
      EXPECT_EQ(f.contents(mailbox), messages) << mailbox;
  }
}

// A server without the trash mailbox has nothing there to delete for good.
TEST(ImapOperationsWithDovecot, DeletingForGoodFromATrashTheServerLacksRemovesNothing) {
  DovecotFixture f(dovecot_without_trash());
  // The same Message-ID lies in another mailbox, so a deletion that looked beyond the given folder
  // would show at the end.
  f.server.deliver(f.user, message("<one@example.com>"), "Archive");
  f.server.delete_folder(f.user, "Trash");
  {
    auto client = open_imap_session(f.sync_context(), f.account);
    ASSERT_TRUE(client.ok()) << client.error();
    // Makes sure that the server really refuses the mailbox. The LOGOUT after it shows that a
    // refused SELECT leaves the connection usable.
    EXPECT_FALSE(client->select("Trash").ok());
    EXPECT_TRUE(client->logout().ok());
  }
  const std::vector<std::string> raw = {"Message-ID: <one@example.com>\r\n"};
  auto removed = expunge_imap_messages_by_message_id(f.sync_context(), f.account, raw, "trash");
  // A mailbox that is neither selectable nor listed counts as empty, so the answer is success with
  // 0 and not the error of the SELECT.
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, 0u);
  EXPECT_EQ(f.contents("Archive"), std::vector<std::string>{"one@example.com"});
}

TEST(ImapOperationsWithDovecot, ListsTheMailboxesSortedAndAListedNameRoundTrips) {
  DovecotFixture f(shared_dovecot());
  f.server.deliver(f.user, message("<seed@example.com>"), kAgoraOnDisk);
  // A second Ágora at the top level shares its last segment with Clientes/Ágora, so only the path
  // tells the two apart.
  f.server.deliver(f.user, message("<seed2@example.com>"), "&AME-gora");
  f.server.deliver(f.user, message("<one@example.com>"));
  const std::string one = f.inbox_id("<one@example.com>");

  auto listed = list_imap_folders(f.sync_context(), f.account);
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> paths;
  for (const auto& option : *listed) {
    paths.push_back(option.path);
    EXPECT_EQ(option.accountId, "acc-1");
    EXPECT_EQ(option.kind, "imap");
    EXPECT_EQ(option.provider, "imap");
    // The folder id is the decoded path itself, which is what lets a listed option be handed
    // straight back to the operations as their target.
    EXPECT_EQ(option.folderId, option.path);
    EXPECT_EQ(option.remoteId, option.path);
  }
  for (const char* expected :
       {"INBOX", "Sent", "Drafts", "Archive", "Trash", "Junk", "Clientes/Ágora", "Ágora"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
  // Checked with the comparison the listing promises, as a plain byte comparison may order the
  // paths differently.
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(), [](const auto& a, const auto& b) {
    return common::compare_folder_options(a.path, b.path);
  }));
  // The accented capital comes after all the other names, Trash included, and not beside Archive
  // as in a dictionary.
  EXPECT_EQ(paths.back(), "Ágora");

  const auto agora = std::find_if(listed->begin(), listed->end(), [](const auto& option) {
    return option.path == "Clientes/Ágora";
  });
  ASSERT_NE(agora, listed->end());
  // The name is only the last segment of the path, while the copy below must use the folder id to
  // reach the nested mailbox and not the top-level one.
  EXPECT_EQ(agora->name, "Ágora");
  ASSERT_TRUE(copy_imap_message(f.sync_context(), f.account, one, agora->folderId).ok());
  EXPECT_TRUE(f.look("Clientes/Ágora", "<one@example.com>").has_value());
}

// Moving to the archive, deleting to the trash and a rule's move over a kept session each land in
// the mailbox the server keeps for that folder, whatever it is called, or in the archive made on
// first use where the server has none.
TEST(ImapOperationsWithDovecot, SystemFoldersLandWhereTheServerKeepsThem) {
  using test_support::DovecotMailbox;
  struct Server {
    std::string name;
    std::vector<DovecotMailbox> mailboxes;
    std::string archive;
    std::string trash;
  };
  // Each mailbox is a name with its special-use mark, empty for none. The first server also has an
  // unmarked Archive beside Arquivo, so the mark must win over the name; the third has no marks,
  // which leaves the names to go by.
  const std::vector<Server> servers = {
      {"special use, Portuguese names",
       {{"Enviados", "\\Sent"},
        {"Rascunhos", "\\Drafts"},
        {"Arquivo", "\\Archive"},
        {"Lixeira", "\\Trash"},
        {"Spam", "\\Junk"},
        {"Archive", ""}},
       "Arquivo",
       "Lixeira"},
      {"special use, English names", test_support::default_dovecot_mailboxes(), "Archive", "Trash"},
      {"English names without special use",
       {{"Sent", ""}, {"Drafts", ""}, {"Archive", ""}, {"Trash", ""}, {"Junk", ""}},
       "Archive",
       "Trash"},
      {"no archive at all", {{"Enviados", "\\Sent"}, {"Lixeira", "\\Trash"}}, "Archive", "Lixeira"},
  };
  for (const Server& server : servers) {
    SCOPED_TRACE(server.name);
    // The set of mailboxes belongs to the server's configuration, so each case starts a server of
    // its own, declared before the fixture that refers to it.
    Dovecot dovecot({}, server.mailboxes);
    DovecotFixture f(dovecot);
    // Delivers a message and builds the row a synchronisation would have stored for it. The
    // delivery comes first because the id holds the UID that the server gives on arrival.
    const auto cached = [&](const std::string& message_id) {
      f.server.deliver(f.user, message(message_id));
      records::CachedMessage row;
      row.id = f.inbox_id(message_id);
      row.accountId = "acc-1";
      row.folder = "inbox";
      row.rawHeaders = "Message-ID: " + message_id + "\r\n";
      return row;
    };
    const auto archived = cached("<archived@example.com>");
    auto moved = move_cached_message(f.sync_context(), f.account, archived, "inbox", "archive");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(f.look(server.archive, "<archived@example.com>").has_value());

    const auto deleted = cached("<deleted@example.com>");
    // Deleting to the trash is a move like the one to the archive: the message must turn up in the
    // server's trash mailbox, here Lixeira or Trash.
    moved = move_cached_message(f.sync_context(), f.account, deleted, "inbox", "trash");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(f.look(server.trash, "<deleted@example.com>").has_value());

    const auto ruled = cached("<ruled@example.com>");
    const Context context = f.sync_context();
    {
      // The block ends the kept session before the result is looked at from another connection.
      AccountImapSession session(context, f.account);
      // A kept session maps folders by system mailboxes it learns itself, so this checks that it
      // reaches the same archive as the move with a conversation of its own.
      auto by_rule = move_imap_message(session, ruled.id, "archive");
      ASSERT_TRUE(by_rule) << by_rule.error();
    }
    EXPECT_TRUE(f.look(server.archive, "<ruled@example.com>").has_value());
    // Each message must also have left INBOX: landing in the right mailbox alone would not tell a
    // move from a copy.
    for (const char* id :
         {"<archived@example.com>", "<deleted@example.com>", "<ruled@example.com>"})
      EXPECT_FALSE(f.look("INBOX", id).has_value()) << id;
  }
}

} // namespace
} // namespace kalvo::sync
