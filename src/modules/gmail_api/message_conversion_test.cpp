/*
 * Pins down how Gmail messages turn into cached records, from whole messages to the decoding of a
 * single part. The golden test reads JSON files, converts them in both modes and compares the
 * serialized records with stored text. The other tests mostly run tables of cases through one
 * function, naming or printing the failing input, so one bad row does not hide the rest.
 * Conversions take a clock fixed at one shared instant, so a date that falls back to the clock is
 * as predictable as one that was read. The expected values also record the lenient fallbacks,
 * which are part of the behaviour to keep.
 */
#include "modules/gmail_api/message_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "modules/gmail_api/text_charset.h"
#include "modules/mime/testing/header_test_cases.h"
#include "records/json/writer.h"
#include "records/record_writers.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"

namespace kalvo::gmail_api {
namespace {

namespace fs = std::filesystem;
using records::GmailHeader;
using records::GmailPayload;

// KALVO_GMAIL_TESTDATA has to be defined when this file is compiled, as something a path can be
// built from.
const fs::path kTestData = fs::path(KALVO_GMAIL_TESTDATA) / "conversion";
// 2025-06-15T15:06:40Z. It differs from the dates written out in the cases below, so a result
// equal to it shows that the clock was used.
const common::SystemTime kNow{std::chrono::seconds(1'750'000'000)};

// The id is the same "acc" that starts the message ids built in describe. Fields not set here keep
// the record's defaults.
records::MailAccount account() {
  records::MailAccount a;
  a.id = "acc";
  a.email = "conta@gmail.com";
  return a;
}

// Writes one key and its object, so the caller must already have an object open in `writer`.
void write_converted(records::json::PrettyWriter& writer, std::string_view key,
                     const db::CachedMessageWithAttachments& converted) {
  writer.key(key);
  writer.begin_object();
  writer.key("message");
  records::write_pretty(writer, converted.message);
  writer.key("attachments");
  records::write_pretty(writer, converted.attachments);
  writer.end_object();
}

// Both modes of one Gmail message, as the cache would hold them.
std::string describe(const records::GmailMessage& message) {
  // A real clock would give an undated message a new date on each run, and its golden file could
  // not match twice.
  test_support::FixedClock clock(kNow);
  const std::string id = "acc:inbox:gmail:" + message.id;
  std::string out;
  records::json::PrettyWriter writer(out);
  writer.begin_object();
  write_converted(writer, "metadata",
                  build_cached_message_from_gmail(account(), id, "inbox", message, false, clock));
  write_converted(writer, "full",
                  build_cached_message_from_gmail(account(), id, "inbox", message, true, clock));
  writer.end_object();
  out += '\n';
  return out;
}

// Gmail JSON in, cached records out: each testdata/conversion/<name>.gmail.json against
// <name>.expected.json. KALVO_UPDATE_GOLDEN=1 rewrites the expected files; review the diff.
TEST(GmailConversionGolden, EveryMessageGivesItsCachedRecords) {
  // Only the variable's presence counts: KALVO_UPDATE_GOLDEN=0, or an empty value, rewrites the
  // files too.
  const bool update = std::getenv("KALVO_UPDATE_GOLDEN") != nullptr;
  int checked = 0;
  // The directory is listed in no set order. That does no harm, because each file is converted and
  // compared on its own.
  for (const auto& entry : fs::directory_iterator(kTestData)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".gmail.json"))
      continue;
    // Swaps the whole double suffix: "x.gmail.json" is compared with "x.expected.json". Cutting
    // only the last extension would leave ".gmail" in the name.
    const fs::path golden =
        kTestData /
        (file.substr(0, file.size() - std::string(".gmail.json").size()) + ".expected.json");
    auto message = records::read_gmail_message(test_support::read_file(entry.path()));
    // An unreadable input ends the whole test here, since there is no message to convert; files
    // not yet visited go unchecked. A golden mismatch below is only recorded, and the loop goes
    // on.
    ASSERT_TRUE(message.ok()) << file << ": " << message.error();
    const std::string actual = describe(*message);
    if (update)
      test_support::write_file(golden, actual);
    // After an update this reads back the file just written, so in that mode it checks the write
    // and not the conversion.
    EXPECT_EQ(actual, test_support::read_file(golden)) << file;
    ++checked;
  }
  // Without the count, an empty directory or misnamed files would pass with nothing compared.
  // Adding or removing a .gmail.json file means changing this number.
  EXPECT_EQ(checked, 5);
}

TEST(BuildCachedMessageFromGmail, DatesFromTheDateHeaderThenTheInternalDate) {
  struct Case {
    const char* name;
    // With nullopt no Date header is added at all, which is a different case from a header whose
    // text cannot be read.
    std::optional<std::string> date_header;
    std::optional<std::string> internal_date;
    std::string expected;
  };
  // Made with the formatter that the expected date strings have to agree with, so the fallback
  // rows compare text with text.
  const std::string now = common::format_rfc3339_utc(kNow);
  // The internal date is a count of milliseconds since the epoch: "1700000000123" gives
  // 22:13:20.123, and "-1500" lies 1.5 seconds before 1970, at 23:59:58.500. A fraction appears
  // only when it is not zero. "9223372036855" is the first whole millisecond count that no longer
  // fits 64 bits once turned into nanoseconds (the limit is 9223372036854.775807 ms), so it must
  // fall back to the clock instead of wrapping round.
  const std::vector<Case> cases = {
      {"the Date header wins", "Tue, 14 Nov 2023 19:13:20 -0300", "1", "2023-11-14T22:13:20+00:00"},
      {"milliseconds", std::nullopt, "1700000000123", "2023-11-14T22:13:20.123+00:00"},
      {"an unreadable Date header", "ontem", "1700000000000", "2023-11-14T22:13:20+00:00"},
      {"a plus sign", std::nullopt, "+1700000000000", "2023-11-14T22:13:20+00:00"},
      {"before the epoch", std::nullopt, "-1500", "1969-12-31T23:59:58.500+00:00"},
      {"not a number", std::nullopt, "17e11", now},
      {"a sign alone", std::nullopt, "-", now},
      {"blank", std::nullopt, "", now},
      {"with blanks", std::nullopt, " 1700000000000", now},
      {"past what a time holds", std::nullopt, "9223372036855", now},
      {"past 64 bits", std::nullopt, "99999999999999999999999", now},
      {"no date at all", std::nullopt, std::nullopt, now},
  };
  test_support::FixedClock clock(kNow);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::GmailMessage message;
    message.id = "m";
    message.internalDate = c.internal_date;
    // The payload is optional, and it has to exist before headers can be added to it.
    message.payload = GmailPayload{};
    if (c.date_header)
      message.payload->headers.push_back({"Date", *c.date_header});
    EXPECT_EQ(build_cached_message_from_gmail(account(), "id", "inbox", message, false, clock)
                  .message.receivedAt,
              c.expected);
  }
}

TEST(BuildCachedMessageFromGmail, ReadsTheSharedDateTable) {
  const std::string now = common::format_rfc3339_utc(kNow);
  test_support::FixedClock clock(kNow);
  for (const mime::test_cases::DateCase& c : mime::test_cases::kDates) {
    SCOPED_TRACE(c.name);
    records::GmailMessage message;
    message.id = "m";
    message.payload = GmailPayload{};
    message.payload->headers.push_back({"Date", std::string(c.text)});
    // The message has no internal date, so a row of the table without a UTC value must come out as
    // the clock's time.
    EXPECT_EQ(build_cached_message_from_gmail(account(), "id", "inbox", message, false, clock)
                  .message.receivedAt,
              c.utc ? std::string(*c.utc) : now);
  }
}

// Gmail hands header values over already decoded, so the shared table's values, encoded words
// and all, come out as they were sent: nothing is decoded a second time.
TEST(BuildCachedMessageFromGmail, KeepsHeaderValuesAsGmailSentThem) {
  test_support::FixedClock clock(kNow);
  for (const mime::test_cases::HeaderTextCase& c : mime::test_cases::kHeaderTexts) {
    SCOPED_TRACE(c.name);
    records::GmailMessage message;
    message.id = "m";
    message.payload = GmailPayload{};
    // The same text goes into both headers, so that neither the subject nor the sender is decoded,
    // trimmed or split into name and address.
    message.payload->headers = {{"Subject", std::string(c.value)}, {"From", std::string(c.value)}};
    const auto converted =
        build_cached_message_from_gmail(account(), "id", "inbox", message, false, clock).message;
    EXPECT_EQ(converted.subject, c.value);
    EXPECT_EQ(converted.fromAddr, c.value);
  }
}

TEST(DecodePartText, ReadsTheFirstContentTypeCharsetAsTheEncodingStandardDoes) {
  struct Case {
    const char* name;
    std::vector<GmailHeader> headers;
    std::string bytes;
    std::string expected;
  };
  auto ct = [](std::string value) { return std::vector<GmailHeader>{{"Content-Type", value}}; };
  // A byte-order mark beats the label. With no charset, or one that is unknown, the bytes are read
  // as UTF-8 if they are valid and as windows-1252 otherwise, so a lone E1 becomes "á". In "only
  // the first Content-Type counts" the first header has no charset, and F0 gives "ð", where koi8-r
  // would give "П". Texts holding zero bytes pass their length, as a plain literal would end at
  // the first one, and "a\xFF" stands apart from "b" because the hex escape would otherwise take
  // in the "b".
  const std::vector<Case> cases = {
      {"ISO-8859-1 in quotes is windows-1252", ct("text/plain; charset=\"ISO-8859-1\""),
       "Pre\xE7o \x80", "Preço €"},
      {"us-ascii is windows-1252 too", ct("text/plain; charset=us-ascii"), "caf\xE9", "café"},
      {"the five C1 bytes", ct("text/plain;charset=windows-1252"), "\x81\x8D\x8F\x90\x9D",
       "\u0081\u008D\u008F\u0090\u009D"},
      {"single quotes and case", ct("text/plain; CHARSET='Latin1'"), "\x93x\x94", "“x”"},
      {"a key with blanks", ct("text/plain; format=flowed;  charset = koi8-r "),
       "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"Shift_JIS through its alias", ct("text/plain; charset=sjis"), "\x82\xA0", "あ"},
      {"gb2312 read as GBK", ct("text/plain; charset=gb2312"), "\xC4\xE3", "你"},
      {"utf-16 is little-endian", ct("text/plain; charset=utf-16"), std::string("h\0i\0", 4), "hi"},
      {"an odd byte at the end of UTF-16", ct("text/plain; charset=utf-16be"),
       std::string("\0h\0", 3), "h\uFFFD"},
      {"the replacement encoding", ct("text/plain; charset=iso-2022-kr"), "abc", "\uFFFD"},
      {"x-user-defined", ct("text/plain; charset=x-user-defined"), "a\x80", "a\uF780"},
      {"UTF-8 byte-order mark over the label", ct("text/plain; charset=windows-1252"),
       "\xEF\xBB\xBFol\xC3\xA1", "olá"},
      {"UTF-16LE byte-order mark", ct("text/plain; charset=utf-8"),
       std::string("\xFF\xFEo\0k\0", 6), "ok"},
      {"UTF-16BE byte-order mark", {}, std::string("\xFE\xFF\0o\0k", 6), "ok"},
      {"an unknown label, valid UTF-8", ct("text/plain; charset=x-desconhecido"), "ol\xC3\xA1",
       "olá"},
      {"an unknown label, not UTF-8", ct("text/plain; charset=x-desconhecido"), "ol\xE1", "olá"},
      {"no charset, not UTF-8", ct("text/plain"), "ol\xE1", "olá"},
      {"invalid UTF-8 under its label", ct("text/plain; charset=utf-8"),
       "a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"only the first Content-Type counts",
       {{"content-type", "text/plain"}, {"Content-Type", "text/plain; charset=koi8-r"}},
       "\xF0",
       "ð"},
      {"only the first charset parameter", ct("text/plain; charset=utf-8; charset=koi8-r"),
       "ol\xC3\xA1", "olá"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_part_text(c.headers, c.bytes), c.expected) << c.name;
}

TEST(DecodePartText, UndoesTransferEncodingsLeniently) {
  struct Case {
    const char* name;
    std::string encoding;
    std::string bytes;
    std::string expected;
  };
  // Quoted-printable is repaired piece by piece: an "=" that starts neither an escape nor a soft
  // break stays, and the text around it is still decoded. Base64 is all or nothing: once blanks
  // and line breaks are set aside, a wrong letter, length or padding leaves the part's bytes as
  // they came. "b2zDoQ=" has seven characters, not a multiple of four, so it is returned
  // unchanged. No case has a Content-Type, so the decoded bytes C3 A1 read as "á" through the
  // UTF-8 fallback.
  const std::vector<Case> cases = {
      {"escapes", "quoted-printable", "a=3Db =C3=A1", "a=b á"},
      {"lower-case escapes", "Quoted-Printable", "=c3=a1", "á"},
      {"a soft break", "quoted-printable", "long=\r\nline", "longline"},
      {"a soft break after blanks", "quoted-printable", "long= \t\nline", "longline"},
      {"hard breaks become CRLF", "quoted-printable", "one\ntwo\r\nthree", "one\r\ntwo\r\nthree"},
      {"a stray \"=\" stays", "quoted-printable", "a=zb = c=4", "a=zb = c=4"},
      {"a final \"=\" is a soft break", "quoted-printable", "fim=", "fim"},
      {"8-bit and control bytes are dropped", "quoted-printable",
       "a\x01\xE9"
       "b",
       "ab"},
      {"base64", "base64", "b2zDoQ==", "olá"},
      {"base64 across lines", "base64", " b2zD\r\noQ==\n", "olá"},
      {"a comma keeps the bytes", "base64", "b2zD,oQ==", "b2zD,oQ=="},
      {"a length that is no multiple of 4", "base64", "b2zDoQ=", "b2zDoQ="},
      {"too short", "base64", "b2=", "b2="},
      {"URL-safe letters are not base64", "base64", "b2zD-Q__", "b2zD-Q__"},
      {"padding inside", "base64", "b2==b2zD", "b2==b2zD"},
      {"other encodings leave the bytes", "8bit", "=C3=A1", "=C3=A1"},
  };
  for (const auto& c : cases) {
    const std::vector<GmailHeader> headers = {{"Content-Transfer-Encoding", c.encoding}};
    EXPECT_EQ(decode_part_text(headers, c.bytes), c.expected) << c.name;
    // Quoted-printable text is read eight bytes at a time: every case again at each offset in
    // such a group.
    if (c.encoding != "quoted-printable")
      continue;
    // Sixteen shifts cover each offset in a group of eight twice. The filler "x" is neither "="
    // nor a hex digit, so it passes through unchanged and cannot complete an escape.
    for (std::size_t shift = 1; shift <= 16; ++shift) {
      const std::string run(shift, 'x');
      EXPECT_EQ(decode_part_text(headers, run + c.bytes), run + c.expected)
          << c.name << " after " << shift << " bytes";
    }
  }
}

TEST(Windows1252ToUtf8, ConvertsEveryByteValue) {
  // The code points of bytes 0x80 to 0x9F, indexed by byte minus 0x80: 0x80 gives U+20AC. The five
  // bytes with no character of their own (81, 8D, 8F, 90, 9D) keep their value as a C1 control.
  // Outside this range byte and code point are equal.
  const char32_t c1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string bytes;
  std::string expected;
  for (char32_t c = 0; c < 256; ++c) {
    bytes.push_back(static_cast<char>(c));
    common::append_utf8(expected, c >= 0x80 && c < 0xA0 ? c1[c - 0x80] : c);
  }
  // Twice, so the last byte's UTF-8 ends the text both as one byte and as three.
  EXPECT_EQ(windows_1252_to_utf8(bytes), expected);
  // The text above ends in byte 0xFF, which is U+00FF and takes two bytes in UTF-8; this one ends
  // in 0x80, whose U+20AC takes three. Output space counted too tightly would show at the very
  // end.
  EXPECT_EQ(windows_1252_to_utf8(bytes + "\x80"), expected + "\u20AC");
}

// The validator behind the charset choice against the decoder every other text goes through:
// each lead byte with each second byte and later bytes at the edges of the continuation range, at
// the end of a block of ASCII and on its own.
TEST(IsValidUtf8, AgreesWithTheStrictDecoder) {
  // The values just outside and just inside each end of the continuation range 0x80 to 0xBF. With
  // 256 leads and 256 second bytes they make 1,048,576 sequences, each tried in three texts.
  const unsigned char later[] = {0x7F, 0x80, 0xBF, 0xC0};
  // With 29 bytes in front, the four-byte sequence fills offsets 29 to 32 and so straddles the
  // 32-byte boundary, where a validator working in blocks has to carry its state over.
  const std::string ascii(29, 'a');
  // The count goes up only when the two validators differ, and it keeps rising after the first
  // four have been reported. A broken validator thus prints four examples rather than millions,
  // and the final check still gives the total.
  int disagreements = 0;
  for (int lead = 0; lead < 256; ++lead)
    for (int second = 0; second < 256; ++second)
      for (unsigned char third : later)
        for (unsigned char fourth : later) {
          const std::string sequence = {static_cast<char>(lead), static_cast<char>(second),
                                        static_cast<char>(third), static_cast<char>(fourth)};
          for (const std::string& text : {sequence, ascii + sequence, ascii + sequence + ascii})
            if (is_valid_utf8(text) != common::is_valid_utf8(text) && ++disagreements < 5)
              ADD_FAILURE() << "lead " << lead << " second " << second << " third " << int(third)
                            << " fourth " << int(fourth) << " size " << text.size();
        }
  EXPECT_EQ(disagreements, 0);
}

TEST(DecodePartBody, TakesTheFirstMatchingPartWhoseDataDecodes) {
  // "!!!" is not Base64, so the search moves past a part of the right type. It then goes down into
  // the nested multipart and finds "olá" before it reaches the later sibling, whose data reads
  // "seg". "Text/Plain" also shows that case is ignored.
  const auto root = records::read_gmail_payload(R"({"mimeType":"multipart/mixed","parts":[
      {"mimeType":"text/plain","body":{"data":"!!!"}},
      {"mimeType":"multipart/alternative","parts":[
        {"mimeType":"Text/Plain","body":{"data":"b2zDoQ=="}}]},
      {"mimeType":"text/plain","body":{"data":"c2Vn"}}]})");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(decode_part_body(*root, "text/plain"), "olá");
  EXPECT_EQ(decode_part_body(*root, "text/html"), std::nullopt);
  // A body with only an attachment id has no inline data, so it counts as no match rather than as
  // an empty text.
  const auto only_id =
      records::read_gmail_payload(R"({"mimeType":"text/plain","body":{"attachmentId":"A1"}})");
  ASSERT_TRUE(only_id.ok());
  EXPECT_EQ(decode_part_body(*only_id, "text/plain"), std::nullopt);
}

TEST(DecodePartBody, WalksATreeNestedToTheReadersLimit) {
  // Each level is an object and an array: 62 levels and the message's own object stay within
  // the reader's 128.
  std::string payload = R"({"mimeType":"text/plain","body":{"data":"ZnVuZG8"}})";
  // The 62 levels take 124 of the nesting depth, and the message, the innermost part and its body
  // add one each: 127 of 128. One more level would be refused by the reader, and the walk would
  // never be tried.
  for (int i = 0; i < 62; ++i)
    payload = R"({"mimeType":"multipart/mixed","parts":[)" + payload + "]}";
  auto message = records::read_gmail_message(R"({"id":"deep","payload":)" + payload + "}");
  ASSERT_TRUE(message.ok()) << message.error();
  test_support::FixedClock clock(kNow);
  const auto converted = build_cached_message_from_gmail(account(), "acc:inbox:gmail:deep", "inbox",
                                                         *message, true, clock);
  // The text sits in the innermost part, so it can only appear if the walk went all the way down.
  // Its data, "ZnVuZG8", has no padding.
  EXPECT_EQ(converted.message.body, "fundo");
}

TEST(HtmlToPlainText, DropsTagsAndKeepsTwoHundredTwentyCharacters) {
  std::string e300;
  for (int i = 0; i < 300; ++i)
    e300 += "é";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Blanks left at either end are trimmed, so the closing tags after "mundo" leave nothing behind.
  // A "<" with no ">" after it drops everything to the end, even in ordinary text such as "a < b".
  // In the last row "é" takes two bytes, so 220 characters are 440 bytes.
  const std::vector<Case> cases = {
      {"entities stay", "<p>Olá&nbsp;<b>mundo</b></p>", "Olá&nbsp; mundo"},
      {"an unclosed tag drops the rest", "a < b", "a"},
      {"a stray \">\"", "a > b>c", "a b c"},
      {"Unicode blanks collapse", "\u2003 um\t\r\n\u00A0dois  ", "um dois"},
      {"script text stays", "<script>x()</script>fim", "x() fim"},
      {"only tags", "<br><hr/>", ""},
      {"220 characters, not bytes", e300, e300.substr(0, 440)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(html_to_plain_text(c.text), c.expected) << c.name;
  // The space is character 220 and is kept: the cut comes after the trimming, so a shortened
  // preview may end in a blank.
  const std::string words = std::string(219, 'a') + " bcd";
  EXPECT_EQ(html_to_plain_text(words), std::string(219, 'a') + " ");
}

TEST(LooksLike, TellsHtmlFromPlainTextAndFromRawHeaders) {
  struct Case {
    std::string text;
    bool mime_headers;
    bool html;
  };
  // Header names count at the start, after any byte-order mark and blanks, or right after CRLF; a
  // bare line feed or the middle of a line does not do. Raw headers win over markup: the row with
  // Content-Type before "<div>" is not HTML, while "x Content-Type: y <div>" is. A "<b>" alone is
  // not enough to make a text HTML.
  const std::vector<Case> cases = {
      {"<!DOCTYPE html><html>", false, true},
      {"texto <PRE>x</pre>", false, true},
      {"a <b>negrito</b> só", false, false},
      {"\xEF\xBB\xBF <Br>", false, true},
      {"\xEF\xBB\xBF\u2003 Content-Type: text/html\r\n\r\n<div>", true, false},
      {"MIME-Version: 1.0", true, false},
      {"content-transfer-encoding: 7bit", true, false},
      {"olá\r\nContent-Type: text/plain", true, false},
      {"olá\nContent-Type: text/plain", false, false},
      {"x Content-Type: y <div>", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_mime_headers(c.text), c.mime_headers) << c.text;
    EXPECT_EQ(looks_like_html(c.text), c.html) << c.text;
  }
}

TEST(ParseGmailMessageId, FindsTheIdAfterTheGmailMarker) {
  struct Case {
    const char* account;
    const char* id;
    std::optional<std::string> expected;
  };
  // The account only has to be neither blank nor "local" in any case; it is not matched against
  // the id's prefix, as the "other" row shows. The Gmail id ends where a second marker begins, so
  // "a:gmail:b" gives "a". A blank id gives none, yet " x " comes back with its blanks, untrimmed.
  const std::vector<Case> cases = {
      {"acc", "acc:inbox:gmail:18c2f", "18c2f"},
      {"LOCAL", "acc:inbox:gmail:18c2f", std::nullopt},
      {"local", "local:inbox:gmail:18c2f", std::nullopt},
      {"  ", "acc:inbox:gmail:18c2f", std::nullopt},
      {"acc", "acc:inbox:18c2f", std::nullopt},
      {"acc", "acc:inbox:gmail:", std::nullopt},
      {"acc", "acc:inbox:gmail: ", std::nullopt},
      {"acc", "acc:inbox:gmail:a:gmail:b", "a"},
      {"other", "acc:sent:gmail: x ", " x "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_gmail_message_id(c.account, c.id), c.expected) << c.account << " " << c.id;
}

} // namespace
} // namespace kalvo::gmail_api
