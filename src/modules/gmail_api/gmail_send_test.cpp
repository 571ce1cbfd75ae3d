/*
 * Checks sending through the Gmail API from the prepared message to the row left in the cache. The
 * fixture prepares one message with To, Cc, Bcc and an attachment, the fake server plays Gmail,
 * and the tests compare the uploaded bytes, the returned result and the rows of the "sent" folder.
 * The failure tests look at both sides: whether a request went out and whether a copy was kept.
 */
#include "modules/gmail_api/gmail_send.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/time.h"
#include "modules/db/message_queries.h"
#include "modules/gmail_api/message_conversion.h"
#include "modules/gmail_api/testing/test_support.h"
#include "modules/net/base64.h"
#include "modules/smtp/sending.h"

namespace kalvo::gmail_api {
namespace {

using test_support::FakeHttpAnswer;
using test_support::json_answer;
using testing::GmailFixture;

const std::string kSendPath = "/gmail/v1/users/me/messages/send";

struct GmailSend : GmailFixture {
  // The blanks around the Cc address show where text is trimmed and where it stays as typed: the
  // recipients lose them, the copy's ccAddr keeps them.
  records::SendEmailRequest request{
      .accountId = "acc",
      .to = "Bruno <bruno@example.org>",
      .cc = " carla@example.org ",
      .bcc = "dora@example.org",
      // Bytes whose standard Base64 holds "+" and "/".
      .subject = "Relatório >?>?>?~~~",
      .body = "<p>Olá,   <b>mundo</b> &lt;3</p>",
      .attachments = {{"a.bin", "application/octet-stream", 3, "+/8A"}},
  };
  smtp::PreparedMessage prepared;

  GmailSend() {
    account.enabled = true;
    auto made = smtp::prepare_outgoing_message(account, request, clock.now());
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // preparation is only reported and the check below keeps the error from being read as a
    // message.
    EXPECT_TRUE(made.ok()) << made.error();
    if (made)
      prepared = std::move(*made);
  }

  // The fixed id in place of a random one lets the cases without an id from Gmail state the copy's
  // full id.
  Result<records::SendEmailResult> send() {
    return send_gmail_message(context(), account, prepared.message, request, prepared.recipients,
                              [] { return std::string("5f0c2a9e-0000-4000-8000-000000000001"); });
  }

  std::vector<records::CachedMessage> sent_rows() const {
    auto rows = db::list_rule_candidate_messages(database(), "acc", std::string("sent"), false,
                                                 std::nullopt, 1000);
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows ? *rows : std::vector<records::CachedMessage>{};
  }
};

TEST(SendGmailMessage, UploadsTheWholeMessageWithItsBccAsUrlSafeBase64) {
  GmailSend f;
  f.google.on("POST", kSendPath, json_answer(200, R"({"id":"g-77","threadId":"t"})"));
  const auto sent = f.send();
  ASSERT_TRUE(sent.ok()) << sent.error();

  const auto requests = f.google.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  std::smatch raw;
  // The pattern must match the whole body, so it also proves that `raw` is the only field and that
  // nothing in the value needed a quote.
  ASSERT_TRUE(std::regex_match(requests[0].body, raw, std::regex(R"re(\{"raw":"([^"]*)"\})re")))
      << requests[0].body;
  const std::string encoded = raw[1];
  // The equals sign is in the list because the upload must be unpadded as well as URL-safe; the
  // decoding below likewise expects no padding.
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
  const auto decoded = net::base64url_decode(encoded, net::Base64Padding::none);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, f.prepared.message.with_bcc);
  EXPECT_NE(decoded->find("Bcc: dora@example.org\r\n"), std::string::npos);
  // The same bytes in the standard alphabet would have needed those characters.
  EXPECT_NE(net::base64_encode(*decoded).find_first_of("+/"), std::string::npos);
}

TEST(SendGmailMessage, KeepsAReadCopyUnderGmailsIdOrANewOne) {
  struct Case {
    const char* name;
    std::string reply;
    std::string copy_id;
  };
  // A missing id and one made of blanks must end the same way, with the id from the generator.
  const std::vector<Case> cases = {
      {"Gmail's id", R"({"id":"g-77"})", "acc:sent:gmail:g-77"},
      {"no id", "{}", "acc:sent:gmail:5f0c2a9e-0000-4000-8000-000000000001"},
      {"a blank id", R"({"id":"  "})", "acc:sent:gmail:5f0c2a9e-0000-4000-8000-000000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case gives it its own cache, so the comparison with a single
    // expected row holds.
    GmailSend f;
    f.google.on("POST", kSendPath, json_answer(200, c.reply));
    const auto sent = f.send();
    ASSERT_TRUE(sent.ok()) << sent.error();
    const std::string sent_at = common::format_rfc3339_utc(f.clock.now());
    // The order is To, Cc, Bcc; the display name stays and the outer blanks go.
    const std::vector<std::string> recipients = {"Bruno <bruno@example.org>", "carla@example.org",
                                                 "dora@example.org"};
    EXPECT_EQ(*sent, (records::SendEmailResult{c.copy_id, sent_at, recipients,
                                               "E-mail enviado pela Gmail API."}));

    // The whole record is compared, so a field not set here must keep its default in the stored
    // row. Note that toAddr lists all three recipients, Bcc included.
    records::CachedMessage expected;
    expected.id = c.copy_id;
    expected.accountId = "acc";
    expected.folder = "sent";
    expected.fromAddr = "conta@gmail.com";
    expected.toAddr = "Bruno <bruno@example.org>, carla@example.org, dora@example.org";
    expected.ccAddr = " carla@example.org ";
    expected.subject = "Relatório >?>?>?~~~";
    // The preview is the text as typed: the editor's "&lt;" is the "<" the person wrote.
    expected.bodyPreview = "Olá, mundo <3";
    expected.body = f.request.body;
    expected.rawHeaders = "";
    expected.receivedAt = sent_at;
    expected.category = "Enviado";
    expected.isRead = true;
    expected.isImportant = false;
    expected.hasAttachments = true;
    EXPECT_EQ(f.sent_rows(), std::vector<records::CachedMessage>{expected});
    // The copy is marked as having attachments, yet no attachment rows are stored under its id.
    const auto attachments = db::list_attachment_rows(f.database(), c.copy_id);
    ASSERT_TRUE(attachments.ok());
    EXPECT_TRUE(attachments->empty());
  }
}

TEST(SendGmailMessage, AFailedSendKeepsNoCopy) {
  struct Case {
    const char* name;
    FakeHttpAnswer answer;
    std::string error_start;
  };
  // The cases fail at different steps: refused by status, a body that is not JSON, JSON that is
  // not a send reply, and an answer cut off. Only the beginning is compared where the JSON reader
  // or the transport supplies the rest.
  const std::vector<Case> cases = {
      {"refused with a detail",
       json_answer(400, R"({"error":{"code":400,"message":"Invalid To header"}})"),
       "Gmail API retornou HTTP 400: Invalid To header"},
      {"refused without one", FakeHttpAnswer{.status = 500}, "Gmail API retornou HTTP 500."},
      {"garbage", FakeHttpAnswer{.body = "<html>"}, "Resposta inválida da API do Gmail: "},
      {"not a send reply", json_answer(200, "[1]"), "Resposta inválida da API do Gmail: "},
      {"an id that is not text", json_answer(200, R"({"id":7})"),
       "Resposta inválida da API do Gmail: "},
      {"cut", FakeHttpAnswer{.body = "{\"id\":\"g-1\"}", .cut_after = 3},
       "Falha ao chamar Gmail API: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GmailSend f;
    f.google.on("POST", kSendPath, c.answer);
    const auto sent = f.send();
    ASSERT_FALSE(sent.ok());
    EXPECT_TRUE(sent.error().starts_with(c.error_start)) << sent.error();
    EXPECT_TRUE(f.sent_rows().empty());
  }
}

TEST(SendGmailMessage, NothingIsSentWithoutAToken) {
  GmailSend f;
  // Points the account at a secret that does not exist, so the token lookup fails before anything
  // is uploaded.
  f.account.auth.secretRef = "account:nobody:google-oauth";
  const auto sent = f.send();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "No matching entry found in secure storage");
  EXPECT_TRUE(f.google.requests().empty());
}

// The mail has gone; the caller still learns that its copy is missing.
TEST(SendGmailMessage, ACopyThatCannotBeStoredFailsTheSend) {
  GmailSend f;
  f.google.on("POST", kSendPath, json_answer(200, R"({"id":"g-77"})"));
  // Removes the database with its write-ahead log and shared-memory files, then puts a directory
  // under its name, which SQLite cannot open as a database.
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(f.database() + suffix);
  std::filesystem::create_directories(f.database());
  const auto sent = f.send();
  EXPECT_FALSE(sent.ok());
  // The one recorded request proves that the upload came before the failure to store.
  EXPECT_EQ(f.google.requests().size(), 1u);
}

} // namespace
} // namespace kalvo::gmail_api
