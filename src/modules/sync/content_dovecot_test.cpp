// The content refresh and the attachment commands against a real Dovecot, over a temporary data
// folder with the real cache database; each test takes a fresh user, so its first message has
// the UID 1.

#include "modules/sync/attachments.h"
#include "modules/sync/content_refresh.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/net/base64.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/files.h"

namespace kalvo::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::read_file;
using test_support::shared_dovecot;
using test_support::write_file;

constexpr const char* kPassword = "s3cret";
// The rows, the folder and the request of the fixture are built around this id, so a test that
// delivered a second message would still address the first.
const std::string kId = "acc:inbox:1";

// An HTML body whose images name one inline part in three spellings, and one attachment.
const std::string kInlineImages = "From: Bia <bia@example.com>\r\n"
                                  "To: Ana <ana@example.com>\r\n"
                                  "Subject: Logo\r\n"
                                  "Date: Tue, 10 Mar 2026 10:00:00 +0000\r\n"
                                  "MIME-Version: 1.0\r\n"
                                  "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
                                  "\r\n"
                                  "--outer\r\n"
                                  "Content-Type: multipart/related; boundary=\"rel\"\r\n"
                                  "\r\n"
                                  "--rel\r\n"
                                  "Content-Type: text/html; charset=utf-8\r\n"
                                  "\r\n"
                                  "<p>Oi <img src=\"cid:logo\"><img src=\"cid:<logo>\">"
                                  "<img src=\"CID:logo\"></p>\r\n"
                                  "--rel\r\n"
                                  "Content-Type: image/png\r\n"
                                  "Content-ID: <logo>\r\n"
                                  "Content-Transfer-Encoding: base64\r\n"
                                  "\r\n"
                                  "iVBORw0K\r\n"
                                  "--rel--\r\n"
                                  "--outer\r\n"
                                  "Content-Type: application/pdf; name=\"nota.pdf\"\r\n"
                                  "Content-Disposition: attachment; filename=\"nota.pdf\"\r\n"
                                  "Content-Transfer-Encoding: base64\r\n"
                                  "\r\n"
                                  "JVBERi0=\r\n"
                                  "--outer--\r\n";

// Builds one part of a multipart whose boundary is b, with its opening delimiter, so that calls
// can be chained; the text around them supplies the closing delimiter. The name goes in unescaped,
// so a quote in it would end the parameter early.
std::string attachment(const std::string& name, const std::string& body,
                       const std::string& encoding = "7bit") {
  return "--b\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"" +
         name +
         "\"\r\n"
         "Content-Transfer-Encoding: " +
         encoding + "\r\n\r\n" + body + "\r\n";
}

// Parts 2 to 8 are attachments whose names a file system must not take as they are; part 9 is
// an attached message with an attachment of its own (9.2 in a BODYSTRUCTURE, not a part of the
// outer message).
const std::string kHostileNames =
    "From: Bia <bia@example.com>\r\n"
    "To: Ana <ana@example.com>\r\n"
    "Subject: Anexos\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Segue.\r\n" +
    attachment("../x", "escapou") + attachment(".", "ponto") + attachment("..", "pontos") +
    attachment("=?utf-8?q?a=01b.txt?=", "controle") +
    attachment(std::string(300, 'x') + ".pdf", "JVBERi0=", "base64") +
    attachment("nota.pdf", "um") + attachment("nota.pdf", "dois") +
    "--b\r\n"
    "Content-Type: message/rfc822\r\n"
    "Content-Disposition: attachment; filename=\"encaminhada.eml\"\r\n"
    "\r\n"
    "From: Caio <caio@example.com>\r\n"
    "Subject: dentro\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"in\"\r\n"
    "\r\n"
    "--in\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "texto\r\n"
    "--in\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"dentro.pdf\"\r\n"
    "\r\n"
    "interno\r\n"
    "--in--\r\n"
    "\r\n"
    "--b--\r\n";

// A row as the cache holds it before any download, with no saved path. The default size of 999
// matches none of the parts used here, so a size copied from the row instead of counted from the
// decoded bytes shows up.
records::CachedAttachment row(const std::string& section, const std::string& name,
                              const std::string& type = "application/octet-stream",
                              std::uint64_t size = 999) {
  return records::CachedAttachment{
      .id = kId + "::imap-part:" + section,
      .messageId = kId,
      .fileName = name,
      .mimeType = type,
      .sizeBytes = size,
      .cachedPath = std::nullopt,
  };
}

// Joins the shared server to a user and an account made for one test. Members are initialised in
// the order declared, and account needs the port and the user name, so server and user must stay
// above it.
struct ContentFixture : sync::testing::WorkerFixture {
  test_support::Dovecot& server = shared_dovecot();
  test_support::DovecotUser user = server.add_user(kPassword);
  records::MailAccount account = save_account(server.port(), user.name, kPassword);

  Context session() { return context().session; }

  MessageLocks locks;

  // The last component is the message id with its colons turned into underscores, acc:inbox:1
  // giving acc_inbox_1. It is written out by hand, so a change of kId has to be repeated here.
  fs::path folder() const {
    return settings::resolve_app_data_dir(environment) / "attachments" / "acc_inbox_1";
  }

  // Stores the message first and then the attachment rows that name it. An ASSERT in a helper
  // leaves only the helper, so after a failed seed the calling test still runs on, already marked
  // as failed.
  void seed_rows(const std::vector<records::CachedAttachment>& rows) {
    records::CachedMessage message;
    message.id = kId;
    message.accountId = "acc";
    message.folder = "inbox";
    message.subject = "Anexos";
    message.receivedAt = "2026-01-10T08:00:00+00:00";
    message.hasAttachments = true;
    ASSERT_TRUE(db::upsert_cached_message(db(), message));
    ASSERT_TRUE(db::store_message_attachments(db(), kId, rows));
  }

  // Returns a value, which rules out ASSERT; a failed listing is recorded as a test failure and
  // answered with an empty list.
  std::vector<records::CachedAttachment> rows() {
    auto listed = list_message_attachments(session(), kId);
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : std::vector<records::CachedAttachment>{};
  }

  // Sets the flag through a session of its own and logs out before returning. It addresses UID 1,
  // so the message must have been delivered first.
  void flag_on_server(const std::string& flag) {
    auto client = open_imap_session(session(), account);
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(client->select("INBOX"));
    const std::uint32_t uids[] = {1};
    const std::string flags[] = {flag};
    ASSERT_TRUE(client->uid_store(uids, imap::FlagChange::add, flags));
    ASSERT_TRUE(client->logout());
  }

  records::DownloadAttachmentsRequest request() const { return {"acc", kId}; }
};

// The cache says read and categorised while the server says unread and flagged, so the
// expectations show which side wins: the server for the body and the flags, the cache for the
// folder. The category is expected to be cleared.
TEST(ContentRefreshWithDovecot, ReplacesTheCachedCopyWithTheServersWholeMessage) {
  ContentFixture f;
  f.server.deliver(f.user, kInlineImages);
  f.flag_on_server("\\Flagged");

  // What the cache held: the header only, read and filed in "archive" with a category, and an
  // attachment row with a saved file.
  records::CachedMessage stale;
  stale.id = kId;
  stale.accountId = "acc";
  stale.folder = "archive";
  stale.subject = "Logo";
  stale.receivedAt = "2026-01-10T08:00:00+00:00";
  stale.isRead = true;
  stale.category = "trabalho";
  stale.hasAttachments = true;
  ASSERT_TRUE(db::upsert_cached_message(f.db(), stale));
  auto saved = row("2", "nota.pdf", "application/pdf", 5);
  // The file need not exist: the test only looks at whether the path survives the refresh.
  saved.cachedPath = "/tmp/nota.pdf";
  ASSERT_TRUE(db::store_message_attachments(f.db(), kId, {saved}));

  auto refreshed = refresh_message_content(f.session(), f.locks, "acc", kId);
  ASSERT_TRUE(refreshed) << refreshed.error();
  // The image part's base64 text goes into the data URI as it stands, and all three spellings,
  // cid:logo, cid:<logo> and CID:logo, are expected to become that same URI.
  const std::string uri = "data:image/png;base64,iVBORw0K";
  const std::string expected_html =
      "<p>Oi <img src=\"" + uri + "\"><img src=\"" + uri + "\"><img src=\"" + uri + "\"></p>";
  ASSERT_TRUE(refreshed->body);
  EXPECT_EQ(common::trimmed(*refreshed->body), expected_html);
  EXPECT_EQ(refreshed->folder, "archive");
  EXPECT_FALSE(refreshed->isRead);
  EXPECT_TRUE(refreshed->isImportant);
  EXPECT_EQ(refreshed->category, std::nullopt);
  EXPECT_EQ(refreshed->bodyPreview.find("cid:"), std::string::npos);

  // Read back from the database as well, since the returned record could be right while the stored
  // one is not.
  auto stored = db::get_cached_message(f.db(), "acc", kId);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->body, refreshed->body);
  EXPECT_EQ((*stored)->bodyPreview, refreshed->bodyPreview);
  EXPECT_EQ((*stored)->folder, "archive");
  EXPECT_FALSE((*stored)->isRead);
  EXPECT_TRUE((*stored)->isImportant);
  EXPECT_EQ((*stored)->category, std::nullopt);

  // The rows are those of the server's BODYSTRUCTURE, and none keeps a saved path.
  const auto attachments = f.rows();
  // Counts nota.pdf alone, which leaves open whether the inline image gets a row too. One match
  // shows that the stale row was replaced and not joined by a second.
  EXPECT_EQ(std::count_if(attachments.begin(), attachments.end(),
                          [](const auto& a) { return a.fileName == "nota.pdf"; }),
            1);
  for (const auto& attachment : attachments) {
    EXPECT_EQ(attachment.cachedPath, std::nullopt) << attachment.id;
    EXPECT_TRUE(attachment.id.starts_with(kId + "::imap-part:")) << attachment.id;
  }

  // The server's \Seen stays as it was: the fetch peeks.
  auto again = refetch_imap_message(f.session(), f.account, kId, "inbox");
  ASSERT_TRUE(again) << again.error();
  // Had the refresh marked the message as seen, this second fetch would report it as read.
  EXPECT_FALSE(again->isRead);
  // This call is given its folder, so it answers inbox although the cached copy is filed in
  // archive.
  EXPECT_EQ(again->folder, "inbox");
}

TEST(ContentRefreshWithDovecot, EnsuresABodyOnlyWhereTheMessageHasNone) {
  ContentFixture f;
  f.server.deliver(f.user,
                   "From: bia@example.com\r\nSubject: Texto\r\n\r\nUm cid:logo sem HTML.\r\n");

  records::CachedMessage message;
  message.id = kId;
  message.accountId = "acc";
  message.folder = "inbox";
  // Blanks alone count as no body, so this message must still be fetched.
  message.body = "   ";
  // Rows stored before: a copy without attachments leaves them.
  f.seed_rows({row("2", "antigo.pdf")});
  auto fetched = ensure_full_message_content(f.session(), f.account, message);
  ASSERT_TRUE(fetched) << fetched.error();
  // The cid:logo in plain text stays as typed; only references in an HTML body are expected to be
  // replaced.
  EXPECT_EQ(common::trimmed(fetched->body.value_or("")), "Um cid:logo sem HTML.");
  ASSERT_EQ(f.rows().size(), 1u);
  EXPECT_EQ(f.rows()[0].fileName, "antigo.pdf");

  // A body that is there is handed back as it is, without a connection: the account points at
  // a port nobody listens on.
  records::MailAccount unreachable = f.account;
  unreachable.imap.port = 1;
  message.body = "já tenho corpo";
  auto kept = ensure_full_message_content(f.session(), unreachable, message);
  ASSERT_TRUE(kept) << kept.error();
  // Compares the records and not just their bodies, so the message has to come back as it was
  // given.
  EXPECT_EQ(*kept, message);
}

TEST(ContentRefreshWithDovecot, FailsWithoutTouchingTheCache) {
  ContentFixture f;
  f.server.deliver(f.user, "Subject: Um\r\n\r\ncorpo\r\n");
  struct Case {
    std::string name;
    std::string account_id;
    std::string message_id;
    std::string error;
  };
  // Each case is refused for a different reason: the server answers without the message, the id
  // carries no inbox UID, or the account id stands for local mail.
  const std::vector<Case> cases = {
      {"a message the server no longer has", "acc", "acc:inbox:7",
       "O servidor IMAP não retornou a mensagem solicitada."},
      {"a local sent copy", "acc", "acc:sent:local-1", "Mensagem IMAP inválida para atualização."},
      {"the account local", "local", "local:inbox:1",
       "Uma mensagem local não pode executar operações remotas."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::CachedMessage cached;
    cached.id = c.message_id;
    // Stored under acc even where the command names local, so one lookup after the failure serves
    // all cases.
    cached.accountId = "acc";
    cached.folder = "inbox";
    cached.subject = "antes";
    ASSERT_TRUE(db::upsert_cached_message(f.db(), cached));
    auto refreshed = refresh_message_content(f.session(), f.locks, c.account_id, c.message_id);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), c.error);
    auto stored = db::get_cached_message(f.db(), "acc", c.message_id);
    ASSERT_TRUE(stored && *stored);
    // The delivered message has the subject Um, so finding antes shows that the row was not
    // overwritten.
    EXPECT_EQ((*stored)->subject, "antes");
  }
  // A message the cache does not hold has no account to be refreshed under.
  auto unknown = refresh_message_content(f.session(), f.locks, "acc", "acc:inbox:99");
  EXPECT_EQ(unknown.error(), "A conta não foi encontrada para o e-mail armazenado.");
}

// One download over eight rows that between them bring names to be cleaned, dot names, an overlong
// name, a repeated name, names already taken on disk and a row saved earlier. Contents are
// compared by section, so bytes saved under another row's path are caught.
TEST(AttachmentsWithDovecot, SavesEveryRowInsideTheMessageFolderWithoutReplacingAnything) {
  ContentFixture f;
  f.server.deliver(f.user, kHostileNames);
  // 304 characters, more than the 255 bytes that common file systems allow for one name.
  const std::string long_name = std::string(300, 'x') + ".pdf";
  auto kept = row("9", "encaminhada.eml");
  // The name in row 5 is written as two literals because a hex escape takes every hex digit after
  // it: joined, \x01b would be read as one character.
  f.seed_rows({row("2", "../x"), row("3", "."), row("4", ".."),
               row("5", "a\x01"
                        "b.txt"),
               row("6", long_name), row("7", "nota.pdf"), row("8", "nota.pdf"), kept});

  // Planted beforehand: a file at the plain name, a link to a file outside at the next one, and
  // a saved copy that a row still points at.
  fs::create_directories(f.folder());
  const fs::path outside = f.profile.path() / "fora.txt";
  write_file(outside.string(), "fora");
  write_file((f.folder() / "nota.pdf").string(), "antigo");
  // A download that opened nota-2.pdf for writing through this link would overwrite fora.txt,
  // whose content is checked further down.
  fs::create_symlink(outside, f.folder() / "nota-2.pdf");
  const fs::path kept_file = f.folder() / "guardada.eml";
  write_file(kept_file.string(), "guardada");
  // Section 9 now has both a path and a file, so it is expected to be kept as it is; that is why
  // bytes_of_section has no entry for it.
  ASSERT_TRUE(db::set_attachment_cached_path(f.db(), kept.id, kept_file.string()));

  auto downloaded = download_message_attachments(f.session(), f.request());
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(downloaded->message, "Anexos baixados para a pasta local do Kalvo.");
  EXPECT_EQ(downloaded->attachments, f.rows());

  // Section 6 travels as the base64 text JVBERi0=, so its file must hold the decoded %PDF-; the
  // other parts are 7bit and arrive as written.
  const std::map<std::string, std::string> bytes_of_section = {
      {"2", "escapou"}, {"3", "ponto"}, {"4", "pontos"}, {"5", "controle"},
      {"6", "%PDF-"},   {"7", "um"},    {"8", "dois"},
  };
  std::vector<std::string> names;
  for (const records::CachedAttachment& saved : downloaded->attachments) {
    SCOPED_TRACE(saved.id);
    ASSERT_TRUE(saved.cachedPath);
    const fs::path path(*saved.cachedPath);
    EXPECT_EQ(path.parent_path(), f.folder());
    // symlink_status does not follow links, so a saved path that is itself a link fails here even
    // when its target is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    const std::string section = *parse_attachment_section(saved.id);
    if (section == "9") {
      EXPECT_EQ(path, kept_file);
      EXPECT_EQ(read_file(path.string()), "guardada");
      continue;
    }
    names.push_back(path.filename().string());
    // Trimmed, so that a line break left at the end of a part does not matter.
    EXPECT_EQ(common::trimmed(read_file(path.string())), bytes_of_section.at(section));
  }
  // Sorted by byte value to match the list below, where '-' comes before '.' and so anexo-2.bin
  // stands ahead of anexo.bin.
  std::sort(names.begin(), names.end());
  // The slash in ../x and the control character each become an underscore. The names . and ..
  // leave nothing usable and become anexo.bin and anexo-2.bin. Both nota.pdf rows pass over the
  // planted file and link and take -3 and -4. The long name is cut to 251 characters plus .pdf,
  // 255 in all.
  const std::vector<std::string> expected = {".._x",
                                             "a_b.txt",
                                             "anexo-2.bin",
                                             "anexo.bin",
                                             "nota-3.pdf",
                                             "nota-4.pdf",
                                             std::string(251, 'x') + ".pdf"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read_file(outside.string()), "fora");
  EXPECT_EQ(read_file((f.folder() / "nota.pdf").string()), "antigo");
  EXPECT_TRUE(fs::is_symlink(f.folder() / "nota-2.pdf"));
  // Where ../x would have landed had it been joined to the message folder as it is.
  EXPECT_FALSE(fs::exists(f.folder().parent_path() / "x"));

  // A second run finds every file and writes nothing new.
  auto again = download_message_attachments(f.session(), f.request());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->attachments, downloaded->attachments);
  // Seven files from the first run and three planted entries (nota.pdf, the link nota-2.pdf and
  // guardada.eml) make 10; a second run that saved new copies would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.folder()), fs::directory_iterator()), 10);
}

TEST(AttachmentsWithDovecot, AFailingRowEndsTheCommandAndKeepsWhatWasSaved) {
  struct Case {
    std::string name;
    records::CachedAttachment failing;
    std::string error;
  };
  // The first two ids are refused for their own form; the third is well formed and fails only when
  // its section is looked for in the message.
  const std::vector<Case> cases = {
      {"a blank section", row("   ", "z.bin"), "ID de anexo IMAP inválido."},
      {"no section marker", records::CachedAttachment{kId + "::x", kId, "z.bin", "", 1, {}},
       "ID de anexo IMAP inválido."},
      {"a part inside the attached message", row("9.2", "z.pdf"),
       "Não foi possível localizar o anexo no corpo IMAP."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that every case starts with its own user and a message with UID
    // 1.
    ContentFixture f;
    f.server.deliver(f.user, kHostileNames);
    // The good row stands first, so it is already saved when the failing one is reached.
    f.seed_rows({row("7", "a.pdf"), c.failing});

    auto downloaded = download_message_attachments(f.session(), f.request());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), c.error);
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 2u);
    // The file is named after the row: the message itself calls part 7 nota.pdf, and the content
    // um shows that it is that part.
    EXPECT_EQ(rows[0].cachedPath, (f.folder() / "a.pdf").string());
    EXPECT_EQ(common::trimmed(read_file((f.folder() / "a.pdf").string())), "um");

    // The same row ends a preparation with the same text, and here no partial list is returned for
    // the row that worked.
    auto prepared = prepare_compose_attachments(f.session(), f.request());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.error);
  }
}

TEST(AttachmentsWithDovecot, PreparesTheKeptRowsFromTheDecodedParts) {
  ContentFixture f;
  f.server.deliver(f.user, kHostileNames);
  // The rows give names and types of their own to parts 2 to 8. A pasted picture is recognised by
  // an image type together with a name made of image, digits and an extension, whatever the case
  // and the blanks around it. Each near miss stays: row 4 has another type, row 5 has no digits
  // and row 7 has no extension.
  f.seed_rows({
      row("2", "image001.png", "image/png"),     // a pasted picture: dropped
      row("3", " IMAGE12.JPG ", " Image/JPEG "), // dropped as well
      row("4", "image001.png", "application/octet-stream"), row("5", "image.png", "image/png"),
      row("6", "relatorio.pdf", " ", 999), row("7", "image12", "image/png"),
      row("8", "  ", "application/pdf"), // no name: dropped
  });
  auto prepared = prepare_compose_attachments(f.session(), f.request());
  ASSERT_TRUE(prepared) << prepared.error();
  std::vector<std::string> names;
  for (const auto& attachment : *prepared) {
    names.push_back(attachment.name);
    auto decoded = net::base64_decode(attachment.dataBase64);
    ASSERT_TRUE(decoded) << attachment.name;
    // The rows claim 999 bytes, so only a size counted from the decoded data passes.
    EXPECT_EQ(attachment.sizeBytes, decoded->size()) << attachment.name;
    // Padded base64 has a length divisible by four, so this fails if the padding is left off.
    EXPECT_EQ(attachment.dataBase64.size() % 4, 0u) << attachment.name;
  }
  // Not sorted by the test: the command itself must answer by name, with image.png from part 5
  // ahead of image001.png from part 4.
  const std::vector<std::string> expected = {"image.png", "image001.png", "image12",
                                             "relatorio.pdf"};
  EXPECT_EQ(names, expected);
  const auto pdf = std::find_if(prepared->begin(), prepared->end(),
                                [](const auto& a) { return a.name == "relatorio.pdf"; });
  ASSERT_NE(pdf, prepared->end());
  // The row's type is blank and must come out as the general binary type, which is also what the
  // part declares.
  EXPECT_EQ(pdf->mimeType, "application/octet-stream");
  // The eight base64 characters decode to the five bytes %PDF-.
  EXPECT_EQ(pdf->sizeBytes, 5u);
  EXPECT_EQ(pdf->dataBase64, "JVBERi0=");
  // Nothing is saved by a preparation.
  EXPECT_FALSE(fs::exists(f.folder()));
}

TEST(AttachmentsWithDovecot, AMessageWithoutRowsNeedsNoServer) {
  ContentFixture f;
  // The message is still stored with hasAttachments set, so the answers below follow from the
  // missing rows and not from that flag.
  f.seed_rows({});
  records::AppConfig config = f.config();
  config.accounts[0].imap.port = 1; // nobody listens: a connection would fail the command
  // Saved to the settings and not just changed on f.account, because the commands receive only a
  // session and a request and have to find the account themselves.
  ASSERT_TRUE(settings::save_app_config(f.settings, config));

  auto downloaded = download_message_attachments(f.session(), f.request());
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(downloaded->message, "Esta mensagem não tem anexos salvos no cache.");
  EXPECT_TRUE(downloaded->attachments.empty());
  auto prepared = prepare_compose_attachments(f.session(), f.request());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_TRUE(prepared->empty());

  struct Case {
    std::string name;
    records::DownloadAttachmentsRequest request;
    std::string download_error, prepare_error;
  };
  // The port is still the dead one, so these texts also show that both refusals come before any
  // connection is tried.
  const std::vector<Case> cases = {
      {"an unknown account",
       {"outra", kId},
       "A conta não foi encontrada para baixar os anexos.",
       "A conta não foi encontrada para preparar os anexos."},
      {"no UID",
       {"acc", "acc:sent:local-1"},
       "Mensagem IMAP inválida para baixar os anexos.",
       "Mensagem IMAP inválida para preparar os anexos."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(download_message_attachments(f.session(), c.request).error(), c.download_error);
    EXPECT_EQ(prepare_compose_attachments(f.session(), c.request).error(), c.prepare_error);
  }
}

TEST(AttachmentsWithDovecot, HostileOrCutMimeNeverWritesOutsideTheMessageFolder) {
  // The second message needs the s suffix: without it the conversion to std::string would stop at
  // the NUL inside the file name and lose the rest of the message.
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"a cut base64 part",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
       "\r\nx\r\n--b\r\nContent-Disposition: attachment; filename=\"../../fora\"\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nJVBER"},
      {"no closing boundary and a NUL",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\nx\r\n--b\r\n"
       "Content-Disposition: attachment; filename=\"/etc/a\0b\"\r\n\r\nzz"s},
      {"a boundary that never starts",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nsó texto"},
  };
  for (const auto& [name, raw] : messages) {
    SCOPED_TRACE(name);
    ContentFixture f;
    f.server.deliver(f.user, raw);
    // The row names are as hostile as the message. Joining a folder with an absolute path such as
    // /etc/passwd by the filesystem operator gives the absolute path alone, so a name used
    // unchanged would leave the folder altogether.
    f.seed_rows({row("2", "../../fora"), row("1", "/etc/passwd")});
    auto downloaded = download_message_attachments(f.session(), f.request());
    // Broken MIME may be refused or partly read, and the test accepts both; a refusal only has to
    // carry a text.
    if (!downloaded) {
      EXPECT_FALSE(downloaded.error().empty());
    }
    // Walks the profile after a failure too, because rows handled before the failing one may
    // already have left files.
    for (const auto& entry : fs::recursive_directory_iterator(f.profile.path())) {
      if (entry.is_regular_file() && entry.path().parent_path().filename() != "Kalvo") {
        EXPECT_EQ(entry.path().parent_path(), f.folder()) << entry.path();
      }
    }
  }
}

} // namespace
} // namespace kalvo::sync
