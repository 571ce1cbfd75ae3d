#pragma once

// One applier at a time per (account, message) inside the process: a manual run and the
// synchronisation's hook, or two manual runs, that reach the same message take turns on it. The
// second finds the first one's execution and history rows and runs no action again, so the
// test-then-act-then-record of an action is never interleaved. Only the message is held, never a
// run: runs and synchronisations go on side by side and meet only on a shared message, for as
// long as its rules take. One registry for the whole process, owned by the composition root.
// A lock lives in memory only: it dies with its process, and nothing of it is left to clear.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kalvo::rule_actions {

class RuleApplicationLocks {
public:
  // Held until destroyed; movable, so it can be returned.
  class Lock {
  public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    ~Lock();

  private:
    friend class RuleApplicationLocks;
    using Key = std::pair<std::string, std::string>;
    Lock(RuleApplicationLocks& owner, Key key) : owner_(&owner), key_(std::move(key)) {}
    RuleApplicationLocks* owner_;
    Key key_;
  };

  // Waits while another applier of this process holds the message. Precondition: the caller
  // holds no other message's lock (one message at a time, so no two appliers wait on each other).
  Lock lock(std::string_view account_id, std::string_view message_id);

  // How many appliers wait for a message now.
  std::size_t waiting() const;

private:
  void release(const Lock::Key& key);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<Lock::Key> held_;
  std::size_t waiting_ = 0;
};

} // namespace kalvo::rule_actions
