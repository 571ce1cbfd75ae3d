// Sending through the command layer against a real aiosmtpd with its four listeners: a data
// folder whose "config.json" and "cache.sqlite" each test seeds, the in-memory credential store,
// and the test CA as the only trusted root.

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "lib/testing/serve_command.h"
#include "modules/auth/vault.h"
#include "modules/db/cache_database.h"
#include "modules/db/message_queries.h"
#include "modules/net/base64.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "records/config_records.h"
#include "records/google_oauth_records.h"
#include "records/record_writers.h"
#include "tests/support/aiosmtpd.h"
#include "tests/support/files.h"

namespace kalvo::lib {
namespace {

using test_support::Aiosmtpd;
using ::testing::HasSubstr;
using ::testing::Not;

// An enabled password account on the test server, its address being the name the server expects at
// login. The secret reference is the one the fixture stores the server's password under, so a test
// changes only the fields it is about.
records::MailAccount smtp_account(int port, std::string security) {
  records::MailAccount account;
  account.id = "acc-1";
  account.displayName = "Remetente";
  account.email = Aiosmtpd::kUser;
  account.provider = "imap";
  account.enabled = true;
  // A TCP port fits 16 bits, so narrowing the int loses nothing.
  account.smtp = {"localhost", static_cast<std::uint16_t>(port), std::move(security), ""};
  account.auth.method = "password";
  account.auth.secretRef = "account:acc-1:password";
  return account;
}

// Builds the arguments of send_smtp_message for acc-1. The five text fields are escaped here,
// while the attachments go in as they stand and must already be a JSON array.
std::string request_json(const std::string& to, const std::string& cc, const std::string& bcc,
                         const std::string& subject, const std::string& body,
                         const std::string& attachments = "[]") {
  // The format below has no quotation marks around its placeholders, so the escaped text has to
  // bring its own.
  const auto quoted = [](const std::string& text) {
    std::string out;
    records::json::write_json_escaped_string(out, text);
    return out;
  };
  // fmt reads a doubled brace as a single one: the opening comes out as {"request":{ and the last
  // four braces close both objects.
  return fmt::format(R"({{"request":{{"accountId":"acc-1","to":{},"cc":{},"bcc":{},"subject":{},)"
                     R"("body":{},"attachments":{}}}}})",
                     quoted(to), quoted(cc), quoted(bcc), quoted(subject), quoted(body),
                     attachments);
}

// One server is shared by the whole suite, while each test gets its own services and command
// layer. Deliveries and logins therefore pile up on the server, and a test tells its own from
// earlier ones by the counts taken when it began.
class SendCommands : public ::testing::Test {
public:
  // Runs before the first fixture is built, which is needed because the members' initialisers
  // already ask the server for its deliveries and logins.
  static void SetUpTestSuite() { server = std::make_unique<Aiosmtpd>(); }
  static void TearDownTestSuite() { server.reset(); }

  SendCommands() {
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(
        auth::write_vault_secret(fakes.credentials, "account:acc-1:password", server->password())
            .ok());
    // SQLite creates a missing database file but not a missing folder, so the folder comes before
    // the cache is opened.
    std::filesystem::create_directories(
        settings::resolve_config_path(fakes.environment).parent_path());
    // Opening the cache here gives sent_rows() a database to read even when the send under test
    // failed before keeping a copy.
    EXPECT_TRUE(db::open_cache_database(cache()).ok());
  }

  std::string cache() const {
    return settings::resolve_cache_database_path(fakes.environment).string();
  }

  // Writes the whole configuration with just these accounts. The command layer exists by then, so
  // the tests that seed once per case depend on each send reading the file again.
  void seed(std::vector<records::MailAccount> accounts) {
    records::AppConfig config;
    config.accounts = std::move(accounts);
    test_support::write_file(settings::resolve_config_path(fakes.environment),
                             records::to_pretty_json(config));
  }

  CommandReply serve(std::string_view name, const std::string& args) {
    return testing::serve_command(commands, name, args);
  }

  // What the server received since the test began.
  std::vector<test_support::SmtpDelivery> new_deliveries() const {
    // Both iterators below must come from the same vector, so the list is taken once; two separate
    // calls could give iterators of different vectors.
    auto all = server->deliveries();
    // With three deliveries counted before and four now, only the fourth is returned. The cast is
    // there because iterator offsets are signed.
    return {all.begin() + static_cast<std::ptrdiff_t>(deliveries_before), all.end()};
  }
  std::vector<test_support::SmtpLogin> new_logins() const {
    auto all = server->logins();
    return {all.begin() + static_cast<std::ptrdiff_t>(logins_before), all.end()};
  }

  // The copies that sending left in the cache, read with the candidate query of the rules,
  // narrowed to acc-1 and its "sent" folder.
  std::vector<records::CachedMessage> sent_rows() {
    auto rows = db::list_rule_candidate_messages(cache(), "acc-1", std::string("sent"), false,
                                                 std::nullopt, 1000);
    EXPECT_TRUE(rows.ok()) << rows.error();
    // A failed query has already failed the test; the empty list only keeps the caller from
    // reading a value that does not exist.
    return rows ? *rows : std::vector<records::CachedMessage>{};
  }

  static std::unique_ptr<Aiosmtpd> server;
  // Members are built in the order they are declared and destroyed in reverse: the command layer
  // takes the services of the fakes, so the fakes must come before it and outlive it.
  testing::FakeServices fakes;
  CommandLayer commands{fakes.services};
  // The starting points for new_deliveries() and new_logins(). A test that sends in a loop moves
  // them forward for each case.
  std::size_t deliveries_before = server->deliveries().size();
  std::size_t logins_before = server->logins().size();
};

// The pointer is null until SetUpTestSuite fills it, so no fixture may be built earlier.
std::unique_ptr<Aiosmtpd> SendCommands::server;

// Each listener with the security that reaches it: the envelope names every To, Cc and Bcc
// recipient, the DATA shows To and Cc but no Bcc, and the login is PLAIN.
TEST_F(SendCommands, SendOverEachListenerWithTheEnvelopeCarryingBccAndTheDataNot) {
  struct Case {
    std::string name;
    int port;
    std::string security;
  };
  // The unknown value goes to the listener that offers no STARTTLS: a message can arrive there
  // only if no upgrade was demanded.
  const std::vector<Case> cases = {
      {"STARTTLS required", server->starttls_port(), "startTls"},
      // A letter-case slip still upgrades: the password never goes in the clear.
      {"STARTTLS in another letter case", server->starttls_port(), "StartTLS"},
      {"implicit TLS", server->implicit_port(), "sslTls"},
      {"plain", server->plain_port(), "none"},
      {"an unknown value is plain", server->no_starttls_port(), "whatever"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without new counts the second case would also see the first one's delivery, and the check
    // for exactly one would fail.
    deliveries_before = server->deliveries().size();
    logins_before = server->logins().size();
    seed({smtp_account(c.port, c.security)});
    const CommandReply reply = serve(
        "send_smtp_message", request_json("Bruno <bruno@example.org>", "carla@example.org",
                                          "dora@example.org", "Olá " + c.name, "<p>Corpo</p>"));
    ASSERT_TRUE(reply.ok) << reply.body;
    // The reply lists the recipients in the order To, Cc, Bcc, with the display name as typed.
    EXPECT_THAT(
        reply.body,
        HasSubstr(R"("recipients":["Bruno <bruno@example.org>","carla@example.org",)"
                  R"("dora@example.org"],"message":"E-mail enviado pelo SMTP configurado."})"));

    const auto deliveries = new_deliveries();
    // The checks below read the first entry, so the test must stop here if there is none; the
    // server's log then shows why.
    ASSERT_EQ(deliveries.size(), 1u) << server->log();
    EXPECT_EQ(deliveries[0].mail_from, Aiosmtpd::kUser);
    EXPECT_EQ(
        deliveries[0].rcpt_to,
        (std::vector<std::string>{"bruno@example.org", "carla@example.org", "dora@example.org"}));
    EXPECT_THAT(deliveries[0].data, HasSubstr("To: Bruno <bruno@example.org>\r\n"));
    EXPECT_THAT(deliveries[0].data, HasSubstr("Cc: carla@example.org\r\n"));
    EXPECT_THAT(deliveries[0].data, Not(HasSubstr("Bcc")));
    // Looking for the address itself finds it in any header or in the body, not just behind a
    // "Bcc" label.
    EXPECT_THAT(deliveries[0].data, Not(HasSubstr("dora@")));
    EXPECT_THAT(deliveries[0].data, HasSubstr("Content-Type: text/html; charset=utf-8"));
    const auto logins = new_logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].mechanism, "PLAIN");
    EXPECT_EQ(logins[0].login, Aiosmtpd::kUser);
    EXPECT_TRUE(logins[0].accepted);
  }
}

// An OAuth account of another provider logs in with XOAUTH2 alone, its bearer token from the
// stored record (valid for long, so nothing is refreshed).
TEST_F(SendCommands, LogInWithXoauth2ForAnOauthAccountOfAnotherProvider) {
  records::MailAccount account = smtp_account(server->plain_port(), "none");
  // The provider stays "imap", so this method changes only how the account logs in; the message
  // still goes over SMTP.
  account.auth.method = "oauth";
  account.auth.secretRef = "account:acc-1:google-oauth";
  records::GoogleOAuthSecret token;
  token.clientId = "client";
  token.refreshToken = "refresh";
  token.accessToken = Aiosmtpd::kToken;
  token.expiresAt = 4'000'000'000;
  ASSERT_TRUE(auth::write_vault_secret(fakes.credentials, "account:acc-1:google-oauth",
                                       records::write_google_oauth_secret(token))
                  .ok());
  seed({account});
  const CommandReply reply =
      serve("send_smtp_message", request_json("bruno@example.org", "", "", "Token", "<p>x</p>"));
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto logins = new_logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].mechanism, "XOAUTH2");
  // XOAUTH2 ends each field with the byte 0x01 and the whole with one more. The literal is cut
  // after "\x01" because a hex escape takes in all hex digits that follow, and the "a" of "auth"
  // is one.
  EXPECT_EQ(logins[0].login, std::string("user=") + Aiosmtpd::kUser + "\x01" + "auth=Bearer " +
                                 Aiosmtpd::kToken + "\x01\x01");
  // A refresh would have shown up as a request to the fake Google server.
  EXPECT_TRUE(fakes.google.requests().empty());
}

// Every failure is one text and nothing reaches the server's mailbox.
TEST_F(SendCommands, FailWithTheTextOfTheFirstFaultAndDeliverNothing) {
  struct Case {
    std::string name;
    records::MailAccount account;
    std::string request;
    std::string error; // a part of the text
  };
  // The working account. The variants below are copies of it that differ only in the fields their
  // case is about, so the error can be traced to that change.
  const auto plain = smtp_account(server->plain_port(), "none");
  auto disabled = plain;
  disabled.enabled = false;
  auto no_host = plain;
  // Blanks rather than nothing: a host made only of spaces counts as not configured.
  no_host.smtp.host = "  ";
  auto no_secret = plain;
  // No reference at all, which is answered with a text of its own before the credential store
  // matters.
  no_secret.auth.secretRef.reset();
  auto wrong_password = plain;
  // This reference leads to an entry that exists, so the login is really tried and the error is
  // the server's own 535 line.
  wrong_password.auth.secretRef = "account:acc-1:wrong";
  ASSERT_TRUE(auth::write_vault_secret(fakes.credentials, "account:acc-1:wrong", "errada").ok());
  // The copy keeps the reference to the password the fixture stored, and that text cannot be read
  // as a token record.
  auto google = plain;
  google.provider = "google";
  google.auth.method = "oauth";
  google.smtp.host = "";
  auto bad_sender = plain;
  // Without an @ this is not an address, so the sender is refused.
  bad_sender.email = "remetente";
  // A request with no fault in it, for the cases where the account is what is wrong.
  const std::string simple = request_json("bruno@example.org", "", "", "s", "b");
  const std::vector<Case> cases = {
      {"unknown account",
       [&] {
         // Only the configured id changes; the request still asks for acc-1.
         auto a = plain;
         a.id = "other";
         return a;
       }(),
       simple, "A conta não foi encontrada para o envio."},
      {"disabled", disabled, simple, "A conta selecionada esta desconectada."},
      {"only separators", plain, request_json(" ,; ,", "", "", "s", "b"),
       "Informe pelo menos um destinatario."},
      {"a bare word after a valid address", plain,
       request_json("ana@example.org, bruno", "", "", "s", "b"), "Destinatário inválido bruno: "},
      {"a line break in a recipient", plain,
       request_json("ana@example.org\r\nRCPT TO:<x@example.org>", "", "", "s", "b"),
       "Destinatário inválido ana@example.org\r\nRCPT TO:<x@example.org>: "},
      // A display name with a comma is split there, as the list's separator.
      {"a display name with a comma", plain,
       request_json("\"Silva, Bruno\" <bruno@example.org>", "", "", "s", "b"),
       "Destinatário inválido \"Silva: "},
      {"a bad cc", plain, request_json("ana@example.org", "@", "", "s", "b"),
       "Destinatário inválido @: "},
      {"a bad sender", bad_sender, simple, "Remetente inválido: "},
      {"attachment without padding", plain,
       request_json("ana@example.org", "", "", "s", "b",
                    R"([{"name":"a.bin","mimeType":"","sizeBytes":2,"dataBase64":"YWI"}])"),
       "Anexo a.bin inválido: "},
      {"no server", no_host, simple, "Configure o servidor SMTP antes de enviar."},
      {"no secret", no_secret, simple, "Salve a senha ou senha de app da conta antes de enviar."},
      {"STARTTLS not offered", smtp_account(server->no_starttls_port(), "startTls"), simple,
       "STARTTLS"},
      {"wrong password", wrong_password, simple, "535 5.7.8 Authentication credentials invalid"},
      // A Google account goes to Gmail, never to SMTP: a stored password is no token for it.
      {"Google OAuth account without a token", google, simple,
       "Token OAuth antigo ou inválido; conecte o Google novamente."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Logins are not counted here, since the wrong password does get as far as the server's login.
    deliveries_before = server->deliveries().size();
    seed({c.account});
    const CommandReply reply = serve("send_smtp_message", c.request);
    // EXPECT lets the remaining cases run after one has failed.
    EXPECT_FALSE(reply.ok);
    EXPECT_THAT(reply.body, HasSubstr(c.error));
    // "errada" is the wrong password stored above; an error text must not repeat it.
    EXPECT_THAT(reply.body, Not(HasSubstr("errada")));
    EXPECT_TRUE(new_deliveries().empty());
    // All cases share one cache, so a copy left behind by one of them would also show in those
    // after it.
    EXPECT_TRUE(sent_rows().empty());
  }
}

// A Google OAuth account sends through the Gmail API: the whole message with its Bcc header,
// nothing over SMTP, and the copy under Gmail's id.
TEST_F(SendCommands, SendFromAGoogleAccountThroughTheGmailApi) {
  // The SMTP settings point to a listener that works, so the empty deliveries and logins at the
  // end show that the route was chosen by the account's kind and not for want of a server.
  records::MailAccount account = smtp_account(server->plain_port(), "none");
  account.provider = "google";
  account.auth.method = "oauth";
  account.auth.secretRef = "account:acc-1:google-oauth";
  records::GoogleOAuthSecret token;
  token.clientId = "client";
  token.refreshToken = "refresh";
  token.accessToken = "gmail-token";
  token.expiresAt = 4'000'000'000;
  ASSERT_TRUE(auth::write_vault_secret(fakes.credentials, "account:acc-1:google-oauth",
                                       records::write_google_oauth_secret(token))
                  .ok());
  seed({account});
  // The id in this answer is the one that must come back in the reply and in the cached copy.
  fakes.google.on("POST", "/gmail/v1/users/me/messages/send",
                  test_support::json_answer(200, R"({"id":"g-77","threadId":"t-1"})"));
  const CommandReply reply =
      serve("send_smtp_message", request_json("Bruno <bruno@example.org>", "carla@example.org",
                                              "dora@example.org", "Pela API", "<p>Corpo</p>"));
  ASSERT_TRUE(reply.ok) << reply.body;
  // The id is made of the account, "sent:gmail:" and Gmail's own id, unlike an SMTP copy, whose id
  // ends in a random UUID.
  EXPECT_THAT(reply.body, HasSubstr(R"({"messageId":"acc-1:sent:gmail:g-77",)"));
  EXPECT_THAT(reply.body, HasSubstr(R"("message":"E-mail enviado pela Gmail API."})"));

  const auto requests = fakes.google.requests();
  // One request means the stored token was used as it was; a refresh would have added a second.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer gmail-token");
  std::smatch raw;
  // regex_match must cover the whole body, so "raw" is its only field, and the class admits only
  // the URL-safe base64 alphabet without padding. The raw string needs its "re" delimiter because
  // the pattern itself contains )", which would end it.
  ASSERT_TRUE(
      std::regex_match(requests[0].body, raw, std::regex(R"re(\{"raw":"([-_0-9A-Za-z]*)"\})re")))
      << requests[0].body;
  const auto message = net::base64url_decode(raw[1].str(), net::Base64Padding::none);
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_THAT(*message, HasSubstr("To: Bruno <bruno@example.org>\r\n"));
  EXPECT_THAT(*message, HasSubstr("Cc: carla@example.org\r\n"));
  // The request has no separate list of recipients, so this header is the one place that tells
  // Gmail about dora. Over SMTP the envelope does that, and the header must be absent.
  EXPECT_THAT(*message, HasSubstr("Bcc: dora@example.org\r\n"));
  EXPECT_TRUE(new_deliveries().empty());
  EXPECT_TRUE(new_logins().empty());
  const auto rows = sent_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "acc-1:sent:gmail:g-77");
  // The copy's To field joins the To, Cc and Bcc recipients.
  EXPECT_EQ(rows[0].toAddr, "Bruno <bruno@example.org>, carla@example.org, dora@example.org");
}

// The read copy in "sent": its id, the recipients in order, the cc as typed, the subject as
// typed (the DATA has a space for its line break), and the preview cut on a character boundary.
TEST_F(SendCommands, KeepAReadCopyOfTheSentMessage) {
  seed({smtp_account(server->implicit_port(), "sslTls")});
  // "é" takes two bytes in UTF-8, so a preview cut at a careless byte position would split a
  // letter.
  std::string body = "<p>";
  for (int i = 0; i < 300; ++i)
    body += "é";
  body += "</p>";
  // The doubled semicolon and the last comma leave empty parts, which must be skipped. The \r\n
  // inside the raw string is a JSON escape, so the file name really holds a line break once it is
  // read.
  const CommandReply reply = serve(
      "send_smtp_message",
      request_json("ana@example.org;; Bruno Silva Jr. <bruno@example.org>,", " carla@example.org ",
                   "dora@example.org", "Linha um\r\nLinha dois", body,
                   R"([{"name":"relatório\r\nBcc: x@example.org.pdf","mimeType":"application/pdf",)"
                   R"("sizeBytes":3,"dataBase64":"YWJj"}])"));
  ASSERT_TRUE(reply.ok) << reply.body;

  const auto rows = sent_rows();
  ASSERT_EQ(rows.size(), 1u);
  const records::CachedMessage& copy = rows[0];
  // The form of a random UUID: the third group begins with its version, 4, and the fourth with 8,
  // 9, a or b, its variant.
  EXPECT_TRUE(std::regex_match(
      copy.id, std::regex("sent:acc-1:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                          "[0-9a-f]{12}")))
      << copy.id;
  // The caller gets the id of the row just stored, and so can find the copy.
  EXPECT_THAT(reply.body, HasSubstr(fmt::format(R"("messageId":"{}")", copy.id)));
  // A display name that a plain phrase cannot hold comes back quoted.
  EXPECT_EQ(copy.toAddr, "ana@example.org, \"Bruno Silva Jr.\" <bruno@example.org>, "
                         "carla@example.org, dora@example.org");
  // The blanks around the address stay here, though the same address is trimmed in toAddr.
  EXPECT_EQ(copy.ccAddr, " carla@example.org ");
  EXPECT_EQ(copy.subject, "Linha um\r\nLinha dois");
  EXPECT_EQ(copy.fromAddr, Aiosmtpd::kUser);
  EXPECT_EQ(copy.folder, "sent");
  EXPECT_EQ(copy.category, "Enviado");
  EXPECT_TRUE(copy.isRead);
  EXPECT_FALSE(copy.isImportant);
  EXPECT_TRUE(copy.hasAttachments);
  EXPECT_EQ(copy.rawHeaders, "");
  EXPECT_EQ(copy.body, body);
  // The time is that of the fake clock, which stands at the epoch.
  EXPECT_EQ(copy.receivedAt, "1970-01-01T00:00:00+00:00");
  // The preview leaves out the tags and keeps 110 of the 300 letters, which is 220 bytes.
  std::string preview;
  for (int i = 0; i < 110; ++i)
    preview += "é";
  EXPECT_EQ(copy.bodyPreview, preview);

  const auto deliveries = new_deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  const std::string& data = deliveries[0].data;
  // CR and LF each become a space, hence the two spaces between "um" and "Linha".
  EXPECT_THAT(data, HasSubstr("Subject: Linha um  Linha dois\r\n"));
  EXPECT_THAT(data, HasSubstr("Content-Type: multipart/mixed"));
  EXPECT_THAT(data, HasSubstr("Content-Type: application/pdf"));
  // The line break in the file name cannot start a header of its own.
  EXPECT_THAT(data, Not(HasSubstr("\r\nBcc:")));
  // "YWJj" is base64 for the three bytes "abc", which need no padding.
  EXPECT_THAT(data, HasSubstr("YWJj"));
}

// A reply as the server receives it: under the message it answers, from the account's name, its
// recipients' names kept, and its HTML with the text made from it beside it.
TEST_F(SendCommands, SendAReplyThatThreadsAndNamesItsSender) {
  auto account = smtp_account(server->plain_port(), "none");
  account.displayName = "Remetente Souza";
  seed({account});
  // Written out because request_json() has no reply fields. fmt has nothing to insert here and
  // only turns the doubled braces into single ones.
  const std::string args = fmt::format(
      R"({{"request":{{"accountId":"acc-1","to":"Bia Lima <bia@example.org>",)"
      R"("cc":"Caio <caio@example.org>, dora@example.org","bcc":"","subject":"Re: Plano",)"
      R"("body":"<p>Combinado.</p><blockquote>Vamos?</blockquote>","attachments":[],)"
      R"("inReplyTo":"<plano.1@example.org>",)"
      R"("references":"<inicio@example.org> <plano.1@example.org>"}}}})");
  const CommandReply reply = serve("send_smtp_message", args);
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto deliveries = new_deliveries();
  ASSERT_EQ(deliveries.size(), 1u) << server->log();
  const std::string& data = deliveries[0].data;
  // The line break in front ties the header to the start of a line, so the same words elsewhere in
  // the message do not count.
  EXPECT_THAT(data, HasSubstr("\r\nFrom: Remetente Souza <sender@example.test>\r\n"));
  EXPECT_THAT(data, HasSubstr("\r\nIn-Reply-To: <plano.1@example.org>\r\n"));
  EXPECT_THAT(data, HasSubstr("\r\nReferences: <inicio@example.org> <plano.1@example.org>\r\n"));
  EXPECT_THAT(data, HasSubstr("\r\nTo: Bia Lima <bia@example.org>\r\n"));
  EXPECT_THAT(data, HasSubstr("\r\nCc: Caio <caio@example.org>, dora@example.org\r\n"));
  EXPECT_THAT(data, HasSubstr("Content-Type: multipart/alternative"));
  // The positions of the two parts' type lines serve to compare their order and to cut the message
  // into its text and its HTML.
  const std::size_t text = data.find("Content-Type: text/plain; charset=utf-8\r\n");
  const std::size_t html = data.find("Content-Type: text/html; charset=utf-8\r\n");
  ASSERT_NE(text, std::string::npos) << data;
  ASSERT_NE(html, std::string::npos) << data;
  // In multipart/alternative the last part is the preferred one, so the HTML has to follow the
  // text.
  EXPECT_LT(text, html);
  // The empty line ends the part's headers. The paragraph becomes a line of its own, and the
  // blockquote a line beginning with "> ".
  EXPECT_THAT(data.substr(text, html - text), HasSubstr("\r\n\r\nCombinado.\r\n> Vamos?\r\n"));
  EXPECT_THAT(data.substr(html), HasSubstr("<p>Combinado.</p><blockquote>Vamos?</blockquote>"));
}

} // namespace
} // namespace kalvo::lib
