/*
 * Keeps the held keys in one set under one mutex: lock() waits until its key is absent and inserts
 * it, and the handle's destructor erases it and wakes the waiters.
 */
#include "modules/sync/message_locks.h"

namespace kalvo::sync {

MessageLocks::Lock::~Lock() {
  if (owner_)
    owner_->release(key_);
}

MessageLocks::Lock MessageLocks::lock(std::string_view account_id, std::string_view message_id) {
  Lock::Key key{std::string(account_id), std::string(message_id)};
  std::unique_lock guard(mutex_);
  if (held_.contains(key)) {
    ++waiting_;
    released_.wait(guard, [&] { return !held_.contains(key); });
    --waiting_;
  }
  held_.insert(key);
  return Lock(*this, std::move(key));
}

std::size_t MessageLocks::waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_;
}

void MessageLocks::release(const Lock::Key& key) {
  {
    std::lock_guard guard(mutex_);
    held_.erase(key);
  }
  // Waiters for different keys share this condition variable, so waking just one could pick a
  // waiter whose key is still held.
  released_.notify_all();
}

} // namespace kalvo::sync
