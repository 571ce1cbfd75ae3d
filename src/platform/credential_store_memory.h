#pragma once

// A credential store held in memory, for tests. It can be told to fail every operation, so the
// callers' error paths can be exercised without a broken desktop session.

#include "platform/credential_store.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

namespace kalvo::platform {

class MemoryCredentialStore final : public CredentialStore {
public:
  std::variant<std::string, CredentialError> read(std::string_view service,
                                                  std::string_view key) override;
  std::optional<CredentialError> write(std::string_view service, std::string_view key,
                                       std::string_view secret) override;
  std::optional<CredentialError> remove(std::string_view service, std::string_view key) override;

  // While set, every operation fails with this error and changes nothing.
  void set_failure(std::optional<CredentialError> failure);
  std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::optional<CredentialError> failure_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

} // namespace kalvo::platform
