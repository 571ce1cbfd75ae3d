/*
 * Drives attachment fetching, saving and forwarding, and the refresh of a whole message, against
 * scripted HTTP answers and the fixture's own database and data folder. A test first caches rows
 * and registers answers by method and path, then calls the function with the fixture's context. It
 * checks the returned value or error text, and often also the requests that were sent, the files
 * on disk and the rows read back. Downloads and forwards work from cached rows, so cache_message
 * has to run before them. The message id, request path and folder name used throughout belong
 * together and must change together.
 */
#include "modules/gmail_api/gmail_attachments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/gmail_api/content_refresh.h"
#include "modules/gmail_api/testing/test_support.h"
#include "modules/net/base64.h"
#include "tests/support/files.h"

namespace kalvo::gmail_api {
namespace {

namespace fs = std::filesystem;
using test_support::FakeHttpAnswer;
using test_support::json_answer;
using testing::GmailFixture;
using testing::kAccessToken;

// The last segment, m1, is the id that appears in request paths. The whole id with its colons
// turned into underscores names the download folder, acc_inbox_gmail_m1.
constexpr const char* kMessageId = "acc:inbox:gmail:m1";
const std::string kMessagePath = "/gmail/v1/users/me/messages/m1";

// The id is inserted without percent-encoding, so this suits only ids that encoding leaves
// unchanged. The test that uses "m/1" and "a+b" spells out its encoded path instead.
std::string attachment_path(std::string_view attachment_id) {
  return kMessagePath + "/attachments/" + std::string(attachment_id);
}

// The size field counts the bytes before encoding, so it is smaller than the length of the data
// field.
FakeHttpAnswer attachment_answer(std::string_view bytes) {
  return json_answer(
      200, fmt::format(R"({{"size":{},"data":"{}"}})", bytes.size(), net::base64url_encode(bytes)));
}

// The row id joins message id and attachment id with "::", the form parse_gmail_attachment_id
// takes apart. The size is fixed at 7 whatever the server later sends, which lets tests tell a
// cached size from a measured one.
records::CachedAttachment row(std::string attachment_id, std::string file_name,
                              std::string mime_type = "application/pdf") {
  records::CachedAttachment a;
  a.id = std::string(kMessageId) + "::" + attachment_id;
  a.messageId = kMessageId;
  a.fileName = std::move(file_name);
  a.mimeType = std::move(mime_type);
  a.sizeBytes = 7;
  return a;
}

// The message row and its attachment rows, as a synchronisation leaves them.
void cache_message(GmailFixture& f, std::vector<records::CachedAttachment> attachments) {
  // The flag follows the list, so an empty list leaves a message without attachments, as the "no
  // rows" case needs. A failed ASSERT in here returns from this helper only, and the calling test
  // carries on.
  records::CachedMessage message;
  message.id = kMessageId;
  message.accountId = "acc";
  message.folder = "inbox";
  message.subject = "s";
  message.receivedAt = "2023-11-14T22:13:20+00:00";
  message.hasAttachments = !attachments.empty();
  ASSERT_TRUE(db::store_synced_messages(f.database(), {{message, attachments}}).ok());
  ASSERT_TRUE(db::store_message_attachments(f.database(), kMessageId, attachments).ok());
}

// Targets keep the order of arrival and include the query string, so one comparison covers which
// requests were sent, how often and in what order.
std::vector<std::string> request_targets(const GmailFixture& f) {
  std::vector<std::string> targets;
  for (const auto& request : f.google.requests())
    targets.push_back(request.target);
  return targets;
}

// The success cases decode by hand: "b2zDoQ" is the four bytes 6F 6C C3 A1, which is "olá" in
// UTF-8, and "-_8" is FB FF, using both letters that differ from ordinary Base64. The column
// numbers in the JSON errors count from 1, so the 5 in {"data":5} stands at column 9.
TEST(FetchGmailAttachment, DecodesTheDataOrSaysWhatWentWrong) {
  struct Case {
    const char* name;
    FakeHttpAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unpadded data", json_answer(200, R"({"data":"b2zDoQ","size":4})"), "olá"},
      {"padded data, read by the second decoder", json_answer(200, R"({"data":"b2zDoQ=="})"),
       "olá"},
      {"URL-safe letters", json_answer(200, R"({"data":"-_8"})"), "\xFB\xFF"},
      {"undecodable data", json_answer(200, R"({"data":"b2z*oQ"})"), "Anexo do Gmail inválido: "},
      {"no data", json_answer(200, R"({"size":3})"),
       "Resposta inválida da API do Gmail: missing field `data` at line 1 column 10"},
      {"data that is no string", json_answer(200, R"({"data":5})"),
       "Resposta inválida da API do Gmail: invalid type: integer `5`, expected a string at line "
       "1 column 9"},
      {"a 404", json_answer(404, R"({"error":{"message":"Not Found"}})"),
       "Gmail API retornou HTTP 404: Not Found"},
      {"a blank 500", FakeHttpAnswer{.status = 500, .body = " "}, "Gmail API retornou HTTP 500."},
      {"a body cut short", FakeHttpAnswer{.body = R"({"data":"b2zDoQ"})", .cut_after = 4},
       "Falha ao chamar Gmail API: "},
  };
  GmailFixture f;
  // Both ids must be percent-encoded: a raw "/" in "m/1" would split the path into another
  // segment, so it travels as %2F, and "+" travels as %2B.
  const std::string path = "/gmail/v1/users/me/messages/m%2F1/attachments/a%2Bb";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is the same in every turn, so each case queues its answer just before the call that
    // takes it.
    f.google.queue("GET", path, c.answer);
    auto bytes = fetch_gmail_attachment(f.context(), kAccessToken, "m/1", "a+b");
    // Value and error are folded into one text so that a case needs a single expected string.
    const std::string text = bytes ? *bytes : bytes.error();
    // An expectation ending in ": " is only a prefix, because the decoder or the transport
    // supplies the words after it.
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(text.starts_with(c.expected)) << text;
    else
      EXPECT_EQ(text, c.expected);
  }
  for (const auto& request : f.google.requests()) {
    EXPECT_EQ(request.target, path);
    EXPECT_EQ(request.header("Authorization"), "Bearer gmail-access-1");
  }
}

// Attachments have a limit of their own, apart from the one for other replies. The first call
// shows that it lets a larger reply through, the second that it is still enforced.
TEST(FetchGmailAttachment, TakesAttachmentsBeyondTheCapOfOtherRepliesUpToItsOwn) {
  GmailFixture f;
  // 12 MiB of bytes, 16 MiB as base64url: past the 10 MiB of every other reply.
  const std::string big(12 * 1024 * 1024, '\x5A');
  f.google.on("GET", attachment_path("big"), attachment_answer(big));
  auto bytes = fetch_gmail_attachment(f.context(), kAccessToken, "m1", "big");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes->size(), big.size());

  // The context is asked for again after this change so that the new limit applies. The same 16
  // MiB reply now exceeds 4 MiB, the 4194304 in the message, and the call fails outright instead
  // of returning a shortened attachment.
  f.gmail_attachment_limits.max_response_bytes = 4 * 1024 * 1024;
  auto capped = fetch_gmail_attachment(f.context(), kAccessToken, "m1", "big");
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(),
            "Falha ao chamar Gmail API: A resposta HTTP passou do limite de 4194304 bytes.");
}

TEST(SanitizeAttachmentFileName, KeepsSafeCharactersAndMakesOneFolderEntry) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Replacement works by character, not by byte: each of the two Chinese characters takes three
  // bytes in UTF-8 but yields one "_". With ".pdf" behind them the name survives, while alone it
  // is nothing but "_" and becomes "anexo". Slashes turn into "_", so a path collapses into one
  // entry. In the long case 251 letters plus the 4 bytes of ".pdf" make exactly 255.
  const std::vector<Case> cases = {
      {"relatório final.pdf", "relat_rio_final.pdf"},
      {"文件", "anexo"},
      {"文件.pdf", "__.pdf"},
      {"___", "anexo"},
      {"", "anexo"},
      {".", "anexo"},
      {"..", "anexo"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b:c*d", "a_b_c_d"},
      {"acc:inbox:gmail:m1", "acc_inbox_gmail_m1"},
      {std::string(300, 'x') + ".pdf", std::string(251, 'x') + ".pdf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_attachment_file_name(c.name), c.expected) << c.name;
}

// Single colons do not separate, so an id without "::" gives none. Blankness is tested without
// trimming the result: " a " keeps its spaces, while two spaces alone count as no id.
TEST(ParseGmailAttachmentId, TakesTheTextAfterTheLastSeparator) {
  EXPECT_EQ(parse_gmail_attachment_id("acc:inbox:gmail:m1::ANG::x1"), "x1");
  EXPECT_EQ(parse_gmail_attachment_id("acc:inbox:gmail:m1:: a "), " a ");
  EXPECT_EQ(parse_gmail_attachment_id("acc:inbox:gmail:m1::  "), std::nullopt);
  EXPECT_EQ(parse_gmail_attachment_id("acc:inbox:gmail:m1::"), std::nullopt);
  EXPECT_EQ(parse_gmail_attachment_id("acc:inbox:gmail:m1"), std::nullopt);
}

// --- download_gmail_attachments ---------------------------------------------------------------

records::DownloadAttachmentsRequest request_for(std::string message_id = kMessageId) {
  records::DownloadAttachmentsRequest request;
  request.accountId = "acc";
  request.messageId = std::move(message_id);
  return request;
}

// The folder is the sanitised message id below "attachments". This only computes the path, so a
// test that plants files there has to create the directory first.
struct DownloadFixture : GmailFixture {
  fs::path folder() const {
    return settings::resolve_app_data_dir(environment) / "attachments" / "acc_inbox_gmail_m1";
  }
};

// The number goes before the extension, as in dados-2.csv, or at the end when there is none, as in
// LEIAME-2. Names are compared after sanitising, which is why ".." and "文件" compete for "anexo"
// although the originals differ.
TEST(DownloadGmailAttachments, SavesEachUnderAFreeNameAndRecordsItsPath) {
  DownloadFixture f;
  cache_message(f, {row("a1", "relatório final.pdf"), row("a2", "文件"), row("a3", "dados.csv"),
                    row("a4", "dados.csv"), row("a5", "LEIAME"), row("a6", "LEIAME"),
                    row("a7", "..")});
  for (const char* id : {"a1", "a2", "a3", "a4", "a5", "a6", "a7"})
    f.google.on("GET", attachment_path(id), attachment_answer(std::string("bytes of ") + id));
  // A link planted under the first name is never followed nor replaced.
  fs::create_directories(f.folder());
  const fs::path outside = f.profile.path() / "outside.txt";
  // The link below carries the sanitised name of a1, so that name counts as taken and a1 moves on
  // to "-2". Writing through the link would change this text, which is read again at the end.
  test_support::write_file(outside, "keep");
  fs::create_symlink(outside, f.folder() / "relat_rio_final.pdf");

  auto result = download_gmail_attachments(f.context(), f.account, request_for());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->message, "Anexos baixados para a pasta local do Kalvo.");
  // Keyed by the attachment id after the last "::", so the comparison does not depend on the order
  // of the result.
  std::map<std::string, std::string> saved;
  for (const auto& a : result->attachments) {
    ASSERT_TRUE(a.cachedPath.has_value()) << a.id;
    EXPECT_EQ(fs::path(*a.cachedPath).parent_path(), f.folder());
    saved[a.id.substr(a.id.rfind("::") + 2)] = fs::path(*a.cachedPath).filename().string();
    // The cached size is kept: "bytes of a1" has 11 bytes, yet the row still says 7.
    EXPECT_EQ(a.sizeBytes, 7u);
  }
  const std::map<std::string, std::string> expected = {
      // Rows come ordered by file name: ".." before "文件".
      {"a1", "relat_rio_final-2.pdf"},
      {"a2", "anexo-2"},
      {"a3", "dados.csv"},
      {"a4", "dados-2.csv"},
      {"a5", "LEIAME"},
      {"a6", "LEIAME-2"},
      {"a7", "anexo"},
  };
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(test_support::read_file(f.folder() / "dados-2.csv"), "bytes of a4");
  EXPECT_EQ(test_support::read_file(outside), "keep");

  // Reading the rows back from the database shows that the paths were stored and not merely
  // returned.
  auto rows = db::list_attachment_rows(f.database(), kMessageId);
  ASSERT_TRUE(rows.ok());
  for (const auto& r : *rows)
    EXPECT_TRUE(r.cachedPath.has_value()) << r.id;

  // A second run sends nothing for files still there, and fetches a deleted one again.
  const std::size_t before = f.google.requests().size();
  // The row of a3 still records this path, so a recorded path alone is not enough to skip a fetch:
  // the file must exist too.
  fs::remove(f.folder() / "dados.csv");
  auto again = download_gmail_attachments(f.context(), f.account, request_for());
  ASSERT_TRUE(again.ok()) << again.error();
  const auto targets = request_targets(f);
  // One extra request for seven rows means the six files still present were not fetched again. The
  // freed name dados.csv is then used once more, without a number.
  ASSERT_EQ(targets.size(), before + 1);
  EXPECT_EQ(targets.back(), attachment_path("a3"));
  EXPECT_EQ(test_support::read_file(f.folder() / "dados.csv"), "bytes of a3");
}

// The plain name and the numbers 2 to 999 are all occupied, 999 files in total, so no numbered
// name is left to try.
TEST(DownloadGmailAttachments, FallsBackToAUuidNameOnceEveryNumberedNameIsTaken) {
  DownloadFixture f;
  cache_message(f, {row("a1", "x.txt")});
  f.google.on("GET", attachment_path("a1"), attachment_answer("novo"));
  fs::create_directories(f.folder());
  test_support::write_file(f.folder() / "x.txt", "0");
  // Numbering starts at 2 because the name without a number counts as the first.
  for (int n = 2; n <= 999; ++n)
    test_support::write_file(f.folder() / fmt::format("x-{}.txt", n), "0");
  auto result = download_gmail_attachments(f.context(), f.account, request_for());
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->attachments.size(), 1u);
  const std::string name = fs::path(*result->attachments[0].cachedPath).filename().string();
  // The pattern is a version 4 UUID, whose third group starts with 4 and whose fourth starts with
  // 8, 9, a or b. A hyphen and the sanitised name follow it, so the extension is kept.
  EXPECT_TRUE(
      std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}"
                                        "-[0-9a-f]{12}-x\\.txt")))
      << name;
  EXPECT_EQ(test_support::read_file(f.folder() / name), "novo");
  // The last numbered file keeps its content, so running out of numbers does not overwrite it.
  EXPECT_EQ(test_support::read_file(f.folder() / "x-999.txt"), "0");
}

// Files saved before the failure stay on disk, and the call still reports the error. Rows are
// handled in file name order, so a.pdf is saved before b.pdf or c.pdf fails, which leaves one
// file.
TEST(DownloadGmailAttachments, StopsAtTheFirstFailureKeepingWhatIsDone) {
  struct Case {
    const char* name;
    std::string message_id;
    std::vector<records::CachedAttachment> rows;
    std::string expected;
    std::size_t files_left;
  };
  // The id is replaced after the row is built so that only two spaces follow "::", which parses to
  // no attachment id.
  records::CachedAttachment bad_id = row("x", "b.pdf");
  bad_id.id = std::string(kMessageId) + "::  ";
  const std::vector<Case> cases = {
      {"no Gmail id", "acc:inbox:m1", {}, "Mensagem do Gmail inválida para baixar os anexos.", 0},
      {"no rows", kMessageId, {}, "Esta mensagem não tem anexos salvos no cache.", 0},
      {"a row without an attachment id",
       kMessageId,
       {row("a1", "a.pdf"), bad_id},
       "ID de anexo do Gmail inválido.",
       1},
      {"a failed fetch",
       kMessageId,
       {row("a1", "a.pdf"), row("gone", "c.pdf")},
       "Gmail API retornou HTTP 404: Not Found",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    // The rows are cached under kMessageId even when the case asks for another id.
    cache_message(f, c.rows);
    f.google.on("GET", attachment_path("a1"), attachment_answer("um"));
    f.google.on("GET", attachment_path("gone"),
                json_answer(404, R"({"error":{"message":"Not Found"}})"));
    auto result = download_gmail_attachments(f.context(), f.account, request_for(c.message_id));
    EXPECT_EQ(result ? result->message : result.error(), c.expected);
    std::size_t files = 0;
    // A failure before the first save may leave no folder, and a directory_iterator on a missing
    // path throws, so absence counts as zero files.
    if (fs::exists(f.folder()))
      files = static_cast<std::size_t>(
          std::distance(fs::directory_iterator(f.folder()), fs::directory_iterator()));
    EXPECT_EQ(files, c.files_left);
  }
}

// The secret reference points at nothing and no message is cached, so both steps would fail.
// Getting an error other than the empty cache text shows that the token is obtained before the
// cache is judged.
TEST(DownloadGmailAttachments, GetsTheTokenEvenWhenNothingIsCached) {
  DownloadFixture f;
  auto account = f.account;
  account.auth.secretRef = "account:acc:missing";
  auto result = download_gmail_attachments(f.context(), account, request_for());
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error(), "Esta mensagem não tem anexos salvos no cache.");
}

// --- prepare_gmail_compose_attachments --------------------------------------------------------

TEST(PrepareGmailComposeAttachments, FetchesEachButPastedPicturesIntoBase64Records) {
  GmailFixture f;
  records::CachedAttachment blank_type = row("t", "notas.txt", "  ");
  // The p rows are pasted pictures, matched regardless of letter case and of spaces around the
  // type. Each k row misses one trait: k1 has no number, k2 no extension, k3 no image type and k4
  // another base name. The row with a blank file name is left out as well.
  cache_message(f, {row("p1", "image001.png", "image/png"), row("p2", "Image7.JPG", " IMAGE/jpeg "),
                    row("k1", "image.png", "image/png"), row("k2", "image12", "image/png"),
                    row("k3", "image5.png", "application/pdf"), row("k4", "foto.png", "image/png"),
                    row("b", "  ", "text/plain"), blank_type});
  // The rows p1, p2 and b get no answer here, since they must not be requested at all. The request
  // count below confirms it.
  for (const char* id : {"k1", "k2", "k3", "k4", "t"})
    f.google.on("GET", attachment_path(id), attachment_answer(std::string("dado ") + id));

  // Sizes come from the fetched bytes and not from the cache: "dado t" has 6 bytes although its
  // row says 7. The blank type of that row becomes application/octet-stream.
  auto prepared = prepare_gmail_compose_attachments(f.context(), f.account, request_for());
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  std::vector<std::string> described;
  for (const auto& a : *prepared)
    described.push_back(fmt::format("{}|{}|{}|{}", a.name, a.mimeType, a.sizeBytes, a.dataBase64));
  // The order is that of the file names compared as text, so "image12" precedes "image5.png"
  // because "1" sorts before "5". The data uses padded Base64: 7 bytes give 12 characters ending
  // in "==", and 6 bytes give 8 without padding.
  const std::vector<std::string> expected = {
      "foto.png|image/png|7|ZGFkbyBrNA==",
      "image.png|image/png|7|ZGFkbyBrMQ==",
      "image12|image/png|7|ZGFkbyBrMg==",
      "image5.png|application/pdf|7|ZGFkbyBrMw==",
      "notas.txt|application/octet-stream|6|ZGFkbyB0",
  };
  EXPECT_EQ(described, expected);
  EXPECT_EQ(f.google.requests().size(), expected.size());
  // Forwarding keeps the bytes in memory and creates no attachments folder.
  EXPECT_FALSE(fs::exists(settings::resolve_app_data_dir(f.environment) / "attachments"));

  auto invalid = prepare_gmail_compose_attachments(f.context(), f.account, request_for("x:y"));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "Mensagem do Gmail inválida para preparar os anexos.");
}

// --- refresh_gmail_message_content ------------------------------------------------------------

std::string b64u(std::string_view text) {
  return net::base64url_encode(text);
}

// An HTML body kept apart from the message, with pictures named in all four forms of a content
// id: inline data, a part fetched by its id, a type that is not a plain type/subtype, and a
// content id given twice.
std::string full_message_json(bool with_attachment) {
  // Only the length of this text enters the JSON. The body itself is served by RefreshFixture
  // under html-1, so the two copies must stay equal for the size to be true.
  const std::string html = "<div><img src=\"cid:logo\"><img src=\"cid:<pic2>\">"
                           "<img src=\"CID:x3\"><img src=\"CID:<x4>\"></div>";
  // The html and gif parts carry an attachment id and no data, which forces a fetch, while the
  // others hold their data inline. Braces are doubled because this string is a format string.
  std::string parts = fmt::format(
      R"({{"mimeType":"text/html","headers":[{{"name":"Content-Type","value":"text/html; charset=utf-8"}}],"body":{{"attachmentId":"html-1","size":{}}}}},)"
      R"({{"mimeType":"image/png","headers":[{{"name":"Content-ID","value":" <logo> "}}],"body":{{"data":"{}"}}}},)"
      R"({{"mimeType":"image/gif","headers":[{{"name":"content-id","value":"cid:pic2"}}],"body":{{"attachmentId":"pic-2"}}}},)"
      R"({{"mimeType":"image/png\" onerror=\"x","headers":[{{"name":"Content-Id","value":"<x3>"}}],"body":{{"data":"{}"}}}},)"
      R"({{"mimeType":"image/jpeg","headers":[{{"name":"Content-ID","value":"<x4>"}}],"body":{{"data":"{}"}}}},)"
      R"({{"mimeType":"image/webp","headers":[{{"name":"Content-ID","value":"<x4>"}}],"body":{{"data":"{}"}}}})",
      html.size(), b64u("LOGO"), b64u("X3"), b64u("first"), b64u("second"));
  // The leading comma continues the array. This piece is appended after formatting and later
  // passed as an argument, so its braces stay single.
  if (with_attachment)
    parts +=
        R"(,{"mimeType":"application/pdf","filename":"novo.pdf","body":{"attachmentId":"pdf-1","size":9}})";
  return fmt::format(
      R"({{"id":"m1","labelIds":["INBOX"],"snippet":"trecho","internalDate":"1700000000000",)"
      R"("payload":{{"mimeType":"multipart/related","headers":[{{"name":"Subject","value":"Oi"}}],"parts":[{}]}}}})",
      parts);
}

// Answers for the two parts fetched by id are the same in every test and are registered here. The
// message reply varies, so each test registers its own.
struct RefreshFixture : GmailFixture {
  RefreshFixture() {
    google.on("GET", attachment_path("html-1"),
              attachment_answer("<div><img src=\"cid:logo\"><img src=\"cid:<pic2>\">"
                                "<img src=\"CID:x3\"><img src=\"CID:<x4>\"></div>"));
    google.on("GET", attachment_path("pic-2"), attachment_answer("PIC2"));
  }
};

// The old row is cached first to show that a message with attachments replaces its rows: only
// pdf-1 remains, and the inline pictures get no rows.
TEST(RefreshGmailMessageContent, InlinesEveryFormOfAContentIdAndStoresTheMessage) {
  RefreshFixture f;
  cache_message(f, {row("old", "antigo.pdf")});
  f.google.on("GET", kMessagePath, json_answer(200, full_message_json(true)));

  auto refreshed = refresh_gmail_message_content(f.context(), f.account, kMessageId, "archive");
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  // The payloads are LOGO, PIC2, X3 and "second" in Base64, so each picture can be traced to its
  // part. The x4 picture shows the later duplicate, both type and data. The type of x3 contains a
  // quote that would end the src attribute early, so application/octet-stream takes its place.
  const std::string expected_body = "<div><img src=\"data:image/png;base64,TE9HTw==\"><img "
                                    "src=\"data:image/gif;base64,UElDMg==\">"
                                    "<img src=\"data:application/octet-stream;base64,WDM=\">"
                                    "<img src=\"data:image/webp;base64,c2Vjb25k\"></div>";
  EXPECT_EQ(refreshed->body, expected_body);
  // The preview is empty although the reply carries the snippet "trecho".
  EXPECT_EQ(refreshed->bodyPreview, "");
  // The folder comes from the argument, not from the INBOX label in the reply.
  EXPECT_EQ(refreshed->folder, "archive");
  EXPECT_EQ(refreshed->subject, "Oi");
  EXPECT_TRUE(refreshed->hasAttachments);

  // Only the parts Gmail keeps apart are fetched, each once.
  EXPECT_EQ(request_targets(f),
            (std::vector<std::string>{kMessagePath + "?format=full", attachment_path("html-1"),
                                      attachment_path("pic-2")}));

  auto stored = db::get_cached_message_by_id(f.database(), kMessageId);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->body, expected_body);
  auto rows = db::list_attachment_rows(f.database(), kMessageId);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, std::string(kMessageId) + "::pdf-1");
}

// Without the PDF the message still has pictures, but these do not count as attachments: the flag
// is false and the earlier row stays.
TEST(RefreshGmailMessageContent, KeepsTheAttachmentRowsWhenTheMessageHasNone) {
  RefreshFixture f;
  cache_message(f, {row("old", "antigo.pdf")});
  f.google.on("GET", kMessagePath, json_answer(200, full_message_json(false)));
  auto refreshed = refresh_gmail_message_content(f.context(), f.account, kMessageId, "inbox");
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_FALSE(refreshed->hasAttachments);
  auto rows = db::list_attachment_rows(f.database(), kMessageId);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].fileName, "antigo.pdf");
}

TEST(RefreshGmailMessageContent, StoresNothingWhenAStepFails) {
  // Each of the 70 turns wraps the payload in one object and one array, adding two levels of JSON
  // nesting, so the text is well formed but too deep for the reader.
  const std::string nested = [] {
    std::string payload = R"({"mimeType":"text/plain"})";
    for (int i = 0; i < 70; ++i)
      payload = R"({"mimeType":"multipart/mixed","parts":[)" + payload + "]}";
    return R"({"id":"m1","payload":)" + payload + "}";
  }();
  struct Case {
    const char* name;
    std::string message_id;
    FakeHttpAnswer message;
    std::optional<FakeHttpAnswer> picture;
    std::string expected_prefix;
  };
  // The oversized body is 1 MiB of spaces repeated 11 times, against a limit of 10485760 bytes,
  // which is 10 MiB. It fails with the size message and not with a JSON error, so the limit takes
  // effect before parsing.
  const std::vector<Case> cases = {
      {"no Gmail id", "acc:inbox:m1", json_answer(200, "{}"), std::nullopt,
       "Mensagem do Gmail inválida para atualização."},
      {"a 404", kMessageId, json_answer(404, R"({"error":{"message":"Not Found"}})"), std::nullopt,
       "Gmail API retornou HTTP 404: Not Found"},
      {"a picture that cannot be fetched", kMessageId, json_answer(200, full_message_json(true)),
       json_answer(500, "{}"), "Gmail API retornou HTTP 500: {}"},
      {"a header value that is no string", kMessageId,
       json_answer(200, R"({"id":"m1","payload":{"headers":[{"name":"Subject","value":7}]}})"),
       std::nullopt, "Resposta inválida da API do Gmail: invalid type: integer `7`"},
      {"nesting past the reader's limit", kMessageId, json_answer(200, nested), std::nullopt,
       "Resposta inválida da API do Gmail: "},
      {"11 MiB of message", kMessageId,
       FakeHttpAnswer{.body = std::string(1024 * 1024, ' '), .body_repeat = 11}, std::nullopt,
       "Falha ao chamar Gmail API: A resposta HTTP passou do limite de 10485760 bytes."},
      {"a truncated body", kMessageId,
       FakeHttpAnswer{.body = full_message_json(true), .cut_after = 100}, std::nullopt,
       "Falha ao chamar Gmail API: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshFixture f;
    f.google.on("GET", kMessagePath, c.message);
    // Registered after the fixture's answer for the same path, this one takes its place and makes
    // the picture fail once the message itself has been read.
    if (c.picture)
      f.google.on("GET", attachment_path("pic-2"), *c.picture);
    auto refreshed = refresh_gmail_message_content(f.context(), f.account, c.message_id, "inbox");
    ASSERT_FALSE(refreshed.ok());
    EXPECT_TRUE(refreshed.error().starts_with(c.expected_prefix)) << refreshed.error();
    // Nothing was cached beforehand, so a row found here could only come from the failed refresh.
    auto stored = db::get_cached_message_by_id(f.database(), kMessageId);
    ASSERT_TRUE(stored.ok());
    EXPECT_FALSE(stored->has_value());
  }
}

} // namespace
} // namespace kalvo::gmail_api
