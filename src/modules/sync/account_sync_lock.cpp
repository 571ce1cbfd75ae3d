/*
 * Grants per-account locks by inserting ids into a shared set, and ends them by removing the ids
 * again. A lock's registry pointer marks ownership: moving or releasing swaps it for null, and a
 * lock with a null pointer removes nothing.
 */
#include "modules/sync/account_sync_lock.h"

#include <utility>

#include "common/text.h"
#include "records/local_account.h"

namespace kalvo::sync {

AccountSyncLock::AccountSyncLock(AccountSyncLock&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      account_id_(std::move(other.account_id_)) {}

AccountSyncLock& AccountSyncLock::operator=(AccountSyncLock&& other) noexcept {
  if (this != &other) {
    // The entry already owned goes first; overwriting the pointer without this would leave its id
    // in the set and the account locked.
    release_account_sync_lock(*this);
    registry_ = std::exchange(other.registry_, nullptr);
    account_id_ = std::move(other.account_id_);
  }
  return *this;
}

AccountSyncLock::~AccountSyncLock() {
  release_account_sync_lock(*this);
}

bool AccountSyncLocks::is_held(std::string_view account_id) const {
  // The answer can be out of date once the mutex is released, so it cannot replace an attempt to
  // acquire.
  std::lock_guard guard(mutex_);
  return held_.find(account_id) != held_.end();
}

void AccountSyncLocks::remove(const std::string& account_id) noexcept {
  std::lock_guard guard(mutex_);
  if (!broken_)
    held_.erase(account_id);
}

Result<AccountSyncLock> acquire_account_sync_lock(AccountSyncLocks& registry,
                                                  std::string_view account_id) {
  if (common::is_blank(account_id) || records::is_local_account(account_id))
    return fail(ErrorKind::invalid_input, "Conta inválida para sincronização.");
  // Copied before the mutex is taken, so a failed allocation here leaves the registry untouched
  // and does not mark it broken.
  std::string id(account_id);
  {
    std::lock_guard guard(registry.mutex_);
    if (registry.broken_)
      return fail("Não foi possível controlar a sincronização da conta.");
    if (registry.held_.contains(account_id))
      return fail("Já existe uma sincronização em andamento para esta conta.");
    try {
      registry.held_.insert(id);
    } catch (...) {
      registry.broken_ = true;
      return fail("Não foi possível controlar a sincronização da conta.");
    }
  }
  return AccountSyncLock(registry, std::move(id));
}

void release_account_sync_lock(AccountSyncLock& lock) noexcept {
  if (AccountSyncLocks* registry = std::exchange(lock.registry_, nullptr))
    registry->remove(lock.account_id_);
}

} // namespace kalvo::sync
