/*
 * Keeps secrets in a map under one mutex, which also covers the failure that can be injected.
 * Read, write and remove each take the lock and answer that failure before they touch the map.
 */
#include "platform/credential_store_memory.h"

namespace kalvo::platform {

namespace {

// The pair keeps the two parts apart: ("a", "bc") and ("ab", "c") are different entries, while
// joined text would make them one.
std::pair<std::string, std::string> entry_name(std::string_view service, std::string_view key) {
  return {std::string(service), std::string(key)};
}

} // namespace

std::variant<std::string, CredentialError> MemoryCredentialStore::read(std::string_view service,
                                                                       std::string_view key) {
  std::lock_guard lock(mutex_);
  if (failure_)
    return *failure_;
  const auto found = entries_.find(entry_name(service, key));
  if (found == entries_.end())
    return CredentialError{CredentialFailure::not_found, {}};
  // The copy is made before the guard unlocks, so a later write cannot change the caller's string.
  return found->second;
}

std::optional<CredentialError> MemoryCredentialStore::write(std::string_view service,
                                                            std::string_view key,
                                                            std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_)
    return failure_;
  // An existing entry is overwritten, so writing twice leaves one entry with the second secret.
  entries_.insert_or_assign(entry_name(service, key), std::string(secret));
  return std::nullopt;
}

std::optional<CredentialError> MemoryCredentialStore::remove(std::string_view service,
                                                             std::string_view key) {
  std::lock_guard lock(mutex_);
  if (failure_)
    return failure_;
  if (entries_.erase(entry_name(service, key)) == 0)
    return CredentialError{CredentialFailure::not_found, {}};
  return std::nullopt;
}

void MemoryCredentialStore::set_failure(std::optional<CredentialError> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

} // namespace kalvo::platform
