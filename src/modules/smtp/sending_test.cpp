// The pieces of sending that need no server: recipient lists, the subject line, the built
// message (read back through mime's parser), the security modes and the sent copy.

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/mime/message.h"
#include "modules/smtp/sending.h"

namespace kalvo::smtp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each case fills either `formatted` or `error_start`. A non-empty `error_start` means the whole
// list must be refused, even when an earlier piece was valid.
TEST(RecipientList, ParseEachPieceOrFailOnTheFirstBadOne) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> formatted; // when it parses
    std::string error_start;            // when it does not
  };
  const std::vector<Case> cases = {
      {"separators only", " , ;  ;, ", {}, ""},
      {"double semicolon and a trailing comma",
       "a@example.org;;b@example.org,",
       {"a@example.org", "b@example.org"},
       ""},
      {"a display name", "Ana Souza <ana@example.org>", {"Ana Souza <ana@example.org>"}, ""},
      {"a name a plain phrase cannot hold is quoted",
       "\"Souza (Ana)\" <ana@example.org>",
       {"\"Souza (Ana)\" <ana@example.org>"},
       ""},
      {"a word after a valid address",
       "ana@example.org, bruno",
       {},
       "Destinatário inválido bruno: "},
      {"a display name with a comma splits",
       "\"Souza, Ana\" <ana@example.org>",
       {},
       "Destinatário inválido \"Souza: "},
      {"a line feed cannot add a header",
       "ana@example.org\nBcc: x@example.org",
       {},
       "Destinatário inválido ana@example.org\nBcc: x@example.org: "},
      {"a carriage return", "ana@example.org\r", {}, ""},
      {"a NUL byte", std::string("ana@exam\0ple.org", 16), {}, "Destinatário inválido ana@exam"},
      {"two addresses in one piece",
       "ana@example.org bia@example.org",
       {},
       "Destinatário inválido ana@example.org bia@example.org: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_recipient_list(c.text);
    // This case is picked out by its name because it leaves both expectations empty. Renamed, it
    // would fall through to the comparison below and be measured against an empty list.
    if (c.name == "a carriage return") {
      // Trimmed away at the end of the piece: the address itself is clean.
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      continue;
    }
    if (!c.error_start.empty()) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_THAT(parsed.error(), StartsWith(c.error_start));
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The other two lists are passed empty, so the result holds just the addresses parsed from
    // this text, written back in header form.
    EXPECT_EQ(collect_recipient_addresses(*parsed, {}, {}), c.formatted);
  }
}

// CR and LF are replaced one for one, so "\r\n" between two words becomes two spaces, while breaks
// at the ends disappear with the trimming. A subject made only of breaks ends up empty.
TEST(SubjectLine, ReplaceLineBreaksWithSpacesAndTrim) {
  EXPECT_EQ(sanitize_subject_line("  Um\r\nDois\nTrês\r "), "Um  Dois Três");
  EXPECT_EQ(sanitize_subject_line("\r\n"), "");
}

// Letter case is ignored but blanks are not: " startTls" with its leading space matches no mode
// and gives `none`, as does the unknown word "tls". There is no error result for a misspelt mode.
TEST(SecurityMode, TakeTlsModesInAnyLetterCaseAndEverythingElsePlain) {
  EXPECT_EQ(smtp_security_mode("startTls"), net::SmtpSecurity::start_tls);
  EXPECT_EQ(smtp_security_mode("STARTTLS"), net::SmtpSecurity::start_tls);
  EXPECT_EQ(smtp_security_mode("SslTls"), net::SmtpSecurity::implicit);
  EXPECT_EQ(smtp_security_mode("none"), net::SmtpSecurity::none);
  EXPECT_EQ(smtp_security_mode(" startTls"), net::SmtpSecurity::none);
  EXPECT_EQ(smtp_security_mode("tls"), net::SmtpSecurity::none);
}

// Sender, To, Cc, Bcc and subject, given by position. The build tests take their header values
// from here, which is why their requests set only a body or attachments.
mime::OutgoingHeaders headers() {
  return {{"Ana", "ana@example.org"},
          {{"", "bia@example.org"}},
          {{"Caio", "caio@example.org"}},
          {{"", "dora@example.org"}},
          "Relatório de março"};
}

// `data` is base64 text, not raw bytes: "YWJj" stands for "abc". The third field stays 0 even when
// there is data, and the builds below succeed with it.
records::OutgoingAttachment attachment(std::string name, std::string type, std::string data) {
  return {std::move(name), std::move(type), 0, std::move(data)};
}

// The default time is the epoch, which fixes the Date header at 1 January 1970 and keeps the test
// independent of the clock.
TEST(OutgoingMessage, BuildTheHtmlWithItsTextWithoutAttachments) {
  records::SendEmailRequest request;
  request.body = "<p>Olá, mundo</p>";
  auto built = build_outgoing_message(headers(), request, common::SystemTime{});
  ASSERT_TRUE(built.ok()) << built.error();
  auto parsed = mime::Message::parse(built->smtp_data);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header("From"), "Ana <ana@example.org>");
  EXPECT_EQ(parsed->header("Subject"), "Relatório de março");
  EXPECT_EQ(parsed->header("Cc"), "Caio <caio@example.org>");
  EXPECT_EQ(parsed->header("Date"), "Thu, 01 Jan 1970 00:00:00 +0000");
  // Only the end of the id is compared, since the rest is not fixed by the inputs. A missing
  // header becomes an empty string and fails the match instead of reading an empty optional.
  EXPECT_THAT(parsed->header("Message-Id").value_or(""), HasSubstr("@example.org>"));
  // The fixture does have a Bcc recipient, so its absence here shows that it was left out of the
  // text handed to SMTP. The two threading headers are absent because the request names no
  // original.
  EXPECT_FALSE(parsed->header("Bcc"));
  EXPECT_FALSE(parsed->header("In-Reply-To"));
  EXPECT_FALSE(parsed->header("References"));
  const auto root = parsed->root();
  ASSERT_TRUE(root);
  // Text first, then the HTML it was made from: readers show the last they can.
  EXPECT_EQ(root->mime_type(), "multipart/alternative");
  const auto body = root->children();
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0].mime_type(), "text/plain");
  EXPECT_EQ(body[0].content_type_parameter("charset"), "utf-8");
  // The text derived from the HTML gains a closing CRLF, whereas the HTML part must come back
  // exactly as it was given.
  EXPECT_EQ(body[0].text(), "Olá, mundo\r\n");
  EXPECT_EQ(body[1].mime_type(), "text/html");
  EXPECT_EQ(body[1].content_type_parameter("charset"), "utf-8");
  EXPECT_EQ(body[1].text(), "<p>Olá, mundo</p>");
  // With CRLF line ends an empty line reads "\r\n\r\n", which never puts two line feeds side by
  // side. A match would mean that bare line feeds slipped in.
  EXPECT_THAT(built->smtp_data, Not(HasSubstr("\n\n")));

  // The same message with its Bcc, for the Gmail path.
  auto full = mime::Message::parse(built->with_bcc);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->header("Bcc"), "dora@example.org");
  // Both forms must carry one id, because they are the same message and not two separate builds.
  EXPECT_EQ(full->header("Message-Id"), parsed->header("Message-Id"));
}

TEST(OutgoingMessage, BuildMultipartMixedWithTheMediaTypeFallbacks) {
  records::SendEmailRequest request;
  request.body = "<p>Anexos</p>";
  // One attachment for each way of settling the type: blanks around a valid type, no type, text
  // that is not a type, and a type followed by a line break and another header.
  request.attachments = {
      attachment("relatório final.pdf", " application/pdf ", "JVBERi0x"),
      attachment("sem-tipo.bin", "", "AAEC"),
      attachment("estranho.dat", "não é tipo", "YWJj"),
      attachment("quebra\r\nBcc: x@example.org.txt", "text/plain\r\nX-Injected: 1", "YWJj"),
  };
  auto built = build_outgoing_message(headers(), request, common::SystemTime{});
  ASSERT_TRUE(built.ok()) << built.error();
  // The search includes the preceding line feed because the words themselves may survive inside a
  // file name. What must not happen is that they begin a line and so become a header.
  EXPECT_THAT(built->smtp_data, Not(HasSubstr("\nBcc:")));
  EXPECT_THAT(built->smtp_data, Not(HasSubstr("\nX-Injected")));
  auto parsed = mime::Message::parse(built->smtp_data);
  ASSERT_TRUE(parsed);
  const auto root = parsed->root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mime_type(), "multipart/mixed");
  const auto parts = root->children();
  // One body part and four attachments. The body stays together as its own alternative part, so
  // its two versions are not shown as separate items.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].mime_type(), "multipart/alternative");
  ASSERT_EQ(parts[0].children().size(), 2u);
  EXPECT_EQ(parts[0].children()[0].text(), "Anexos\r\n");
  EXPECT_EQ(parts[0].children()[1].mime_type(), "text/html");
  struct Expected {
    std::string type;
    std::string file_name;
    std::string bytes;
  };
  // A missing type falls back to application/octet-stream, but an unreadable one to text/plain.
  // The bytes are the decoded base64: "JVBERi0x" gives "%PDF-1" and "AAEC" gives 0, 1, 2, built
  // with an explicit length because the first byte is NUL. The CR and LF in the last name each
  // became a space.
  const std::vector<Expected> expected = {
      {"application/pdf", "relatório final.pdf", "%PDF-1"},
      {"application/octet-stream", "sem-tipo.bin", std::string("\0\1\2", 3)},
      {"text/plain", "estranho.dat", "abc"},
      {"text/plain", "quebra  Bcc: x@example.org.txt", "abc"},
  };
  // Part 0 is the body, so attachment i sits at i + 1, in the order of the request.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].file_name);
    EXPECT_EQ(parts[i + 1].mime_type(), expected[i].type);
    EXPECT_EQ(parts[i + 1].disposition(), "attachment");
    EXPECT_EQ(parts[i + 1].disposition_parameter("filename"), expected[i].file_name);
    EXPECT_EQ(parts[i + 1].decoded_bytes(), expected[i].bytes);
  }
  // The non-ASCII name goes out RFC 2231-encoded.
  EXPECT_THAT(built->smtp_data, HasSubstr("filename*="));
}

// A reply threads under the message it answers, and From carries the account's name; neither
// lets anything but a well-formed id or a one-line name into the headers.
TEST(OutgoingMessage, ThreadARepliesUnderItsOriginalAndNameTheSender) {
  // The account is shared by the cases, and only its display name changes between them. The blanks
  // around the address must not reach From.
  records::MailAccount account;
  account.enabled = true;
  account.email = " ana@example.org ";
  // An empty optional in the last two fields means that the header must be absent, not present
  // with an empty value.
  struct Case {
    std::string name;
    std::string display_name;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    std::string from;
    std::optional<std::string> in_reply_to_header;
    std::optional<std::string> references_header;
  };
  const std::vector<Case> cases = {
      {"a new message", "Ana Souza", std::nullopt, std::nullopt, "Ana Souza <ana@example.org>",
       std::nullopt, std::nullopt},
      {"a reply", "Ana Souza", "<orig@x.org>", "<first@x.org> <second@x.org> <orig@x.org>",
       "Ana Souza <ana@example.org>", "<orig@x.org>", "<first@x.org> <second@x.org> <orig@x.org>"},
      {"a name that needs encoding", "João Ñandú", "<orig@x.org>", "<orig@x.org>",
       "João Ñandú <ana@example.org>", "<orig@x.org>", "<orig@x.org>"},
      {"a name with a line break and a quote", "Ana \"A\"\r\nBcc: x@evil.org", std::nullopt,
       std::nullopt, "\"Ana \\\"A\\\"  Bcc: x@evil.org\" <ana@example.org>", std::nullopt,
       std::nullopt},
      {"a name that is the address", "ANA@example.org", std::nullopt, std::nullopt,
       "ana@example.org", std::nullopt, std::nullopt},
      {"ids that could change a header are left out", "",
       "orig@x.org\r\nBcc: x@evil.org <a b@x.org>",
       "<ok@x.org>\r\nBcc: <x@evil.org>\r\n <no-at> <a<b@x.org> <últ@x.org>", "ana@example.org",
       std::nullopt, "<ok@x.org> <x@evil.org> <b@x.org>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account.displayName = c.display_name;
    records::SendEmailRequest request;
    request.to = "Bia Lima <bia@x.org>";
    request.subject = "Re: Plano";
    // Mostly ASCII and longer than the 76 characters an encoded MIME line may have, so the encoder
    // has to wrap it. Reading it back below proves that the wrapping leaves no stray breaks in the
    // text.
    request.body = "<p>Combinado, às 15h.</p><blockquote>Podemos? Um texto longo o bastante "
                   "para não ser base64 e ter uma linha que ultrapasse setenta e seis "
                   "caracteres.</blockquote>";
    request.inReplyTo = c.in_reply_to;
    request.references = c.references;
    auto prepared = prepare_outgoing_message(account, request, common::SystemTime{});
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_THAT(prepared->message.smtp_data, Not(HasSubstr("\nBcc:")));
    auto parsed = mime::Message::parse(prepared->message.smtp_data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header("From"), c.from);
    EXPECT_EQ(parsed->header("In-Reply-To"), c.in_reply_to_header);
    EXPECT_EQ(parsed->header("References"), c.references_header);
    EXPECT_EQ(parsed->header("To"), "Bia Lima <bia@x.org>");
    const auto root = parsed->root();
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children().size(), 2u);
    // The blockquote turns into a line starting with "> " in the plain text, and stays one line
    // after decoding. The raw message is printed on failure, since the encoding is what one needs
    // to see then.
    EXPECT_EQ(root->children()[0].text(),
              "Combinado, às 15h.\r\n> Podemos? Um texto longo o bastante para não ser base64 e "
              "ter uma linha que ultrapasse setenta e seis caracteres.\r\n")
        << prepared->message.smtp_data;
  }
}

// "YWI" is "ab" without its final "=". One undecodable attachment fails the whole build, and the
// error names the file so the user can tell which one it was.
TEST(OutgoingMessage, RefuseBase64WithoutItsPadding) {
  records::SendEmailRequest request;
  request.attachments = {attachment("a.bin", "", "YWI")};
  auto built = build_outgoing_message(headers(), request, common::SystemTime{});
  ASSERT_FALSE(built.ok());
  EXPECT_THAT(built.error(), StartsWith("Anexo a.bin inválido: "));
}

// Sender, Cc and subject are kept with their blanks and line break, unlike in the message that is
// sent. To is instead joined from the recipient list passed in, so it also shows the Cc address.
TEST(SentCopy, KeepTheRequestAsTypedAndAPreviewOfTheBody) {
  records::MailAccount account;
  account.id = "acc";
  account.email = " Ana <ana@example.org> ";
  records::SendEmailRequest request;
  request.cc = " c@example.org ";
  request.subject = "Um\nDois";
  // The preview puts one space where the two paragraphs meet, turns `&nbsp;` into a space and
  // drops the unfinished "<b" at the end.
  request.body = "<p>um &lt; tr&ecirc;s&nbsp;&amp;</p><p>dois<b";
  const auto copy = make_sent_copy(account, request, {"a@example.org", "c@example.org"},
                                   "2026-01-02T03:04:05+00:00", "u-1");
  EXPECT_EQ(copy.id, "sent:acc:u-1");
  EXPECT_EQ(copy.fromAddr, " Ana <ana@example.org> ");
  EXPECT_EQ(copy.toAddr, "a@example.org, c@example.org");
  EXPECT_EQ(copy.ccAddr, " c@example.org ");
  EXPECT_EQ(copy.subject, "Um\nDois");
  // As typed: the editor's references are the text the person wrote; a name the editor never
  // writes stays as it was.
  EXPECT_EQ(copy.bodyPreview, "um < tr&ecirc;s & dois");
  EXPECT_EQ(copy.receivedAt, "2026-01-02T03:04:05+00:00");
  EXPECT_FALSE(copy.hasAttachments);
}

// Each step adds a name that ranks above those already set: the address, then the `auth` name,
// then the `smtp` one. The chosen name is trimmed, and an account with none gives an empty string.
TEST(LoginUser, TakeTheFirstNameThatIsNotBlank) {
  records::MailAccount account;
  account.email = " ana@example.org ";
  EXPECT_EQ(pick_smtp_login_user(account), "ana@example.org");
  account.auth.username = " auth-user ";
  EXPECT_EQ(pick_smtp_login_user(account), "auth-user");
  account.smtp.username = "smtp-user";
  EXPECT_EQ(pick_smtp_login_user(account), "smtp-user");
  EXPECT_EQ(pick_smtp_login_user(records::MailAccount{}), "");
}

} // namespace
} // namespace kalvo::smtp
