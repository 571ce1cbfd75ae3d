// The system credential store over the Secret Service (libsecret): the desktop's keyring, which
// keeps its items encrypted and unlocks them with the user's login.

#include "platform/credential_store.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>

namespace kalvo::platform {

namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// Items are found by these two attributes; the schema name is stored with them, so entries of
// other programs that happen to use the same attribute names never match.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "br.com.velto.Kalvo.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

AttributesPtr entry_attributes(std::string_view service, std::string_view key) {
  AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      g_strndup(service.data(), service.size()));
  g_hash_table_insert(table.get(), const_cast<char*>("username"),
                      g_strndup(key.data(), key.size()));
  return table;
}

// Failures to reach the bus or the service come from GIO and GDBus; everything the service
// itself answers (a locked keyring, a dismissed prompt, a refused item) is a refusal.
CredentialError to_credential_error(const ErrorPtr& error) {
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  return CredentialError{unreachable ? CredentialFailure::unavailable : CredentialFailure::refused,
                         error->message ? error->message : ""};
}

// D-Bus carries attribute values as UTF-8 strings and refuses anything else; a bad name must
// come back as an error, not reach the marshaller.
std::optional<CredentialError> check_entry_name(std::string_view service, std::string_view key) {
  for (const std::string_view text : {service, key}) {
    if (!text.empty() && !g_utf8_validate_len(text.data(), text.size(), nullptr))
      return CredentialError{CredentialFailure::refused, "entry name is not valid UTF-8 text"};
  }
  return std::nullopt;
}

class SecretServiceStore final : public CredentialStore {
public:
  std::variant<std::string, CredentialError> read(std::string_view service,
                                                  std::string_view key) override {
    if (auto bad = check_entry_name(service, key))
      return *bad;
    const auto attributes = entry_attributes(service, key);
    GError* raw_error = nullptr;
    const ValuePtr value(secret_password_lookupv_binary_sync(credential_schema(), attributes.get(),
                                                             nullptr, &raw_error));
    const ErrorPtr error(raw_error);
    if (error)
      return to_credential_error(error);
    if (!value)
      return CredentialError{CredentialFailure::not_found, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  std::optional<CredentialError> write(std::string_view service, std::string_view key,
                                       std::string_view secret) override {
    if (auto bad = check_entry_name(service, key))
      return bad;
    const auto attributes = entry_attributes(service, key);
    const ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // The label is what keyring managers show; it names the entry, never its secret.
    const std::string label = std::string(key) + "." + std::string(service);
    GError* raw_error = nullptr;
    secret_password_storev_binary_sync(credential_schema(), attributes.get(),
                                       SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                       nullptr, &raw_error);
    const ErrorPtr error(raw_error);
    if (error)
      return to_credential_error(error);
    return std::nullopt;
  }

  std::optional<CredentialError> remove(std::string_view service, std::string_view key) override {
    if (auto bad = check_entry_name(service, key))
      return bad;
    const auto attributes = entry_attributes(service, key);
    GError* raw_error = nullptr;
    const gboolean removed =
        secret_password_clearv_sync(credential_schema(), attributes.get(), nullptr, &raw_error);
    const ErrorPtr error(raw_error);
    if (error)
      return to_credential_error(error);
    if (!removed)
      return CredentialError{CredentialFailure::not_found, {}};
    return std::nullopt;
  }
};

} // namespace

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

} // namespace kalvo::platform
