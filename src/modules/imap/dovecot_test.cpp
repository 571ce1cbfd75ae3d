/*
 * Drives the IMAP client end to end against a real Dovecot server that the tests share. Each test
 * adds a user with a password of its own, connects to localhost over TLS with trust in the test
 * CA, and logs in before any other command. Where a test needs mail, it is delivered before the
 * client connects, so the expected counts and flags start from a known state.
 */
#include "modules/imap/client.h"

#include "tests/support/dovecot.h"
#include "tests/support/test_ca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kalvo::imap {
namespace {

using namespace std::chrono_literals;
using test_support::shared_dovecot;
using test_support::test_ca;

// Built on the first call and then shared, since a local static is initialised once.
const net::TlsClient& test_tls() {
  static const net::TlsClient client =
      net::TlsClient::create(net::TlsTrust::from_ca_file(test_ca().ca_certificate.string()))
          .value();
  return client;
}

// Opens a new connection per call, so no session state passes from one test to the next. The
// caller must check ok() on the result before it uses the client.
Result<Client> connect() {
  Limits limits;
  limits.time = {10s, 10s};
  return Client::connect("localhost", static_cast<std::uint16_t>(shared_dovecot().port()),
                         test_tls(), limits);
}

// The first test compares this text byte for byte with what the server returns, so the line ends
// must stay CRLF. The second test finds the message by its Message-ID.
const std::string kPlain = "From: Ana <ana@example.com>\r\n"
                           "To: Bia <bia@example.com>\r\n"
                           "Subject: Primeira\r\n"
                           "Message-ID: <one@example.com>\r\n"
                           "\r\n"
                           "Olá, mundo.\r\n";

// A text part followed by a base64 attachment, which the server must report as a multipart with
// two children. The filename* parameter carries a percent-encoded UTF-8 name, relatório.pdf.
const std::string kMixed =
    "From: Ana <ana@example.com>\r\n"
    "Subject: Com anexo\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Segue.\r\n"
    "--b1\r\n"
    "Content-Type: application/pdf; name=\"nota.pdf\"\r\n"
    "Content-Disposition: attachment; filename*=utf-8''rel%C3%A1t%C3%B3rio.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--b1--\r\n";

TEST(ImapDovecot, LogsInSelectsSearchesFetchesAndLogsOut) {
  auto& dovecot = shared_dovecot();
  // Quotes, a backslash, spaces and a non-ASCII letter in the password make login succeed only
  // when the client gets them to the server unchanged.
  const auto user = dovecot.add_user("a \"quoted\" \\ back slash ç");
  dovecot.deliver(user, kPlain);
  dovecot.deliver(user, kMixed);

  auto client = connect();
  ASSERT_TRUE(client.ok()) << client.error();
  auto login = client->login(user.name, user.password);
  ASSERT_TRUE(login.ok()) << login.error() << "\n" << dovecot.log();
  EXPECT_TRUE(client->capabilities().has("IMAP4rev1"));
  EXPECT_TRUE(client->capabilities().has("MOVE"));

  auto folders = client->list("", "*");
  ASSERT_TRUE(folders.ok()) << folders.error();
  std::vector<std::string> names;
  for (const auto& entry : *folders) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.delimiter, '/');
  }
  // LIST promises no order, so the names are sorted before they are compared with the full
  // expected set.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Archive", "Drafts", "INBOX", "Junk", "Sent", "Trash"}));

  auto inbox = client->select("INBOX");
  ASSERT_TRUE(inbox.ok()) << inbox.error();
  EXPECT_EQ(inbox->exists, 2u);
  EXPECT_TRUE(inbox->uid_validity.has_value());

  auto uids = client->uid_search_all();
  ASSERT_TRUE(uids.ok()) << uids.error();
  // An assertion rather than an expectation, since the lines below index into the UIDs.
  ASSERT_EQ(uids->size(), 2u);

  auto headers = client->uid_fetch(
      *uids, {.uid = true, .flags = true, .body_structure = true, .body = BodySection::header});
  ASSERT_TRUE(headers.ok()) << headers.error();
  ASSERT_EQ(headers->size(), 2u);
  // Results are read in delivery order: index 0 is kPlain and index 1 is kMixed.
  const FetchedMessage& first = (*headers)[0];
  EXPECT_EQ(first.uid, (*uids)[0]);
  ASSERT_TRUE(first.flags);
  EXPECT_EQ(std::count(first.flags->begin(), first.flags->end(), "\\Seen"), 0);
  // The header section includes the blank line that ends it: find() gives the start of the first
  // CRLF CRLF, and the 4 takes in those bytes.
  EXPECT_EQ(first.header, kPlain.substr(0, kPlain.find("\r\n\r\n") + 4));
  ASSERT_TRUE(first.body_structure);
  EXPECT_EQ(first.body_structure->kind, BodyStructure::Kind::text);
  const FetchedMessage& second = (*headers)[1];
  ASSERT_TRUE(second.body_structure);
  ASSERT_EQ(second.body_structure->kind, BodyStructure::Kind::multipart);
  ASSERT_EQ(second.body_structure->parts.size(), 2u);
  const BodyStructure& attachment = second.body_structure->parts[1];
  EXPECT_EQ(attachment.encoding, "base64");
  ASSERT_TRUE(attachment.disposition);
  EXPECT_EQ(attachment.disposition->type, "attachment");
  ASSERT_FALSE(attachment.disposition->parameters.empty());

  const std::vector<std::uint32_t> one = {(*uids)[0]};
  auto whole = client->uid_fetch(one, {.uid = true, .body = BodySection::whole});
  ASSERT_TRUE(whole.ok()) << whole.error();
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].body, kPlain);

  // The PEEK forms left the messages unseen.
  auto flags = client->uid_fetch(*uids, {.uid = true, .flags = true});
  ASSERT_TRUE(flags.ok()) << flags.error();
  for (const auto& message : *flags)
    EXPECT_EQ(std::count(message.flags->begin(), message.flags->end(), "\\Seen"), 0);

  ASSERT_TRUE(client->logout().ok());
  EXPECT_FALSE(client->is_open());
}

TEST(ImapDovecot, ChangesFlagsAndMovesMessages) {
  auto& dovecot = shared_dovecot();
  const auto user = dovecot.add_user("senha simples");
  dovecot.deliver(user, kPlain);
  auto client = connect();
  ASSERT_TRUE(client.ok()) << client.error();
  auto login = client->login(user.name, user.password);
  ASSERT_TRUE(login.ok()) << login.error() << "\n" << dovecot.log();
  ASSERT_TRUE(client->select("INBOX").ok());
  auto uids = client->uid_search_all();
  ASSERT_TRUE(uids.ok() && uids->size() == 1u);
  // A system flag, marked by its backslash, and a free keyword, which is looked for again after
  // the move.
  const std::vector<std::string> seen = {"\\Seen", "Kalvo_Cliente_VIP"};
  ASSERT_TRUE(client->uid_store(*uids, FlagChange::add, seen).ok());
  auto found = client->uid_search_header("Message-ID", "<one@example.com>");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, *uids);
  // The copy leaves the original in INBOX, so the move below still has a message to take.
  auto copied = client->uid_copy(*uids, "Archive");
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_TRUE(copied->copy_uid);
  // A refusal by the server comes back as an error that names the command, and the session stays
  // usable for the move that follows.
  auto missing = client->uid_copy(*uids, "Não existe");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("O servidor IMAP respondeu NO a UID COPY: "), std::string::npos)
      << missing.error();
  auto moved_away = client->uid_move(*uids, "Trash");
  ASSERT_TRUE(moved_away.ok()) << moved_away.error();
  EXPECT_TRUE(moved_away->copy_uid);
  EXPECT_EQ(moved_away->expunged, 1u);
  EXPECT_TRUE(client->uid_search_all()->empty());
  // The UID names nothing now: both commands still answer OK, and tell of nothing taken.
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    auto again = move ? client->uid_move(*uids, "Trash") : client->uid_copy(*uids, "Archive");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(again->copy_uid);
    EXPECT_EQ(again->expunged, 0u);
  }
  auto trash = client->select("Trash");
  ASSERT_TRUE(trash.ok()) << trash.error();
  EXPECT_EQ(trash->exists, 1u);
  // UIDs belong to one mailbox, so the message has to be looked up again after Trash is selected.
  auto moved = client->uid_search_all();
  ASSERT_TRUE(moved.ok());
  auto moved_flags = client->uid_fetch(*moved, {.uid = true, .flags = true});
  ASSERT_TRUE(moved_flags.ok()) << moved_flags.error();
  ASSERT_EQ(moved_flags->size(), 1u);
  EXPECT_NE(std::find((*moved_flags)[0].flags->begin(), (*moved_flags)[0].flags->end(),
                      "Kalvo_Cliente_VIP"),
            (*moved_flags)[0].flags->end());
  EXPECT_TRUE(client->logout().ok());
}

TEST(ImapDovecot, AWrongPasswordIsRefusedWithTheServerTextAndClosed) {
  auto& dovecot = shared_dovecot();
  const auto user = dovecot.add_user("certa");
  auto client = connect();
  ASSERT_TRUE(client.ok()) << client.error();
  auto login = client->login(user.name, "errada-123");
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error_kind(), ErrorKind::auth_refused);
  EXPECT_TRUE(login.error().starts_with("O servidor IMAP recusou o login: ")) << login.error();
  EXPECT_NE(login.error().find("Authentication failed"), std::string::npos) << login.error();
  // The error text may quote the server but must not repeat the password that was tried.
  EXPECT_EQ(login.error().find("errada-123"), std::string::npos);
  // No logout is called here: login itself must leave the client closed after a refusal.
  EXPECT_FALSE(client->is_open());
}

} // namespace
} // namespace kalvo::imap
