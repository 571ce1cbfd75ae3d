#pragma once

// The operating system's store of secrets, reduced to what the mail client needs: one text per
// (service, key) entry that can be read, written and deleted. The rest of the system reaches it
// only through this interface, so tests run against the in-memory store.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kalvo::platform {

enum class CredentialFailure {
  not_found,   // no entry under that service and key
  unavailable, // the store cannot be reached at all (no session bus, no secret service)
  refused,     // the store was reached but refused or failed the operation
};

struct CredentialError {
  CredentialFailure kind;
  // The store's own description of the failure; never contains a secret. Empty for not_found.
  std::string detail;
};

class CredentialStore {
public:
  virtual ~CredentialStore() = default;

  // The stored bytes of the entry, exactly as written.
  virtual std::variant<std::string, CredentialError> read(std::string_view service,
                                                          std::string_view key) = 0;
  // Creates the entry or replaces its stored bytes. A failed write leaves the old value.
  virtual std::optional<CredentialError> write(std::string_view service, std::string_view key,
                                               std::string_view secret) = 0;
  // Deleting an entry that does not exist reports not_found.
  virtual std::optional<CredentialError> remove(std::string_view service, std::string_view key) = 0;
};

// The store of the logged-in user's desktop session (the Secret Service over D-Bus). It lives as
// long as the process. Only the composition root asks for it; everything else is handed a store.
CredentialStore& system_credential_store();

} // namespace kalvo::platform
