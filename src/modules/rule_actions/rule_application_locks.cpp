/*
 * Makes callers take turns per account and message: lock() sleeps while its pair is in the held
 * set, and the returned Lock's destructor removes the pair and wakes the sleepers.
 */
#include "modules/rule_actions/rule_application_locks.h"

namespace kalvo::rule_actions {

RuleApplicationLocks::Lock::~Lock() {
  if (owner_)
    owner_->release(key_);
}

RuleApplicationLocks::Lock RuleApplicationLocks::lock(std::string_view account_id,
                                                      std::string_view message_id) {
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

std::size_t RuleApplicationLocks::waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_;
}

void RuleApplicationLocks::release(const Lock::Key& key) {
  {
    std::lock_guard guard(mutex_);
    held_.erase(key);
  }
  // Waiters for different keys share this condition variable, so waking just one could pick a
  // thread whose key is still held.
  released_.notify_all();
}

} // namespace kalvo::rule_actions
