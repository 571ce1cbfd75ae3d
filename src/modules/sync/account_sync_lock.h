#pragma once

// The per-account synchronisation lock: at most one synchronisation of an account at a time in
// the process. The registry is a set of account ids (exact text) behind one mutex, held only to
// test-and-insert and to remove, never across server or database work. The composition root owns
// the process's one registry and hands it to every synchronisation.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kalvo::sync {

class AccountSyncLocks;

// Held while one account synchronises. Releasing it removes its id from the registry exactly
// once: an explicit release, the destructor (also while an exception unwinds) and a move each
// leave exactly one owner of the entry.
class [[nodiscard]] AccountSyncLock {
public:
  AccountSyncLock(AccountSyncLock&& other) noexcept;
  AccountSyncLock& operator=(AccountSyncLock&& other) noexcept;
  ~AccountSyncLock();

  // The id as the request gave it.
  const std::string& account_id() const { return account_id_; }

private:
  friend Result<AccountSyncLock> acquire_account_sync_lock(AccountSyncLocks& registry,
                                                           std::string_view account_id);
  friend void release_account_sync_lock(AccountSyncLock& lock) noexcept;
  AccountSyncLock(AccountSyncLocks& registry, std::string account_id)
      : registry_(&registry), account_id_(std::move(account_id)) {}

  AccountSyncLocks* registry_;
  std::string account_id_;
};

class AccountSyncLocks {
public:
  AccountSyncLocks() = default;
  AccountSyncLocks(const AccountSyncLocks&) = delete;
  AccountSyncLocks& operator=(const AccountSyncLocks&) = delete;

  // Whether a synchronisation of exactly this id holds its lock now.
  bool is_held(std::string_view account_id) const;

private:
  friend Result<AccountSyncLock> acquire_account_sync_lock(AccountSyncLocks& registry,
                                                           std::string_view account_id);
  friend void release_account_sync_lock(AccountSyncLock& lock) noexcept;
  void remove(const std::string& account_id) noexcept;

  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> held_;
  // Set when the set failed while it was being changed; from then on no lock is handed out.
  bool broken_ = false;
};

// Refuses a blank id and "local" in any ASCII letter case (exactly five letters, untrimmed) with
// "Conta inválida para sincronização.", an id already held with "Já existe uma sincronização em
// andamento para esta conta." (at once, without waiting) and a broken registry with "Não foi
// possível controlar a sincronização da conta.".
Result<AccountSyncLock> acquire_account_sync_lock(AccountSyncLocks& registry,
                                                  std::string_view account_id);

// Removes the lock's id from the registry; later releases of the same lock, and its destructor,
// do nothing.
void release_account_sync_lock(AccountSyncLock& lock) noexcept;

} // namespace kalvo::sync
