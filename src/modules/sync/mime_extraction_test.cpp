/*
 * Checks how a fetched mail becomes cached data: header fields, body and flags from the raw
 * source, attachment records from the server's body structure, and inline images and part bytes
 * from the parsed MIME tree. The larger tests are tables of named cases run through one loop, so a
 * new behaviour usually means a new row. A small helper fixes the account, message id, folder and
 * clock, which leaves a row to give only what it is about. The whole-source and headers-only
 * routes are held to the same decoded header values. The PDF test joins the two halves: the
 * attachment count it passes to the message parsers is the one the structure walk returned.
 */
#include "modules/sync/mime_extraction.h"

#include "common/text.h"
#include "modules/mime/testing/header_test_cases.h"
#include "tests/support/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kalvo::sync {
namespace {

using records::CachedAttachment;
using records::CachedMessage;
using test_support::FixedClock;

// The table below spells this instant out as 2023-11-14T22:13:20+00:00, so a change here must be
// made in those expectations too. The shared date test formats the constant instead and follows it
// by itself.
const common::SystemTime kNow{std::chrono::seconds(1'700'000'000)}; // 2023-11-14T22:13:20Z

// Both values come back in expectations: the id is the first part of message ids such as
// "acc:inbox:42", and the address is what toAddr falls back to when the source has no To header.
records::MailAccount account() {
  records::MailAccount account;
  account.id = "acc";
  account.email = "eu@example.com";
  return account;
}

// Lines joined with CR LF, as a server sends them.
std::string crlf(std::initializer_list<std::string_view> lines) {
  // The last line gets its break as well, so a header block built here still lacks the empty line
  // that ends it. Callers add "\r\n" for that, or pass "" as the last line.
  std::string out;
  for (std::string_view line : lines)
    out.append(line).append("\r\n");
  return out;
}

// The id and folder are constants, so tests of how an id is built from a UID call
// parse_fetched_headers directly. The attachment count is handed in as a bare number, since the
// parser does not get the body structure; zero does not rule out hasAttachments, because the
// source text is searched as well.
CachedMessage parse(std::string_view raw, std::string_view fallback = {},
                    std::vector<std::string> flags = {}, std::size_t attachments = 0) {
  FixedClock clock(kNow);
  return parse_fetched_message(account(), "acc:inbox:1", "inbox", raw, fallback, flags, attachments,
                               clock);
}

TEST(ParseFetchedMessage, FieldsFollowTheHeadersFlagsAndDefaults) {
  struct Case {
    std::string name;
    std::string raw;
    std::vector<std::string> flags;
    std::size_t attachments = 0;
    // Each row asserts just the fields it is about. A new field therefore needs its own
    // expectation, at least in the empty-input row, which goes through the defaults.
    std::function<void(const CachedMessage&)> check;
  };
  // Starts with the empty line that closes the headers. Appended to crlf(...) it ends that block;
  // used alone it makes a message with no headers at all, which suits the rows about flags and the
  // attachment count.
  const std::string simple_body = "\r\ncorpo\r\n";
  // Folded subject: the break and space between the two encoded words vanish, while the space
  // before plain text stays, giving "Olámundo e mais". Date: 10:52:37 at +0200 becomes 08:52:37
  // UTC. The disposition rows show a plain text search in any letter case, in headers and body
  // alike: an X-Note header is enough, and a match that breaks off must not hide one starting
  // right after it. Two spaces after the colon, "attachmemt" or a final "attachmen" do not match.
  std::vector<Case> cases = {
      {"empty input gives the defaults",
       "",
       {},
       0,
       [](const CachedMessage& m) {
         EXPECT_EQ(m.id, "acc:inbox:1");
         EXPECT_EQ(m.accountId, "acc");
         EXPECT_EQ(m.folder, "inbox");
         EXPECT_EQ(m.fromAddr, "");
         // With no To header the account's own address stands in; From and Cc have no such default
         // and stay empty.
         EXPECT_EQ(m.toAddr, "eu@example.com");
         EXPECT_EQ(m.ccAddr, "");
         // The placeholder is for a missing Subject only. The next row has the header with no
         // value, and there the subject is the empty string.
         EXPECT_EQ(m.subject, "(sem assunto)");
         // No body is nullopt, not an empty string, while the preview has no such state and is
         // just empty.
         EXPECT_EQ(m.body, std::nullopt);
         EXPECT_EQ(m.bodyPreview, "");
         EXPECT_EQ(m.rawHeaders, "");
         EXPECT_EQ(m.receivedAt, "2023-11-14T22:13:20+00:00");
         EXPECT_FALSE(m.isRead || m.isImportant || m.hasAttachments);
         EXPECT_EQ(m.category, std::nullopt);
       }},
      {"an empty Subject stays empty",
       crlf({"Subject:", "From: a@example.com"}) + simple_body,
       {},
       0,
       [](const CachedMessage& m) { EXPECT_EQ(m.subject, ""); }},
      {"the first header counts, whatever its letter case",
       crlf({"subject: primeiro", "SUBJECT: segundo", "fRoM: Ana <ana@example.com>",
             "From: outro@example.com", "TO: bob@example.com", "cc: c@example.com"}) +
           simple_body,
       {},
       0,
       [](const CachedMessage& m) {
         // The first occurrence wins even though the later SUBJECT is spelt differently: both
         // names are compared without regard to case.
         EXPECT_EQ(m.subject, "primeiro");
         EXPECT_EQ(m.fromAddr, "Ana <ana@example.com>");
         EXPECT_EQ(m.toAddr, "bob@example.com");
         EXPECT_EQ(m.ccAddr, "c@example.com");
       }},
      {"a folded header is unfolded and its encoded words decoded",
       crlf({"Subject: =?UTF-8?Q?Ol=C3=A1?=", " =?UTF-8?B?bXVuZG8=?= e mais"}) + simple_body,
       {},
       0,
       [](const CachedMessage& m) { EXPECT_EQ(m.subject, "Olámundo e mais"); }},
      {"the date is read with its offset and written in UTC",
       crlf({"Date: Tue, 1 Jul 2003 10:52:37 +0200"}) + simple_body,
       {},
       0,
       [](const CachedMessage& m) { EXPECT_EQ(m.receivedAt, "2003-07-01T08:52:37+00:00"); }},
      {"an unreadable date gives the current time",
       crlf({"Date: ontem de tarde"}) + simple_body,
       {},
       0,
       [](const CachedMessage& m) { EXPECT_EQ(m.receivedAt, "2023-11-14T22:13:20+00:00"); }},
      {"flags in any letter case; keywords are neither",
       simple_body,
       {"\\SEEN", "$Important", "\\flagged"},
       0,
       [](const CachedMessage& m) { EXPECT_TRUE(m.isRead && m.isImportant); }},
      {"keywords that look like flags do not count",
       simple_body,
       {"Seen", "\\Flag", "\\Seenx"},
       0,
       [](const CachedMessage& m) { EXPECT_FALSE(m.isRead || m.isImportant); }},
      {"the attachment count marks attachments",
       simple_body,
       {},
       2,
       [](const CachedMessage& m) { EXPECT_TRUE(m.hasAttachments); }},
      {"an attachment disposition in the text marks attachments",
       crlf({"X-Note: CONTENT-DISPOSITION: Attachment"}) + simple_body,
       {},
       0,
       [](const CachedMessage& m) { EXPECT_TRUE(m.hasAttachments); }},
      {"a disposition that ends the message marks attachments",
       crlf({"Subject: s"}) + "\r\nvide content-disposition: CONTENT-DISPOSITION: ATTACHMENT",
       {},
       0,
       [](const CachedMessage& m) { EXPECT_TRUE(m.hasAttachments); }},
      {"a disposition cut short or misspelt does not",
       crlf({"X-Note: content-disposition: attachmemt"}) +
           "\r\ncontent-disposition:  attachment content-disposition: attachmen",
       {},
       0,
       [](const CachedMessage& m) { EXPECT_FALSE(m.hasAttachments); }},
      {"the raw headers end before the first empty line",
       crlf({"Subject: s", "X-A: b"}) + "\r\ncorpo\r\n\r\nmais",
       {},
       0,
       [](const CachedMessage& m) { EXPECT_EQ(m.rawHeaders, "Subject: s\r\nX-A: b"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(parse(c.raw, {}, c.flags, c.attachments));
  }
}

// Runs each shared header text through both routes and all four fields, so a decoding change that
// reaches only one of them shows up here.
TEST(ParseFetchedMessage, DecodesTheSharedHeaderTable) {
  for (const mime::test_cases::HeaderTextCase& c : mime::test_cases::kHeaderTexts) {
    SCOPED_TRACE(c.name);
    const std::string value(c.value);
    // crlf takes views into the temporary strings made on the next line. They live until the end
    // of this full expression, by which time their text has been copied into the result.
    const std::string header =
        crlf({"From: " + value, "To: " + value, "Cc: " + value, "Subject: " + value});
    const FixedClock clock(kNow);
    // The first message gets the empty line and a one-letter body; the second gets the header
    // block alone, without the empty line. Both must give the same fields.
    for (const CachedMessage& m :
         {parse(header + "\r\nx"), parse_fetched_headers(account(), 1, header, {}, {}, 0, clock)}) {
      EXPECT_EQ(m.fromAddr, c.decoded);
      EXPECT_EQ(m.toAddr, c.decoded);
      EXPECT_EQ(m.ccAddr, c.decoded);
      EXPECT_EQ(m.subject, c.decoded);
    }
  }
}

// A row without a UTC value stands for a date that cannot be read, and then the clock's time is
// expected. The fixed clock is what makes that comparison exact.
TEST(ParseFetchedMessage, ReadsTheSharedDateTable) {
  const std::string now = common::format_rfc3339_utc(kNow);
  for (const mime::test_cases::DateCase& c : mime::test_cases::kDates) {
    SCOPED_TRACE(c.name);
    const CachedMessage m = parse(crlf({"Date: " + std::string(c.text)}) + "\r\nx");
    EXPECT_EQ(m.receivedAt, c.utc ? std::string(*c.utc) : now);
  }
}

TEST(ParseFetchedMessage, BodyIsTheFirstHtmlWithMarkersThenPlainThenTheFallback) {
  // The trailing "" yields the empty line after the outer headers, and the closing delimiter is
  // added here, so the argument must consist of whole parts that each bring their own opening
  // "--b".
  auto mixed = [](std::string_view parts) {
    return crlf({"Content-Type: multipart/mixed; boundary=b", ""}) + std::string(parts) +
           "--b--\r\n";
  };
  // The final CR LF belongs to the delimiter that follows, not to the content. That is why a part
  // made from "texto" is expected as "texto", with no line break at its end.
  auto part = [](std::string_view type, std::string_view text) {
    return "--b\r\nContent-Type: " + std::string(type) + "\r\n\r\n" + std::string(text) + "\r\n";
  };
  struct Case {
    std::string name;
    std::string raw;
    std::string fallback;
    std::optional<std::string> body;
  };
  // Rows with <div> or <P> count as html with a marker, <b> does not. Only one html part gets the
  // test: with "  ", "<b>x</b>" and "<div>y</div>" the blank one is skipped, the second fails, the
  // third is not tried and the plain text wins. Bytes end up as UTF-8: \xE7 in iso-8859-1 becomes
  // \xC3\xA7, and a stray \xff in the fallback becomes U+FFFD, the bytes EF BF BD.
  std::vector<Case> cases = {
      {"html with a marker wins over plain",
       mixed(part("text/plain", "texto") + part("text/html", "<div>html</div>")), "",
       "<div>html</div>"},
      {"html without a marker gives way to plain",
       mixed(part("text/plain", "texto") + part("text/html", "<b>bold</b>")), "", "texto"},
      {"an upper-case marker counts", mixed(part("text/html", "<P>oi")), "", "<P>oi"},
      {"only the first non-blank html is tested",
       mixed(part("text/html", "  ") + part("text/html", "<b>x</b>") +
             part("text/html", "<div>y</div>") + part("text/plain", "texto")),
       "", "texto"},
      {"a blank plain part does not stop the walk",
       mixed(part("text/plain", " \r\n ") + part("text/plain", "segundo")), "", "segundo"},
      {"no text part: the fallback as UTF-8", mixed(part("image/png", "xx")), "fonte \xff crua",
       "fonte \xEF\xBF\xBD crua"},
      {"a blank fallback gives no body", mixed(part("image/png", "xx")), " \r\n\t", std::nullopt},
      {"no text part and no fallback: no body", mixed(part("image/png", "xx")), "", std::nullopt},
      {"a message that is not multipart is its own text part",
       crlf({"Content-Type: text/plain; charset=iso-8859-1", ""}) + "a\xE7\xE3o", "",
       "a\xC3\xA7\xC3\xA3o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CachedMessage m = parse(c.raw, c.fallback);
    EXPECT_EQ(m.body, c.body);
    // Without a body there is nothing to preview. Rows that do have a body leave the preview
    // unchecked; its text is tested with the PDF below.
    if (!c.body) {
      EXPECT_EQ(m.bodyPreview, "");
    }
  }
}

// A message that is one single part yields no attachment record, so the count passed on is 0. The
// mark comes from the "Content-Disposition: attachment" text in the headers instead.
TEST(ParseFetchedMessage, SinglePdfPartHasNoAttachmentRecordsButIsMarked) {
  const std::string header =
      crlf({"Subject: scan", "Content-Type: application/pdf; name=\"scan.pdf\"",
            "Content-Disposition: attachment; filename=\"scan.pdf\"",
            "Content-Transfer-Encoding: base64"});
  const std::string raw = header + "\r\nJVBERi0xLjQK\r\n";
  auto structure = imap::parse_body_structure(
      R"(("application" "pdf" ("name" "scan.pdf") NIL NIL "base64" 14 NIL ("attachment" ("filename" "scan.pdf")) NIL NIL))");
  // ASSERT, not EXPECT: the structure is dereferenced on the next line, so the test must end here
  // if parsing failed.
  ASSERT_TRUE(structure.ok()) << structure.error();
  std::vector<CachedAttachment> attachments = walk_body_structure("acc:inbox:1", *structure);
  EXPECT_TRUE(attachments.empty());

  // The source is also given as the fallback. There is no text part to take, so the whole source,
  // headers included, becomes the body.
  CachedMessage whole = parse(raw, raw, {}, attachments.size());
  EXPECT_TRUE(whole.hasAttachments);
  EXPECT_EQ(whole.body, raw);
  // The preview puts a single space where the source has line breaks, the double one before the
  // content included, and drops the break at the end.
  EXPECT_EQ(whole.bodyPreview, "Subject: scan Content-Type: application/pdf; name=\"scan.pdf\" "
                               "Content-Disposition: attachment; filename=\"scan.pdf\" "
                               "Content-Transfer-Encoding: base64 JVBERi0xLjQK");

  FixedClock clock(kNow);
  // The headers alone carry the disposition text, so the mark is set with a count of 0 here too,
  // while body and preview stay empty. The UID 42 ends up in the id.
  CachedMessage headers_only =
      parse_fetched_headers(account(), 42, header, "", {}, attachments.size(), clock);
  EXPECT_EQ(headers_only.id, "acc:inbox:42");
  EXPECT_EQ(headers_only.folder, "inbox");
  EXPECT_EQ(headers_only.subject, "scan");
  EXPECT_TRUE(headers_only.hasAttachments);
  EXPECT_EQ(headers_only.body, std::nullopt);
  EXPECT_EQ(headers_only.bodyPreview, "");
  // rawHeaders leaves out the last line's CR LF, which is the two characters cut here.
  EXPECT_EQ(headers_only.rawHeaders, header.substr(0, header.size() - 2));
}

TEST(WalkBodyStructure, AttachmentsFollowDispositionsNamesAndSections) {
  struct Case {
    std::string name;
    std::string structure;
    // id suffix, file name, mime type, size
    std::vector<std::tuple<std::string, std::string, std::string, std::uint64_t>> expected;
  };
  // Takes section 1 in the multiparts below, which puts the part under test at section 2. Having
  // neither disposition nor name, it gives no record itself.
  const std::string text =
      R"(("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 5 1 NIL NIL NIL NIL))";
  // Without a usable file name the record is called "anexo-" plus its section. The size 4000000000
  // is beyond a signed 32-bit integer. Parts of an enclosed multipart message are numbered under
  // the message, so its second part is 2.2, whereas a one-part enclosed message adds nothing to
  // the record for section 2. Continuations are sorted by number: *0 "relatório", *1 " anual" and
  // *2 ".pdf" are joined, and *4 is dropped because *3 is absent. In "a%00b%0D%0A%7F.txt" each of
  // the four control characters becomes its own U+FFFD.
  std::vector<Case> cases = {
      {"a single part is never an attachment",
       R"(("application" "pdf" ("name" "a.pdf") NIL NIL "base64" 9 NIL ("attachment" ("filename" "a.pdf")) NIL NIL))",
       {}},
      {"a capitalised disposition without a name at section 2",
       "(" + text +
           R"(("APPLICATION" "Octet-Stream" NIL NIL NIL "base64" 4000000000 NIL ("ATTACHMENT" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"2", "anexo-2", "application/octet-stream", 4000000000u}}},
      {"a part without disposition or name is no attachment",
       "(" + text + text + R"( "alternative" NIL NIL NIL NIL))",
       {}},
      {"the type's name serves when there is no disposition",
       "(" + text +
           R"(("image" "png" ("NAME" "foto.png") NIL NIL "base64" 10 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"2", "foto.png", "image/png", 10}}},
      {"the disposition's file name wins, untrimmed and undecoded",
       "(" + text +
           R"(("image" "png" ("name" "b.png") NIL NIL "base64" 10 NIL ("inline" ("FileName" " =?UTF-8?Q?f=C3=A9?= ")) NIL NIL) "related" NIL NIL NIL NIL))",
       {{"2", " =?UTF-8?Q?f=C3=A9?= ", "image/png", 10}}},
      {"an empty file name counts and hides the type's name",
       "(" + text +
           R"(("image" "png" ("name" "b.png") NIL NIL "base64" 10 NIL ("inline" ("filename" "")) NIL NIL) "related" NIL NIL NIL NIL))",
       {{"2", "anexo-2", "image/png", 10}}},
      {"a blank file name without an attachment disposition is nothing",
       "(" + text +
           R"(("image" "png" NIL NIL NIL "base64" 10 NIL ("form-data" ("filename" "  ")) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {}},
      {"nested multiparts number their children",
       "((" + text +
           R"(("image" "gif" NIL "<a>" NIL "base64" 3 NIL ("inline" NIL) NIL NIL) "related" NIL NIL NIL NIL))" +
           R"(("application" "zip" NIL NIL NIL "base64" 7 NIL ("attachment" ("filename" "z.zip")) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"1.2", "anexo-1.2", "image/gif", 3}, {"2", "z.zip", "application/zip", 7}}},
      {"an encapsulated message with a multipart body numbers its children under it",
       "(" + text +
           R"(("message" "rfc822" NIL NIL NIL "7bit" 300 ("Tue, 1 Jul 2003 10:52:37 +0200" "Inner" NIL NIL NIL NIL NIL NIL NIL NIL) (("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("image" "png" NIL "<logo>" NIL "base64" 20 NIL ("inline" NIL) NIL NIL) "related" NIL NIL NIL NIL) 12 NIL ("attachment" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"2", "anexo-2", "message/rfc822", 300}, {"2.2", "anexo-2.2", "image/png", 20}}},
      {"an encapsulated message with a one-part body gives one record for its section",
       "(" + text +
           R"(("message" "rfc822" NIL NIL NIL "7bit" 300 ("Tue, 1 Jul 2003 10:52:37 +0200" "Inner" NIL NIL NIL NIL NIL NIL NIL NIL) ("application" "pdf" NIL NIL NIL "base64" 20 NIL ("attachment" ("filename" "in.pdf")) NIL NIL) 12 NIL ("attachment" ("filename" "fwd.eml")) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"2", "fwd.eml", "message/rfc822", 300}}},
      {"an RFC 2231 extended name is decoded from its charset",
       "(" + text +
           R"(("application" "octet-stream" ("name*" "utf-8''rel%C3%A1torio.pdf") NIL NIL "base64" 8 NIL ("ATTACHMENT" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"2", "relátorio.pdf", "application/octet-stream", 8}}},
      {"RFC 2231 continuations are joined in order, encoded or not",
       "(" + text +
           R"(("application" "pdf" NIL NIL NIL "base64" 8 NIL ("attachment" ("filename*1" " anual" "FILENAME*0*" "iso-8859-1'pt'relat%F3rio" "filename*2*" "%2Epdf" "filename*4" "perdido")) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"2", "relatório anual.pdf", "application/pdf", 8}}},
      {"control characters an RFC 2231 name decodes to become U+FFFD",
       "(" + text +
           R"(("application" "pdf" NIL NIL NIL "base64" 8 NIL ("attachment" ("filename*" "utf-8''a%00b%0D%0A%7F.txt")) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"2", "a\uFFFDb\uFFFD\uFFFD\uFFFD.txt", "application/pdf", 8}}},
      {"a plain file name wins over its RFC 2231 form",
       "(" + text +
           R"(("application" "pdf" NIL NIL NIL "base64" 8 NIL ("attachment" ("filename*" "utf-8''b.pdf" "filename" "a.pdf")) NIL NIL) "mixed" NIL NIL NIL NIL))",
       {{"2", "a.pdf", "application/pdf", 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto structure = imap::parse_body_structure(c.structure);
    // Leaves the whole test, not just this row, since the structure is dereferenced below; later
    // rows do not run until this one parses.
    ASSERT_TRUE(structure.ok()) << structure.error();
    std::vector<CachedAttachment> expected;
    for (const auto& [section, file, type, size] : c.expected) {
      // The id is the message id, "::imap-part:" and the section, so section 2.2 of "m1" is
      // "m1::imap-part:2.2". The walk leaves cachedPath unset.
      expected.push_back({.id = "m1::imap-part:" + section,
                          .messageId = "m1",
                          .fileName = file,
                          .mimeType = type,
                          .sizeBytes = size,
                          .cachedPath = std::nullopt});
    }
    // Compares whole records in order, so the walk must go depth first, with an enclosed message
    // ahead of its own parts: 2 comes before 2.2.
    EXPECT_EQ(walk_body_structure("m1", *structure), expected);
  }
}

TEST(WalkBodyStructure, StopsSixtyFourLevelsDown) {
  imap::BodyStructure leaf;
  leaf.kind = imap::BodyStructure::Kind::basic;
  leaf.type = "image";
  leaf.subtype = "png";
  // An inline disposition makes the image count even without a name. Without it the leaf would
  // give no record at any depth, and the empty result for the deep tree would prove nothing.
  leaf.disposition = imap::BodyDisposition{"inline", {}};
  imap::BodyStructure shallow;
  shallow.kind = imap::BodyStructure::Kind::multipart;
  shallow.parts = {leaf};
  imap::BodyStructure deep = shallow;
  // Each turn wraps the tree in one more multipart. Since it starts from the shallow tree, the
  // image ends up below 101 multiparts, well past the limit.
  for (int i = 0; i < 100; ++i) {
    imap::BodyStructure outer;
    outer.kind = imap::BodyStructure::Kind::multipart;
    outer.parts = {std::move(deep)};
    deep = std::move(outer);
  }
  // The control: the same leaf is found one level down, so the empty result that follows is due to
  // depth alone.
  EXPECT_EQ(walk_body_structure("m", shallow).size(), 1u);
  EXPECT_TRUE(walk_body_structure("m", deep).empty());
}

// An empty path gives an empty string without a dot, and the greatest 32-bit position must print
// as unsigned.
TEST(SectionPaths, JoinPositionsWithDots) {
  EXPECT_EQ(join_section_path({}), "");
  const std::vector<std::uint32_t> one = {3};
  const std::vector<std::uint32_t> many = {2, 1, 4294967295u};
  EXPECT_EQ(join_section_path(one), "3");
  EXPECT_EQ(join_section_path(many), "2.1.4294967295");
}

// This is a test for characters, not for tags: "a > b < c" passes although it holds no markup, and
// "a < b" fails for want of a closing bracket.
TEST(LooksLikeMarkup, NeedsBothAngleBracketsInAnyOrder) {
  EXPECT_TRUE(looks_like_markup("a > b < c"));
  EXPECT_TRUE(looks_like_markup("<b>"));
  EXPECT_FALSE(looks_like_markup("a < b"));
  EXPECT_FALSE(looks_like_markup("plain"));
}

// Order and the leading backslash or dollar sign are kept, so a lookup in the result has to use
// names such as "\\seen".
TEST(CollectFlagNames, LowerCasesEachFlag) {
  const std::vector<std::string> flags = {"\\Seen", "$Label1", "\\FLAGGED"};
  EXPECT_EQ(collect_flag_names(flags),
            (std::vector<std::string>{"\\seen", "$label1", "\\flagged"}));
}

// Meant for input known to parse, since the message is taken out of the optional on return. A
// gtest ASSERT cannot be used here, as it only works in functions returning void.
mime::Message parse_mime(std::string_view raw) {
  std::optional<mime::Message> message = mime::Message::parse(raw);
  EXPECT_TRUE(message.has_value());
  return std::move(*message);
}

// Each part after the html tries one rule: a plain logo, a second part with the same Content-ID,
// an id with repeated cid: prefixes and a non-ASCII subtype, and a part with no content.
const std::string kRelated = crlf({"Content-Type: multipart/related; boundary=r",
                                   "",
                                   "--r",
                                   "Content-Type: text/html",
                                   "",
                                   "<img src=\"cid:logo\">",
                                   "--r",
                                   "Content-Type: image/png",
                                   "Content-Transfer-Encoding: base64",
                                   "Content-ID: <logo>",
                                   "",
                                   "AQID",
                                   "--r",
                                   "Content-Type: image/png",
                                   "Content-ID: <logo>",
                                   "",
                                   "segundo",
                                   "--r",
                                   "Content-Type: image/p\xC3\xB1g",
                                   "Content-ID: cid:CID:<odd>",
                                   "",
                                   "abc",
                                   "--r",
                                   "Content-Type: image/png",
                                   "Content-ID: <vazio>",
                                   "",
                                   "--r--"});

TEST(InlineImages, ContentIdsMapToDataUrisTheFirstPartKeepingAKey) {
  mime::Message message = parse_mime(kRelated);
  std::map<std::string, std::string> uris = collect_inline_data_uris(message);
  // Comparing the whole map also proves what is absent. The second logo does not replace the
  // first, "cid:CID:<odd>" is reduced to "odd", its unusable type becomes
  // application/octet-stream, and the empty part "vazio" has no entry. The content is encoded
  // afresh: "abc", sent without a transfer encoding, comes out as YWJj.
  EXPECT_EQ(uris, (std::map<std::string, std::string>{
                      {"logo", "data:image/png;base64,AQID"},
                      {"odd", "data:application/octet-stream;base64,YWJj"},
                  }));
}

TEST(InlineImages, CidReferencesBecomeDataUrisInTheirFourExactSpellings) {
  mime::Message message = parse_mime(kRelated);
  // Letter case is not simply ignored: cid: and CID: are replaced, with or without angle brackets
  // around the id as shown, but the mixed "Cid:logo" has to come through unchanged.
  EXPECT_EQ(
      replace_cid_references("<img src=\"cid:logo\"><img src=\"CID:<logo>\"><img src=\"Cid:logo\">"
                             "<img src=\"cid:<logo>\">",
                             message),
      "<img src=\"data:image/png;base64,AQID\"><img src=\"data:image/png;base64,AQID\">"
      "<img src=\"Cid:logo\"><img src=\"data:image/png;base64,AQID\">");
}

// Unlike walk_body_structure, which numbers the parts of an enclosed multipart message, the index
// stops at the message: nothing is listed below section 3.
TEST(IndexMimeParts, ListsNamedAndUndisposedPartsButNotInsideMessages) {
  mime::Message message = parse_mime(crlf({"Content-Type: multipart/mixed; boundary=m",
                                           "",
                                           "--m",
                                           "Content-Type: text/plain",
                                           "",
                                           "um",
                                           "--m",
                                           "Content-Type: multipart/alternative; boundary=a",
                                           "",
                                           "--a",
                                           "Content-Type: text/plain",
                                           "Content-Disposition: form-data",
                                           "",
                                           "fora",
                                           "--a",
                                           "Content-Type: text/plain; name=n.txt",
                                           "Content-Disposition: form-data",
                                           "",
                                           "nomeado",
                                           "--a--",
                                           "--m",
                                           "Content-Type: message/rfc822",
                                           "Content-Disposition: attachment",
                                           "",
                                           "Content-Type: multipart/mixed; boundary=i",
                                           "",
                                           "--i",
                                           "Content-Type: text/plain",
                                           "",
                                           "dentro",
                                           "--i--",
                                           "--m",
                                           "Content-Type: application/octet-stream",
                                           "Content-Transfer-Encoding: base64",
                                           "Content-Disposition: ATTACHMENT",
                                           "",
                                           "AAEC",
                                           "--m--"}));
  std::vector<IndexedMimePart> parts = index_mime_parts(message);
  std::vector<std::string> sections;
  for (const IndexedMimePart& part : parts)
    sections.push_back(part.section);
  // The multipart at 2 is listed itself, having no disposition. Its first child, 2.1, is left out
  // as form-data without a name, but still uses up its number, so the named sibling is 2.2.
  EXPECT_EQ(sections, (std::vector<std::string>{"1", "2", "2.2", "3", "4"}));
  // Guards the indexing below, which would run past the end of a shorter list.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].bytes, "um");
  EXPECT_EQ(parts[2].bytes, "nomeado");
  // The enclosed message's bytes are its source, so the inner text is found here although it has
  // no entry of its own.
  EXPECT_NE(parts[3].bytes.find("dentro"), std::string::npos);
  // The transfer encoding is undone. The explicit length is needed because the first byte is NUL,
  // at which a plain literal would end as an empty string.
  EXPECT_EQ(parts[4].bytes, std::string("\x00\x01\x02", 3));
}

} // namespace
} // namespace kalvo::sync
