// Two connections competing for the write lock. These wait on SQLite's busy timeout of five
// seconds, so they carry the "slow" label.

#include "modules/db/message_store.h"
#include "modules/db/rule_store.h"
#include "modules/db/testing/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace kalvo::db {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::CacheTest;
using testing::sample_attachment;
using testing::sample_message;

class BusyTest : public CacheTest {};

TEST_F(BusyTest, AWriterWaitsForALockHeldBriefly) {
  struct Case {
    const char* name;
    std::function<Result<void>(const std::string& path)> write;
    const char* written; // counts the rows the waiting writer adds
  };
  const std::vector<Case> cases = {
      {"a batch of messages",
       [](const std::string& path) {
         return store_synced_messages(path, {{sample_message("second"), {}}});
       },
       "SELECT COUNT(*) FROM messages WHERE id = 'second'"},
      // These read before they write: a transaction that read first cannot wait for the lock,
      // since what it read may be stale by the time it gets it.
      {"a batch that tells which messages were cached",
       [](const std::string& path) -> Result<void> {
         KALVO_TRY(auto connection, Connection::open(path));
         std::vector<bool> was_cached;
         return store_synced_messages(connection, {{sample_message("second"), {}}}, was_cached);
       },
       "SELECT COUNT(*) FROM messages WHERE id = 'second'"},
      {"the attachments of a message",
       [](const std::string& path) {
         return store_message_attachments(path, "kept", {sample_attachment("kept", "2")});
       },
       "SELECT COUNT(*) FROM attachments WHERE message_id = 'kept'"},
      {"a rule replacement",
       [](const std::string& path) -> Result<void> {
         records::MailRule rule;
         rule.id = "r1";
         rule.name = "Regra";
         KALVO_CHECK(replace_mail_rules(path, {rule}, "kalvo-rules-import"));
         return {};
       },
       "SELECT COUNT(*) FROM mail_rules WHERE id = 'r1'"},
  };
  ASSERT_TRUE(store_synced_messages(db_path, {{sample_message("kept"), {}}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = connect();
    auto tx = holder.begin(TransactionKind::immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(upsert_message_row(holder, sample_message("first")));

    const auto started = Clock::now();
    auto writer = std::async(std::launch::async, [&] { return c.write(db_path); });
    // The other side asks for the lock while this one keeps it for a moment.
    EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
    ASSERT_TRUE(tx->commit());
    auto written = writer.get();
    ASSERT_TRUE(written) << written.error();
    EXPECT_GE(Clock::now() - started, 300ms);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE id = 'first'"), 1);
    EXPECT_EQ(scalar(c.written), 1);
  }
}

TEST_F(BusyTest, ALockHeldPastTheTimeoutFailsWithSQLiteText) {
  auto holder = connect();
  auto tx = holder.begin(TransactionKind::immediate);
  ASSERT_TRUE(tx);

  const auto started = Clock::now();
  auto stored = store_synced_messages(db_path, {{sample_message("m1"), {}}});
  const auto waited = Clock::now() - started;
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "database is locked");
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 15s);

  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 0);
}

} // namespace
} // namespace kalvo::db
