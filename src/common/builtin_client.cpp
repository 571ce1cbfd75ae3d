#include "common/builtin_client.h"

#include <mutex>

#include "common/build_settings.h"

namespace kalvo::common {
namespace {

std::mutex& override_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<BuiltinOAuthClient>& override_client() {
  static std::optional<BuiltinOAuthClient> client;
  return client;
}

} // namespace

BuiltinOAuthClient builtin_google_client() {
  std::lock_guard lock(override_mutex());
  if (override_client())
    return *override_client();
  return {kBuiltinGoogleClientId, kBuiltinGoogleClientSecret};
}

void use_builtin_google_client(std::optional<BuiltinOAuthClient> client) {
  std::lock_guard lock(override_mutex());
  override_client() = std::move(client);
}

} // namespace kalvo::common
