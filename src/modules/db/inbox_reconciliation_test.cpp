/*
 * Exercises listing an account's cached inbox rows and writing a reconciliation back, against a
 * real cache database. The fixture stores rows that the listing should give and near misses that
 * it should not, then attaches files to one of them. The tests list first and build their changes
 * from the listed rows, because a flag change carries the flags seen at listing time. Results are
 * read back through the ordinary message queries and plain SQL counts, so what is checked is what
 * was committed.
 */
#include "modules/db/inbox_reconciliation.h"

#include "modules/db/message_queries.h"
#include "modules/db/testing/test_support.h"

#include <gtest/gtest.h>

namespace kalvo::db {
namespace {

using testing::CacheTest;
using testing::sample_attachment;
using testing::sample_message;

// Each test starts from the same nine messages: four that a listing of "acc" should give, and five
// that miss it by folder, by the form of the id or by account.
class InboxReconciliationTest : public CacheTest {
protected:
  void SetUp() override {
    CacheTest::SetUp();
    std::vector<CachedMessageWithAttachments> batch;
    // Stored out of order on purpose, and with 10 among single digits: sorted as text, "10" would
    // come before "2", so the listing has to compare numbers.
    for (const char* id : {"acc:inbox:3", "acc:inbox:10", "acc:inbox:2", "acc:inbox:7"}) {
      CachedMessageWithAttachments entry{sample_message(id), {}};
      entry.message.isRead = std::string(id) == "acc:inbox:7";
      batch.push_back(std::move(entry));
    }
    // Rows no synchronisation of the account's inbox wrote: never listed, never touched.
    for (const auto& [id, account, folder] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"acc:inbox:4", "acc", "archive"},
             {"acc:inbox:05", "acc", "inbox"},
             {"acc:inbox:0", "acc", "inbox"},
             {"acc:inbox:9@70", "acc", "inbox"},
             {"other:inbox:3", "other", "inbox"}})
      batch.push_back({sample_message(id, account, folder), {}});
    ASSERT_TRUE(store_synced_messages(db_path, batch));
    // Just this attachment is given a downloaded path here, and it is the one file the removal
    // test expects back.
    records::CachedAttachment downloaded = sample_attachment("acc:inbox:3", "2");
    downloaded.cachedPath = "/data/attachments/acc_inbox_3/a.pdf";
    ASSERT_TRUE(store_message_attachments(
        db_path, "acc:inbox:3", {downloaded, sample_attachment("acc:inbox:3", "3", "b.pdf")}));
  }

  std::vector<InboxRow> rows() {
    auto connection = connect();
    auto listed = list_inbox_rows(connection, "acc");
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : std::vector<InboxRow>{};
  }

  std::optional<records::CachedMessage> cached(const std::string& id) {
    auto found = get_cached_message(db_path, "acc", id);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  }
};

TEST_F(InboxReconciliationTest, ListsOnlyTheRowsNamedByAnInboxUidInUidOrder) {
  std::vector<std::pair<std::uint32_t, bool>> listed;
  for (const InboxRow& row : rows()) {
    // The uid must rebuild the id exactly, which "acc:inbox:05" could not do: its number 5 gives
    // "acc:inbox:5".
    EXPECT_EQ(row.id, "acc:inbox:" + std::to_string(row.uid));
    listed.emplace_back(row.uid, row.is_read);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::uint32_t, bool>>{
                        {2, false}, {3, false}, {7, true}, {10, false}}));
}

// Removals take the attachment rows along and hand back the downloaded files; flags are written
// only where the row still holds what it was listed with, and what is held back stays as it is.
TEST_F(InboxReconciliationTest, RemovesAndReflagsInOneTransactionLeavingHeldBackRowsAlone) {
  const std::vector<InboxRow> listed = rows();
  ASSERT_EQ(listed.size(), 4u);
  InboxReconciliation changes;
  // 3 is an ordinary removal, 10 is held back below, and 4 sits in the archive, so only 3 may go.
  changes.removed = {"acc:inbox:3", "acc:inbox:10", "acc:inbox:4"};
  changes.flags = {{listed[0], true, true},   // 2: read and flagged elsewhere
                   {listed[2], false, false}, // 7: changed in the app since it was listed
                   {listed[2], false, true}};
  // Runs after the listing, so row 7 is now important while listed[2] still says it is not.
  // Neither change built from listed[2] may then be written.
  ASSERT_TRUE(update_message_important_flag(db_path, "acc", "acc:inbox:7", true));
  std::vector<std::string> asked_inside;
  const HeldBackIds held_back = [&](Connection& connection) -> Result<std::vector<std::string>> {
    // One entry is added per call, so comparing with a single "inside" checks both that the ids
    // are asked for once and that a transaction is open by then.
    asked_inside.push_back(connection.in_transaction() ? "inside" : "outside");
    return std::vector<std::string>{"acc:inbox:10"};
  };

  auto connection = connect();
  auto files = apply_inbox_reconciliation(connection, "acc", changes, held_back);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, std::vector<std::string>{"/data/attachments/acc_inbox_3/a.pdf"});
  EXPECT_EQ(asked_inside, std::vector<std::string>{"inside"});

  EXPECT_FALSE(cached("acc:inbox:3"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attachments"), 0);
  EXPECT_TRUE(cached("acc:inbox:10"));
  EXPECT_EQ(cached("acc:inbox:4")->folder, "archive");
  EXPECT_TRUE(cached("acc:inbox:2")->isRead);
  EXPECT_TRUE(cached("acc:inbox:2")->isImportant);
  EXPECT_TRUE(cached("acc:inbox:7")->isRead);
  EXPECT_TRUE(cached("acc:inbox:7")->isImportant);

  // A failure of the held-back read changes nothing.
  changes.removed = {"acc:inbox:2"};
  auto failed = apply_inbox_reconciliation(
      connection, "acc", changes,
      [](Connection&) -> Result<std::vector<std::string>> { return fail("no such table"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table");
  EXPECT_TRUE(cached("acc:inbox:2"));
  // The same connection must come out of the failure with its transaction ended, or a later one
  // could not begin on it.
  EXPECT_FALSE(connection.in_transaction());
}

} // namespace
} // namespace kalvo::db
