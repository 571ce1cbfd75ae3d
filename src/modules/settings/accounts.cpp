/*
 * Adds, updates and removes mail accounts in the configuration document while their passwords live
 * in the credential store. Both commands first load the document to find the account and do the
 * credential work, then pass update_app_config a callback that edits the document it is handed.
 * Nothing changed in the first copy is saved. An error returned by the callback keeps the edit
 * from being saved, but credential changes made before it are not rolled back.
 */
#include "modules/settings/accounts.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/text.h"
#include "common/uuid.h"
#include "modules/auth/account_secrets.h"
#include "modules/auth/vault.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"

namespace kalvo::settings {
namespace {

// One minute to one day, both ends allowed.
constexpr std::uint64_t kMinSyncIntervalSeconds = 60;
constexpr std::uint64_t kMaxSyncIntervalSeconds = 86400;

// Compares ids exactly, without trimming, and gives null for an unknown id. The pointer leads into
// config.accounts, so it must not be used after that vector grows or shrinks.
records::MailAccount* find_account(records::AppConfig& config, std::string_view id) {
  const auto found =
      std::find_if(config.accounts.begin(), config.accounts.end(),
                   [&](const records::MailAccount& entry) { return entry.id == id; });
  return found == config.accounts.end() ? nullptr : &*found;
}

std::string choose_account_id(const records::AppConfig& config,
                              const records::MailAccountInput& input) {
  // A given id is not checked against the document: if no account has it, upsert_mail_account adds
  // one under that id.
  if (input.id)
    return *input.id;
  const std::string_view email = common::trim(input.email);
  for (const records::MailAccount& account : config.accounts)
    if (common::ascii_iequals(common::trim(account.email), email))
      return account.id;
  return common::new_uuid_v4();
}

// Starts from an empty record, so a stored value survives only if it is carried over here: the
// folders and lastSyncAt. The caller settles secret_ref; input.auth.secretRef is ignored.
records::MailAccount build_account(const records::MailAccountInput& input, std::string id,
                                   const records::MailAccount* stored,
                                   std::optional<std::string> secret_ref) {
  records::MailAccount account;
  account.id = std::move(id);
  account.displayName = input.displayName;
  account.email = input.email;
  account.provider = input.provider;
  account.enabled = input.enabled;
  account.imap = input.imap;
  account.smtp = input.smtp;
  account.auth.method = input.auth.method;
  account.auth.googleClientId = input.auth.googleClientId;
  account.auth.googleClientSecret = input.auth.googleClientSecret;
  account.auth.googleTenant = input.auth.googleTenant;
  account.auth.username = common::is_blank(input.auth.username) ? input.email : input.auth.username;
  account.auth.secretRef = std::move(secret_ref);
  // 0 becomes 60, 300 stays 300 and 100000 becomes 86400.
  account.syncIntervalSeconds =
      std::clamp(input.syncIntervalSeconds, kMinSyncIntervalSeconds, kMaxSyncIntervalSeconds);
  // A stored account with an empty folder list is treated like a new one and gets the defaults.
  account.folders =
      stored && !stored->folders.empty() ? stored->folders : default_account_folders();
  account.signatureId = input.signatureId;
  if (stored)
    account.lastSyncAt = stored->lastSyncAt;
  return account;
}

} // namespace

std::vector<records::MailFolder> default_account_folders() {
  const auto folder = [](const char* id, const char* name) {
    return records::MailFolder{id, name, id, 0};
  };
  return {
      folder("inbox", "Caixa de entrada"),
      folder("sent", "Enviados"),
      folder("drafts", "Rascunhos"),
      folder("archive", "Arquivo"),
      folder("important", "Importantes"),
      folder("trash", "Lixeira"),
      folder("spam", "Spam"),
  };
}

Result<records::AppConfig> upsert_mail_account(const Context& context,
                                               const records::MailAccountInput& input) {
  KALVO_TRY(const records::AppConfig loaded, load_app_config(context));
  const std::string id = choose_account_id(loaded, input);

  // The credential store is written before the configuration lock is taken: its wait must not
  // hold up every other save.
  std::optional<std::string> written_ref;
  // A missing or blank secret means "keep the current one", so it never erases a password.
  if (input.secret && !common::is_blank(*input.secret)) {
    std::string key = fmt::format("account:{}:mail-secret", id);
    KALVO_CHECK(auth::write_vault_secret(context.credentials, key, common::trim(*input.secret)));
    written_ref = std::move(key);
  }

  const std::string db = resolve_cache_database_path(context.environment).string();
  return update_app_config(context, [&](records::AppConfig& config) -> Result<void> {
    // Looked up again because the document may have changed since the first load, and because the
    // pointer must lead into the copy being saved.
    records::MailAccount* stored = find_account(config, id);
    std::optional<std::string> secret_ref =
        written_ref ? written_ref : (stored ? stored->auth.secretRef : std::nullopt);
    records::MailAccount account = build_account(input, id, stored, std::move(secret_ref));
    // Copied out before account is moved from below.
    const std::string email = account.email;
    if (stored)
      *stored = std::move(account);
    else
      config.accounts.push_back(std::move(account));
    // Runs inside the callback so that a failed hand-over also drops the account edit.
    auto reassigned = context.storage.reassign_cached_messages_by_address(db, id, email);
    if (!reassigned)
      return reassigned.take_error();
    return {};
  });
}

Result<records::AppConfig> remove_mail_account(const Context& context,
                                               std::string_view account_id) {
  KALVO_TRY(records::AppConfig loaded, load_app_config(context));
  if (const records::MailAccount* account = find_account(loaded, account_id)) {
    // The reference may name one of the two entries deleted below, which is then asked for twice.
    if (account->auth.secretRef)
      KALVO_CHECK(auth::delete_account_secret(context.credentials, *account->auth.secretRef));
    KALVO_CHECK(
        auth::delete_vault_secret(context.credentials, auth::google_oauth_entry_key(account->id)));
    KALVO_CHECK(auth::delete_vault_secret(context.credentials,
                                          fmt::format("account:{}:mail-secret", account->id)));
  }

  return update_app_config(context, [&](records::AppConfig& config) -> Result<void> {
    const auto owned = [&](const auto& entry) { return entry.accountId == account_id; };
    std::erase_if(config.accounts,
                  [&](const records::MailAccount& entry) { return entry.id == account_id; });
    std::erase_if(config.signatures, owned);
    std::erase_if(config.rules, owned);
    // Must follow the erasures, so that the removed account's rules are not passed on.
    return store_config_rules(context, config);
  });
}

} // namespace kalvo::settings
