// The content refresh and the attachment commands of mail that has left the inbox, against a real
// Dovecot: the message is synchronised from INBOX, moved to Arquivo, and then read where it lies.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "modules/db/message_queries.h"
#include "modules/sync/attachments.h"
#include "modules/sync/content_refresh.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/message_commands.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/files.h"

namespace kalvo::sync {
namespace {

using test_support::read_file;
using test_support::shared_dovecot;

const std::string kCachedId = "acc:inbox:1";

std::string message_with_attachment(const std::string& message_id, const std::string& text) {
  return "From: Bia <bia@example.com>\r\n"
         "To: Ana <ana@example.com>\r\n"
         "Subject: Nota\r\n"
         "Message-ID: " +
         message_id +
         "\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
         "\r\n"
         "--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n" +
         text +
         "\r\n"
         "--b\r\n"
         "Content-Type: application/pdf; name=\"nota.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"nota.pdf\"\r\n"
         "\r\n"
         "conteudo da nota\r\n"
         "--b--\r\n";
}

struct Fixture : testing::WorkerFixture {
  explicit Fixture(test_support::Dovecot& dovecot = shared_dovecot()) : server(dovecot) {}

  test_support::Dovecot& server;
  test_support::DovecotUser user = server.add_user("s3cret");
  records::MailAccount account = save_account(server.port(), user.name, "s3cret");
  MessageLocks locks;

  Context session() { return context().session; }
};

// How the message left the inbox: the move command, or the operation a rule's move runs during a
// synchronisation followed by its cache step.
struct Mover {
  std::string name;
  std::function<void(Fixture&)> move;
};

const std::vector<Mover> kMovers = {
    {"moved by the app",
     [](Fixture& f) {
       auto moved = move_message_to_folder(
           f.session(), f.locks,
           {.accountId = "acc", .messageId = kCachedId, .destinationFolderId = "archive"});
       ASSERT_TRUE(moved) << moved.error();
     }},
    {"moved by a rule",
     [](Fixture& f) {
       AccountImapSession session(f.session(), f.account);
       ASSERT_TRUE(move_imap_message(session, kCachedId, "archive"));
       ASSERT_TRUE(db::update_message_folder(f.db(), "acc", kCachedId, "archive"));
     }},
};

TEST(ContentOutsideTheInboxWithDovecot, ARefreshReadsTheMessageWhereItWasMoved) {
  for (const Mover& mover : kMovers) {
    SCOPED_TRACE(mover.name);
    Fixture f;
    // A second message with the same text before it in Archive: only the Message-ID tells them
    // apart, and INBOX's UID 1 names nothing in Archive.
    f.server.deliver(f.user, message_with_attachment("<outra@example.com>", "Outra."), "Archive");
    f.server.deliver(f.user, message_with_attachment("<nota@example.com>", "Segue a nota."));
    auto synced = f.sync();
    ASSERT_TRUE(synced) << synced.error();
    mover.move(f);

    auto refreshed = refresh_message_content(f.session(), f.locks, "acc", kCachedId);
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(common::trimmed(refreshed->body.value_or("")), "Segue a nota.");
    EXPECT_EQ(refreshed->folder, "archive");
    auto stored = db::get_cached_message(f.db(), "acc", kCachedId);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(common::trimmed((*stored)->body.value_or("")), "Segue a nota.");
    EXPECT_EQ((*stored)->folder, "archive");
  }
}

TEST(ContentOutsideTheInboxWithDovecot, AttachmentsAreListedDownloadedAndPreparedWhereItWasMoved) {
  for (const Mover& mover : kMovers) {
    SCOPED_TRACE(mover.name);
    Fixture f;
    f.server.deliver(f.user, message_with_attachment("<nota@example.com>", "Segue a nota."));
    auto synced = f.sync();
    ASSERT_TRUE(synced) << synced.error();
    mover.move(f);

    auto listed = list_message_attachments(f.session(), kCachedId);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].fileName, "nota.pdf");

    auto downloaded = download_message_attachments(f.session(), {"acc", kCachedId});
    ASSERT_TRUE(downloaded) << downloaded.error();
    ASSERT_EQ(downloaded->attachments.size(), 1u);
    ASSERT_TRUE(downloaded->attachments[0].cachedPath);
    EXPECT_EQ(read_file(*downloaded->attachments[0].cachedPath), "conteudo da nota");

    auto prepared = prepare_compose_attachments(f.session(), {"acc", kCachedId});
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_EQ(prepared->size(), 1u);
    EXPECT_EQ((*prepared)[0].name, "nota.pdf");
  }
}

// Where the server keeps its archive in a mailbox of another name, marked with its special use,
// the message moved there is read from that mailbox, not from the unmarked one named like the
// fixed archive, which holds a copy of the text under another Message-ID.
TEST(ContentOutsideTheInboxWithDovecot, ARefreshReadsTheArchiveTheServerMarks) {
  test_support::Dovecot dovecot(
      {}, {{"Arquivo", "\\Archive"}, {"Lixeira", "\\Trash"}, {"Archive", ""}});
  for (const Mover& mover : kMovers) {
    SCOPED_TRACE(mover.name);
    Fixture f(dovecot);
    f.server.deliver(f.user, message_with_attachment("<outra@example.com>", "Outra."), "Archive");
    f.server.deliver(f.user, message_with_attachment("<nota@example.com>", "Segue a nota."));
    auto synced = f.sync();
    ASSERT_TRUE(synced) << synced.error();
    mover.move(f);

    auto refreshed = refresh_message_content(f.session(), f.locks, "acc", kCachedId);
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(common::trimmed(refreshed->body.value_or("")), "Segue a nota.");
    EXPECT_EQ(refreshed->folder, "archive");

    auto downloaded = download_message_attachments(f.session(), {"acc", kCachedId});
    ASSERT_TRUE(downloaded) << downloaded.error();
    ASSERT_EQ(downloaded->attachments.size(), 1u);
    ASSERT_TRUE(downloaded->attachments[0].cachedPath);
    EXPECT_EQ(read_file(*downloaded->attachments[0].cachedPath), "conteudo da nota");
  }
}

} // namespace
} // namespace kalvo::sync
