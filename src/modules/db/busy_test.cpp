// Two connections competing for the write lock. These wait on SQLite's busy timeout of five
// seconds, so they carry the "slow" label.

#include "modules/db/message_store.h"
#include "modules/db/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kalvo::db {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::CacheTest;
using testing::sample_message;

class BusyTest : public CacheTest {};

TEST_F(BusyTest, AWriterWaitsForALockHeldBriefly) {
  auto holder = connect();
  auto tx = holder.begin(TransactionKind::immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(upsert_message_row(holder, sample_message("first")));

  const auto started = Clock::now();
  auto writer = std::async(std::launch::async, [&] {
    return store_synced_messages(db_path, {{sample_message("second"), {}}});
  });
  // The other side asks for the lock while this one keeps it for a moment.
  EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(tx->commit());
  auto stored = writer.get();
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 2);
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
