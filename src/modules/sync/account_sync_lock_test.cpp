/*
 * Checks which ids can be locked, that a held id excludes only itself, and that the entry leaves
 * the registry once on each way out of a lock's life. Tests use their own registry and look at it
 * through `is_held`, so they see the shared set and not just the lock object.
 */
#include "modules/sync/account_sync_lock.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kalvo::sync {
namespace {

TEST(AccountSyncLock, RefusesBlankIdsAndLocalInAnyCaseButNotAPaddedLocal) {
  struct Case {
    std::string name;
    std::string id;
    bool accepted;
  };
  // Blank ids are refused whatever the kind of blank. " local" passes because the comparison does
  // not trim, and "locale" because the whole id must match.
  const std::vector<Case> cases = {
      {"empty", "", false},       {"blanks", " \t\n", false},  {"local", "local", false},
      {"LOCAL", "LOCAL", false},  {"LoCaL", "LoCaL", false},   {"leading space", " local", true},
      {"longer", "locale", true}, {"ordinary", "acc-1", true},
  };
  for (const auto& c : cases) {
    // A fresh registry for each case, so that a refusal can come only from the id itself.
    AccountSyncLocks registry;
    auto lock = acquire_account_sync_lock(registry, c.id);
    EXPECT_EQ(lock.ok(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(lock.error(), "Conta inválida para sincronização.") << c.name;
      EXPECT_FALSE(registry.is_held(c.id)) << c.name;
    } else {
      EXPECT_EQ(lock->account_id(), c.id) << c.name;
      EXPECT_TRUE(registry.is_held(c.id)) << c.name;
    }
  }
}

TEST(AccountSyncLock, ASecondLockOfTheSameIdIsRefusedWhileOtherIdsPass) {
  AccountSyncLocks registry;
  auto first = acquire_account_sync_lock(registry, "acc");
  ASSERT_TRUE(first.ok());
  auto second = acquire_account_sync_lock(registry, "acc");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Já existe uma sincronização em andamento para esta conta.");
  // Ids are exact text.
  EXPECT_TRUE(acquire_account_sync_lock(registry, "ACC").ok());
  // Like the one above, this lock is a temporary that ends with its statement. Releasing it must
  // leave the entry for "acc" alone.
  EXPECT_TRUE(acquire_account_sync_lock(registry, "acc ").ok());
  EXPECT_TRUE(registry.is_held("acc"));
}

TEST(AccountSyncLock, IsReleasedExactlyOnceOnEveryPath) {
  AccountSyncLocks registry;

  // The destructor.
  { auto lock = acquire_account_sync_lock(registry, "acc"); }
  EXPECT_FALSE(registry.is_held("acc"));

  // An explicit release, then the destructor, must not free a lock a later run took meanwhile.
  {
    auto lock = acquire_account_sync_lock(registry, "acc");
    ASSERT_TRUE(lock.ok());
    release_account_sync_lock(*lock);
    EXPECT_FALSE(registry.is_held("acc"));
    auto later = acquire_account_sync_lock(registry, "acc");
    ASSERT_TRUE(later.ok());
    // A repeated release of a spent lock, at a moment when `later` owns the same id. Removing by
    // id alone would free the account under its new holder.
    release_account_sync_lock(*lock);
    EXPECT_TRUE(registry.is_held("acc"));
  }
  EXPECT_FALSE(registry.is_held("acc"));

  // A move hands the entry on: the moved-from lock releases nothing.
  std::optional<AccountSyncLock> kept;
  {
    auto lock = acquire_account_sync_lock(registry, "acc");
    ASSERT_TRUE(lock.ok());
    kept.emplace(std::move(*lock));
  }
  // The source lock has been destroyed by now, so the entry survives only if the move took
  // ownership away from it.
  EXPECT_TRUE(registry.is_held("acc"));
  kept.reset();
  EXPECT_FALSE(registry.is_held("acc"));

  // An exception unwinding through the holder.
  try {
    auto lock = acquire_account_sync_lock(registry, "acc");
    ASSERT_TRUE(lock.ok());
    throw std::runtime_error("worker failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(registry.is_held("acc"));
  // Acquiring again shows that the id is usable after the exception, beyond merely not being
  // listed as held.
  EXPECT_TRUE(acquire_account_sync_lock(registry, "acc").ok());
}

} // namespace
} // namespace kalvo::sync
