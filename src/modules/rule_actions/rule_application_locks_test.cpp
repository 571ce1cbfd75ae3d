// The per-message locks of rule application: a second applier of the same message waits for the
// first, while appliers of other messages (or of the same id in another account) never do.

#include "modules/rule_actions/rule_application_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

#include "tests/support/wait.h"

namespace kalvo::rule_actions {
namespace {

using namespace std::chrono_literals;

TEST(RuleApplicationLocks, OnlyTheSameMessageWaits) {
  RuleApplicationLocks locks;
  std::optional<RuleApplicationLocks::Lock> held = locks.lock("acc", "acc:inbox:1");

  // Taken at once while the first is held: neither waits.
  auto other_message = std::async(std::launch::async, [&] { locks.lock("acc", "acc:inbox:2"); });
  auto other_account = std::async(std::launch::async, [&] { locks.lock("outra", "acc:inbox:1"); });
  EXPECT_EQ(other_message.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(other_account.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(locks.waiting(), 0u);

  std::atomic<bool> taken = false;
  auto same = std::async(std::launch::async, [&] {
    auto lock = locks.lock("acc", "acc:inbox:1");
    taken = true;
  });
  EXPECT_TRUE(test_support::eventually(30s, [&] { return locks.waiting() == 1; }));
  EXPECT_FALSE(taken);
  held.reset();
  EXPECT_EQ(same.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(taken);
  EXPECT_EQ(locks.waiting(), 0u);
}

} // namespace
} // namespace kalvo::rule_actions
