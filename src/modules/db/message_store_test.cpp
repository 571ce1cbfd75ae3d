/*
 * Runs the message store against a SQLite database on disk and compares what reads back with the
 * records that went in. Tests write through the store functions, or through raw SQL for values the
 * store would not write, and then read by path or with a scalar query. Expected records start from
 * the same sample builders as the stored ones, so a test spells out only the fields it is about.
 * Several checks count the rows of a whole table and so need a database that holds nothing from
 * another test. The test of a killed run forks a child process that does the writing.
 */
#include "modules/db/message_store.h"

#include "modules/db/message_queries.h"
#include "modules/db/testing/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace kalvo::db {
namespace {

using records::CachedAttachment;
using records::CachedMessage;
using testing::CacheTest;
using testing::sample_attachment;
using testing::sample_message;
using testing::TempDir;

// Adds helpers that read by path and not through a connection the test holds, so they show what
// has been committed. A failed read is recorded and yields an empty record or list, since gtest's
// ASSERT macros cannot be used in a function that returns a value.
class MessageStoreTest : public CacheTest {
protected:
  CachedMessage stored(const std::string& id) {
    auto message = get_cached_message_by_id(db_path, id);
    EXPECT_TRUE(message) << message.error();
    // Tests the result before looking inside it, so a failed read is reported without being
    // dereferenced.
    EXPECT_TRUE(message && message->has_value()) << id;
    return message && message->has_value() ? **message : CachedMessage{};
  }
  std::vector<CachedAttachment> attachments(const std::string& id) {
    auto rows = list_attachment_rows(db_path, id);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<CachedAttachment>{};
  }
  // Ids come in the order list_attachment_rows returns them, and the ElementsAre checks below
  // depend on that order.
  std::vector<std::string> attachment_ids(const std::string& id) {
    std::vector<std::string> ids;
    for (const auto& attachment : attachments(id))
      ids.push_back(attachment.id);
    return ids;
  }
};

TEST_F(MessageStoreTest, StoredMessageAndAttachmentsReadBackEqual) {
  CachedMessage message = sample_message("acc:inbox:1");
  message.ccAddr = "carla@example.com";
  message.isRead = true;
  message.category = "Trabalho";
  message.hasAttachments = true;
  CachedAttachment attachment = sample_attachment(message.id, "2", "relatório.pdf");
  // No such file is needed: a path that comes with the record is stored as given, and only one
  // carried over from an old row is checked on disk.
  attachment.cachedPath = "/tmp/relatório.pdf";
  ASSERT_TRUE(store_synced_messages(db_path, {{message, {attachment}}}));
  EXPECT_EQ(stored(message.id), message);
  EXPECT_THAT(attachments(message.id), ::testing::ElementsAre(attachment));
}

// Each case stores a message twice under one id and names what must be read back. All three
// records start from a fresh sample, so what `first` changed is not repeated in the second store
// unless `second` sets it too. In the absent category case, "Casa" is stored first, the second
// record has no category, and the expected record has none either.
TEST_F(MessageStoreTest, StoringAgainFollowsTheConflictRules) {
  using Change = std::function<void(CachedMessage&)>;
  struct Case {
    std::string name;
    Change first;    // applied to the sample before the first store
    Change second;   // applied to a fresh sample before the second store
    Change expected; // applied to a fresh sample: what must be read back
  };
  // Leaves the sample as it is. As `expected` it means that the second store must end in the plain
  // sample.
  const Change none = [](CachedMessage&) {};
  const std::vector<Case> cases = {
      {"an empty body keeps the stored body", none, [](auto& m) { m.body.reset(); }, none},
      {"a new body replaces the stored body", none, [](auto& m) { m.body = "novo"; },
       [](auto& m) { m.body = "novo"; }},
      {"empty headers keep the stored headers", none, [](auto& m) { m.rawHeaders.clear(); }, none},
      {"new headers replace the stored ones", none, [](auto& m) { m.rawHeaders = "X: 1\r\n"; },
       [](auto& m) { m.rawHeaders = "X: 1\r\n"; }},
      {"has attachments never goes back to false", [](auto& m) { m.hasAttachments = true; }, none,
       [](auto& m) { m.hasAttachments = true; }},
      {"has attachments goes from false to true", none, [](auto& m) { m.hasAttachments = true; },
       [](auto& m) { m.hasAttachments = true; }},
      {"an absent category clears the stored one", [](auto& m) { m.category = "Casa"; }, none,
       none},
      {"a new category replaces the stored one", [](auto& m) { m.category = "Casa"; },
       [](auto& m) { m.category = ""; }, [](auto& m) { m.category = ""; }},
      {"flags, folder and texts take the new values",
       [](auto& m) {
         m.isRead = true;
         m.isImportant = true;
       },
       [](auto& m) {
         // A new folder also makes the upsert clear the two server columns. That does not show
         // here, because the row reader does not select them.
         m.folder = "archive";
         m.accountId = "other";
         m.subject = "Novo assunto";
         m.ccAddr = "cc@example.com";
         m.receivedAt = "2026-02-01T00:00:00+00:00";
       },
       [](auto& m) {
         m.folder = "archive";
         m.accountId = "other";
         m.subject = "Novo assunto";
         m.ccAddr = "cc@example.com";
         m.receivedAt = "2026-02-01T00:00:00+00:00";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the table gives each case its own id, m-0, m-1 and so on, so no case meets a
    // row left by another.
    const std::string id = "m-" + std::to_string(&c - cases.data());
    CachedMessage first = sample_message(id);
    c.first(first);
    // The first store goes through the single-message function and the second through a batch, so
    // the conflict rules are seen to hold across both.
    ASSERT_TRUE(upsert_cached_message(db_path, first));
    CachedMessage second = sample_message(id);
    c.second(second);
    ASSERT_TRUE(store_synced_messages(db_path, {{second, {}}}));
    CachedMessage expected = sample_message(id);
    c.expected(expected);
    EXPECT_EQ(stored(id), expected);
  }
}

// The rows are written in raw SQL because the store would not produce an is_read of 2 or a size of
// -5. The columns left out take the table's defaults, which must not be NULL where the reader
// requires text.
TEST_F(MessageStoreTest, RowReadersFollowTheReadingRules) {
  sql("INSERT INTO messages (id, account_id, folder, body, is_read, is_important, category, "
      "has_attachments) VALUES ('m1', 'acc', 'inbox', '', 2, 1, '', 1);"
      "INSERT INTO attachments (id, message_id, file_name, size_bytes) "
      "VALUES ('a1', 'm1', 'x.bin', -5);");
  const CachedMessage message = stored("m1");
  EXPECT_FALSE(message.body.has_value());
  EXPECT_FALSE(message.isRead) << "only the integer 1 is true";
  EXPECT_TRUE(message.isImportant);
  // An empty category stays present, while the empty body above reads as absent.
  EXPECT_EQ(message.category, std::optional<std::string>(""));
  EXPECT_TRUE(message.hasAttachments);
  ASSERT_EQ(attachments("m1").size(), 1u);
  EXPECT_EQ(attachments("m1")[0].sizeBytes, 0u);
  EXPECT_EQ(attachments("m1")[0].cachedPath, std::nullopt);

  // A NULL body (as a search without bodies selects it) is absent too; a NULL text is an error.
  auto db = connect();
  auto statement =
      db.prepare("SELECT " + message_row_columns(/*with_body=*/false) + " FROM messages");
  ASSERT_TRUE(statement);
  auto row = next_cached_message_row(*statement);
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(row->has_value());
  EXPECT_FALSE((*row)->body.has_value());
  // The table holds one row, so the second step must report the end as an empty optional and not
  // as an error.
  auto end = next_cached_message_row(*statement);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());

  // Spells out the select list of message_row_columns with only the subject changed. The order has
  // to match, as the reader goes by position and the expected error names column 6, counted from
  // 0.
  auto null_subject = db.prepare("SELECT id, account_id, folder, from_addr, to_addr, cc_addr, "
                                 "NULL AS subject, body_preview, body, raw_headers, received_at, "
                                 "is_read, is_important, category, has_attachments FROM messages");
  ASSERT_TRUE(null_subject);
  auto failed = next_cached_message_row(*null_subject);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "column 6 (subject) holds NULL where TEXT is required");
}

// SQLite integers are signed 64-bit, so 2^64 - 1 has no place in the column. The store writes 2^63
// - 1, or 9223372036854775807, and the reader returns that value unchanged.
TEST_F(MessageStoreTest, SizesBeyondTheSignedRangeAreStoredAsTheLargest) {
  CachedAttachment attachment = sample_attachment("m1", "2");
  attachment.sizeBytes = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(store_synced_messages(db_path, {{sample_message("m1"), {attachment}}}));
  EXPECT_EQ(scalar("SELECT size_bytes FROM attachments"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(attachments("m1")[0].sizeBytes,
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// The folder in the path does not exist. Success, with the folder still missing afterwards, shows
// that the empty batch returned before a database was opened.
TEST_F(MessageStoreTest, EmptyBatchOpensNoDatabase) {
  TempDir other;
  const std::string path = other.file("missing-folder/cache.sqlite");
  EXPECT_TRUE(store_synced_messages(path, {}));
  EXPECT_FALSE(std::filesystem::exists(other.file("missing-folder")));
}

TEST_F(MessageStoreTest, AttachmentListsReplaceOrKeepTheStoredRows) {
  CachedAttachment first = sample_attachment("m1", "2", "a.pdf");
  // The test relies on this file not existing: the later store without a path finds the old one
  // here, fails to find the file and stores none.
  first.cachedPath = "/downloads/a.pdf";
  ASSERT_TRUE(store_synced_messages(
      db_path, {{sample_message("m1"), {first, sample_attachment("m1", "3", "b.pdf")}}}));

  // An empty list keeps what is stored.
  ASSERT_TRUE(store_synced_messages(db_path, {{sample_message("m1"), {}}}));
  EXPECT_THAT(attachment_ids("m1"), ::testing::ElementsAre("m1::imap-part:2", "m1::imap-part:3"));

  // A list replaces the rows, and the new records decide the cached path.
  ASSERT_TRUE(store_synced_messages(
      db_path, {{sample_message("m1"), {sample_attachment("m1", "2", "a.pdf")}}}));
  ASSERT_THAT(attachment_ids("m1"), ::testing::ElementsAre("m1::imap-part:2"));
  EXPECT_EQ(attachments("m1")[0].cachedPath, std::nullopt);

  // store_message_attachments replaces with an empty list too.
  ASSERT_TRUE(store_message_attachments(db_path, "m1", {sample_attachment("m1", "4")}));
  EXPECT_THAT(attachment_ids("m1"), ::testing::ElementsAre("m1::imap-part:4"));
  ASSERT_TRUE(store_message_attachments(db_path, "m1", {}));
  EXPECT_TRUE(attachment_ids("m1").empty());
}

// Follows one attachment through a recorded download, two stores without a path, a store with a
// new path, and a store after which neither the record nor the disk supplies one.
TEST_F(MessageStoreTest, AStoreAgainKeepsThePathOfADownloadStillOnDisk) {
  TempDir files;
  // The file has to be real, since an old path is kept only while it names a regular file. The
  // block around the stream closes it before the first store.
  const std::string saved = files.file("a.pdf");
  { std::ofstream(saved) << "pdf"; }
  CachedAttachment downloaded = sample_attachment("m1", "2", "a.pdf");
  ASSERT_TRUE(store_synced_messages(db_path, {{sample_message("m1"), {downloaded}}}));
  ASSERT_TRUE(set_attachment_cached_path(db_path, downloaded.id, saved));

  // A later sync, then a content refresh, both without paths.
  ASSERT_TRUE(store_synced_messages(
      db_path, {{sample_message("m1"), {downloaded, sample_attachment("m1", "3", "b.pdf")}}}));
  // This list drops part 3 again, so the path of part 2 has to survive two replacements in a row.
  ASSERT_TRUE(store_message_attachments(db_path, "m1", {downloaded}));
  ASSERT_THAT(attachment_ids("m1"), ::testing::ElementsAre("m1::imap-part:2"));
  EXPECT_EQ(attachments("m1")[0].cachedPath, std::optional<std::string>(saved));

  // A record's own path wins.
  CachedAttachment moved = downloaded;
  moved.cachedPath = files.file("b.pdf");
  ASSERT_TRUE(store_message_attachments(db_path, "m1", {moved}));
  EXPECT_EQ(attachments("m1")[0].cachedPath, moved.cachedPath);

  // A file that is gone takes its path with it.
  ASSERT_TRUE(store_message_attachments(db_path, "m1", {downloaded}));
  // The old row held the path of b.pdf, which was never created. That a.pdf is still on disk does
  // not help, because its path was overwritten by the store before.
  EXPECT_EQ(attachments("m1")[0].cachedPath, std::nullopt);
}

// The message_id argument selects only which old rows are read and deleted. Both messages are
// stored first because an attachment row must name an existing one.
TEST_F(MessageStoreTest, AttachmentRowsNameTheirOwnMessage) {
  ASSERT_TRUE(upsert_cached_message(db_path, sample_message("m1")));
  ASSERT_TRUE(upsert_cached_message(db_path, sample_message("m2")));
  ASSERT_TRUE(store_message_attachments(db_path, "m1", {sample_attachment("m2", "2")}));
  EXPECT_TRUE(attachment_ids("m1").empty());
  EXPECT_THAT(attachment_ids("m2"), ::testing::ElementsAre("m2::imap-part:2"));
}

// The faulty item comes last in each batch, so the items before it have been written by the time
// it fails and must all be undone.
TEST_F(MessageStoreTest, AFailedBatchStoresNothing) {
  ASSERT_TRUE(
      store_synced_messages(db_path, {{sample_message("held"), {sample_attachment("held", "2")}}}));
  struct Case {
    std::string name;
    CachedMessageWithAttachments last;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"attachment of an unknown message",
       {sample_message("m3"), {sample_attachment("nobody", "2")}},
       "FOREIGN KEY constraint failed"},
      {"attachment id held by another message",
       {sample_message("m3"), {[] {
          auto a = sample_attachment("m3", "2");
          // Replacing the rows of m3 does not remove the row of `held`, so this insert runs into
          // an id that is still taken.
          a.id = "held::imap-part:2";
          return a;
        }()}},
       "UNIQUE constraint failed: attachments.id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes a row that existed before the batch, so the test covers the undoing of an update as
    // well as of inserts.
    CachedMessage changed = sample_message("held");
    changed.subject = "mudado";
    auto result =
        store_synced_messages(db_path, {{sample_message("m1"), {sample_attachment("m1", "2")}},
                                        {changed, {}},
                                        {sample_message("m2"), {}},
                                        c.last});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // One message and one attachment are what was stored under `held` before the loop. Each case
    // must leave exactly that behind, which the next case then starts from.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(stored("held").subject, "Assunto held");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM attachments"), 1);
  }
}

// A synchronisation holds one connection for its run and stores each batch in its own
// transaction.
TEST_F(MessageStoreTest, BatchesOnAHeldConnection) {
  auto held = connect();
  ASSERT_TRUE(
      store_synced_messages(held, {{sample_message("m1"), {sample_attachment("m1", "2")}}}));
  auto failed =
      store_synced_messages(held, {{sample_message("m2"), {}},
                                   {sample_message("m3"), {sample_attachment("nobody", "2")}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
  // A transaction left open by the failed batch would make the next begin on this connection fail,
  // as SQLite does not nest BEGIN.
  EXPECT_FALSE(held.in_transaction());
  ASSERT_TRUE(store_synced_messages(held, {{sample_message("m4"), {}}}));
  EXPECT_TRUE(store_synced_messages(held, {}));

  // Between batches the held connection keeps no lock: another writer goes ahead at once, even
  // one that would not wait for a lock at all.
  auto other = connect();
  // With a timeout of 0, SQLite reports a busy database at once instead of retrying, so a lock
  // left by the held connection would show as an error and not as a delay.
  ASSERT_TRUE(other.execute_script("PRAGMA busy_timeout = 0"));
  {
    // Immediate takes the write lock in begin itself, so this line is where a leftover lock would
    // be noticed.
    auto tx = other.begin(TransactionKind::immediate);
    ASSERT_TRUE(tx) << tx.error();
    auto changed = other.execute(
        "UPDATE messages SET is_read = 1 WHERE account_id = ?1 AND id = ?2", "acc", "m1");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, 1);
    auto committed = tx->commit();
    ASSERT_TRUE(committed) << committed.error();
  }
  // m2 is missing although its own row was valid: it shared a batch with the failing m3. m4 came
  // in the next batch and is there.
  EXPECT_THAT(*list_message_ids_in_folder(db_path, "acc", "inbox"),
              ::testing::UnorderedElementsAre("m1", "m4"));
  EXPECT_TRUE(stored("m1").isRead);
}

// The pages of log after which a connection folds the log back into the database file.
std::int64_t checkpoint_pages(Connection& connection) {
  auto statement = connection.prepare("PRAGMA wal_autocheckpoint");
  EXPECT_TRUE(statement) << statement.error();
  auto pages = first_row(*statement, [](const Statement& row) { return row.int64(0); });
  EXPECT_TRUE(pages && *pages) << (pages ? "no row" : pages.error());
  // The result has two layers, a failure outside and a missing row inside. Either gives -1, which
  // matches neither of the expected page counts.
  return pages && *pages ? **pages : -1;
}

// One plain connection is opened before the batch connection and one after it, to show that the
// setting reaches neither those already open nor those opened later.
TEST_F(MessageStoreTest, OnlyABatchConnectionFoldsItsLogLessOften) {
  auto before = connect();
  auto batches = open_batch_connection(db_path);
  ASSERT_TRUE(batches) << batches.error();
  auto after = connect();
  EXPECT_EQ(checkpoint_pages(*batches), 4000);
  EXPECT_EQ(checkpoint_pages(before), 1000);
  EXPECT_EQ(checkpoint_pages(after), 1000);
}

// A run killed between batches leaves each batch it committed, all still in the log: more of it
// than SQLite's default of 1000 pages would have let stay there.
TEST_F(MessageStoreTest, ABatchRunKilledKeepsEveryCommittedBatchFromTheLog) {
  // 15 batches of 20 messages with 16 KiB bodies make 4800 KiB. With 4 KiB pages that is about
  // 1200 pages for the bodies alone, more than the default limit of 1000.
  constexpr int batches = 15;
  // The child opens its own connection, as a SQLite connection must not be carried across a fork.
  // It leaves only through _exit or the signal, so it never returns into gtest or runs the
  // fixture's teardown. Exit codes 2, 3 and 4 tell a failed open, a failed store and a kill that
  // did not end the process apart.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto connection = open_batch_connection(db_path);
    if (!connection)
      ::_exit(2);
    for (int batch = 0; batch < batches; ++batch) {
      std::vector<CachedMessageWithAttachments> messages;
      for (int n = 0; n < 20; ++n) {
        // The numbers run on across batches, from 0 to 14 * 20 + 19 = 299, so no batch overwrites
        // a message of another.
        CachedMessage message = sample_message(fmt::format("acc:inbox:{}", batch * 20 + n));
        message.body = std::string(16 * 1024, static_cast<char>('a' + n));
        messages.push_back({std::move(message), {}});
      }
      if (!store_synced_messages(*connection, messages))
        ::_exit(3);
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only death by SIGKILL will do: it cannot be caught, so the connection is never closed. A
  // normal close of the last connection would fold the log into the file and leave nothing to
  // measure.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // Opened before the reads by path and kept open, so that none of them is the last connection
  // when it closes, which would fold the log away before it is counted.
  auto reader = connect();
  auto ids = list_message_ids_in_folder(db_path, "acc", "inbox");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(ids->size(), std::size_t{batches * 20});
  // Message 299 is the last of the last batch, with n = 19, and 'a' + 19 is 't'.
  EXPECT_EQ(stored("acc:inbox:299").body, std::optional<std::string>(std::string(16 * 1024, 't')));
  auto statement = reader.prepare("PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_TRUE(statement) << statement.error();
  auto log_pages = first_row(*statement, [](const Statement& row) { return row.int64(1); });
  ASSERT_TRUE(log_pages && *log_pages);
  EXPECT_GT(**log_pages, 1000);
}

TEST_F(MessageStoreTest, SetAttachmentCachedPath) {
  ASSERT_TRUE(
      store_synced_messages(db_path, {{sample_message("m1"), {sample_attachment("m1", "2")}}}));
  ASSERT_TRUE(set_attachment_cached_path(db_path, "m1::imap-part:2", "/files/a.pdf"));
  EXPECT_EQ(attachments("m1")[0].cachedPath, std::optional<std::string>("/files/a.pdf"));
  // An unknown id is no error, and the count below shows that no row took the path.
  EXPECT_TRUE(set_attachment_cached_path(db_path, "unknown", "/files/b.pdf"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attachments WHERE cached_path = '/files/b.pdf'"), 0);
}

} // namespace
} // namespace kalvo::db
