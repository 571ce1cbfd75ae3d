#pragma once

// One change at a time per (account, message) inside the process. Whatever reads a cached message,
// acts on its server where the cache says it lies and then writes the cache back holds that message
// for the whole of it: the message commands, the content refresh and the rules applied to a message
// (by a manual run or by a synchronisation's hook). A second change of the same message waits and
// then starts from what the first one left, so it never looks for the message where it was before
// the first one moved it, and never writes back a folder or a flag read before the first one
// changed it. Only the message is held, never an account or a run: changes of other messages go on
// side by side. One registry for the whole process, owned by the composition root. A lock lives in
// memory only: it dies with its process, and nothing of it is left to clear.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kalvo::sync {

class MessageLocks {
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
    friend class MessageLocks;
    using Key = std::pair<std::string, std::string>;
    Lock(MessageLocks& owner, Key key) : owner_(&owner), key_(std::move(key)) {}
    MessageLocks* owner_;
    Key key_;
  };

  MessageLocks() = default;
  MessageLocks(const MessageLocks&) = delete;
  MessageLocks& operator=(const MessageLocks&) = delete;

  // Waits while another change of this process holds the message. Precondition: the caller
  // holds no other message's lock (one message at a time, so no two changes wait on each other).
  Lock lock(std::string_view account_id, std::string_view message_id);

  // How many changes wait for a message now.
  std::size_t waiting() const;

private:
  void release(const Lock::Key& key);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<Lock::Key> held_;
  std::size_t waiting_ = 0;
};

} // namespace kalvo::sync
