#include "modules/net/tls_trust.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kalvo::net {
namespace {

// The variable's value when set and not empty, else the system default when it exists.
std::string choose(const char* variable, const char* system_default, bool want_folder) {
  if (const char* value = std::getenv(variable); value && *value)
    return value;
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::status(system_default, ignored);
  const bool exists = want_folder ? std::filesystem::is_directory(status)
                                  : std::filesystem::is_regular_file(status);
  return exists ? std::string(system_default) : std::string();
}

} // namespace

TlsTrust TlsTrust::from_system() {
  return TlsTrust(choose(X509_get_default_cert_file_env(), X509_get_default_cert_file(), false),
                  choose(X509_get_default_cert_dir_env(), X509_get_default_cert_dir(), true));
}

TlsTrust TlsTrust::from_ca_file(std::string path) {
  return TlsTrust(std::move(path), std::string());
}

} // namespace kalvo::net
