/*
 * Prepares a configuration document for disk and saves it. A save takes the configuration files'
 * lock before it looks up the path, keeps it until return, and works on a copy throughout. The
 * client secret goes to the credential store before the file is replaced, so a refusal there
 * leaves the old file in place.
 */
#include "modules/settings/config_writer.h"

#include <algorithm>

#include "common/text.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/file_store.h"
#include "modules/settings/oauth_secret_store.h"

namespace kalvo::settings {

std::uint64_t clamp_sync_interval_seconds(std::uint64_t seconds) {
  return std::clamp<std::uint64_t>(seconds, 60, 86400);
}

records::AppConfig config_file_form(const records::AppConfig& config) {
  records::AppConfig copy = config;
  copy.sync.defaultIntervalSeconds = clamp_sync_interval_seconds(copy.sync.defaultIntervalSeconds);
  for (auto& account : copy.accounts) {
    account.auth.googleClientSecret.reset();
    if (records::is_google_oauth_account(account))
      account.auth.googleClientId.reset();
    account.syncIntervalSeconds = clamp_sync_interval_seconds(account.syncIntervalSeconds);
  }
  return copy;
}

Result<void> save_app_config_file(const Context& context, const records::AppConfig& config) {
  detail::ConfigFilesLock lock(context.environment);
  const auto path = resolve_config_path(context.environment);
  KALVO_CHECK(detail::create_private_dirs(path.parent_path()));

  records::AppConfig copy = config_file_form(config);
  std::string& secret = copy.googleOauth.clientSecret;
  if (!common::is_blank(secret))
    KALVO_CHECK(
        detail::write_oauth_secret(context.credentials, kConfigOAuthClientSecretEntry, secret));
  // Cleared even when blank: a secret of two spaces skips the store, and would otherwise reach the
  // file as it is.
  secret.clear();

  return detail::replace_file_atomically(path, records::to_pretty_json(copy),
                                         context.before_rename);
}

} // namespace kalvo::settings
