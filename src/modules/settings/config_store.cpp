#include "modules/settings/config_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "common/build_settings.h"
#include "common/text.h"
#include "modules/settings/config_writer.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/file_store.h"
#include "modules/settings/oauth_secret_store.h"
#include "modules/settings/storage.h"
#include "modules/settings/storage_services.h"
#include "records/system_mailboxes.h"

namespace kalvo::settings {

using records::AppConfig;
using records::MailRule;

namespace {

constexpr std::string_view kLegacyAppName = "Velto Mail";
constexpr std::string_view kLegacyPresetColor = "#1f7a8c";

// Values that older versions wrote and this one replaces. Sets `changed` for each.
void apply_upgrades(AppConfig& config, bool& changed) {
  const auto replace = [&](std::string& value, std::string replacement) {
    value = std::move(replacement);
    changed = true;
  };
  const std::string old_manifest = legacy_manifest_url();
  if (!old_manifest.empty() && common::trim(config.updates.manifestUrl) == old_manifest)
    replace(config.updates.manifestUrl, records::default_manifest_url());
  if (config.version != common::kAppVersion)
    replace(config.version, common::kAppVersion);
  if (common::trim(config.appName) == kLegacyAppName)
    replace(config.appName, "Kalvo");
  if (common::trim(config.theme.customAppName) == kLegacyAppName)
    replace(config.theme.customAppName, "Kalvo");
  if (config.theme.presetId == "velto" &&
      config.theme.primaryColor.size() == kLegacyPresetColor.size() &&
      common::ascii_iequals(config.theme.primaryColor, kLegacyPresetColor))
    replace(config.theme.primaryColor, records::default_primary_color());
}

// The document's own copy of the client secret leaves the file for the credential store.
Result<void> move_config_client_secret(const Context& context, AppConfig& config,
                                       const std::filesystem::path& path, bool& changed) {
  std::string& secret = config.googleOauth.clientSecret;
  if (secret.empty())
    return {};
  if (!common::is_blank(secret)) {
    if (auto moved =
            detail::write_oauth_secret(context.credentials, kConfigOAuthClientSecretEntry, secret);
        !moved)
      return fail(fmt::format(
          "Não foi possível mover o Client Secret OAuth de {} para o cofre de credenciais: {}",
          path.string(), moved.error()));
  }
  secret.clear();
  changed = true;
  return {};
}

// An account's own OAuth client secret never belongs in the file (every save drops it) nor in a
// reply. One that an older edition or a hand edit left in the file goes at the next load, which
// then rewrites the file without it.
void drop_account_client_secrets(AppConfig& config, bool& changed) {
  for (auto& account : config.accounts) {
    if (account.auth.googleClientSecret) {
      account.auth.googleClientSecret.reset();
      changed = true;
    }
  }
}

// What a reply must not carry back to the page.
void clear_reply_secrets(AppConfig& config) {
  config.googleOauth.clientSecret.clear();
  bool ignored = false;
  drop_account_client_secrets(config, ignored);
}

// Keeps the document's rules in step with the rule store. Until the store remembers the move,
// the document's rules are the source and are stored once; from then on the stored rules are
// the master copy and replace the document's.
Result<void> reconcile_rules(const Context& context, AppConfig& config, bool& changed) {
  auto& services = context.storage;
  const std::string db = resolve_cache_database_path(context.environment).string();
  KALVO_TRY(const bool migrated, services.is_config_rules_migrated(db));
  if (migrated) {
    KALVO_TRY(auto stored, services.load_mail_rules(db));
    auto normalized = services.normalize_mail_rules(stored, config.accounts);
    std::vector<MailRule> rules;
    if (normalized != stored) {
      KALVO_TRY(rules, services.replace_mail_rules(db, normalized, "remote-destination-v2"));
    } else {
      rules = std::move(normalized);
    }
    if (rules != config.rules) {
      config.rules = std::move(rules);
      changed = true;
    }
    return {};
  }
  auto normalized = services.normalize_mail_rules(config.rules, config.accounts);
  KALVO_TRY(auto stored, services.replace_mail_rules(db, normalized, "config-json-migration"));
  KALVO_CHECK(services.mark_config_rules_migrated(db));
  if (stored != config.rules)
    changed = true;
  config.rules = std::move(stored);
  return {};
}

} // namespace

std::string legacy_manifest_url() {
  const std::string current = records::default_manifest_url();
  constexpr std::string_view secure = "https://";
  if (!current.starts_with(secure))
    return {};
  return "http://" + current.substr(secure.size());
}

Result<AppConfig> load_app_config(const Context& context) {
  detail::ConfigFilesLock lock(context.environment);
  KALVO_CHECK(prepare_app_storage(context));
  const auto path = resolve_config_path(context.environment);
  KALVO_TRY(const std::string raw, detail::read_utf8_file(path));
  const auto [rest, had_mark] = detail::skip_byte_order_marks(raw);

  bool changed = had_mark;
  AppConfig config;
  if (common::is_blank(rest)) {
    // The default document replaces a blank file, but it still takes the stored rules below, so
    // the next save cannot wipe them.
    config = records::default_app_config();
    changed = true;
  } else {
    auto parsed = records::read_app_config(rest);
    if (!parsed)
      return fail(fmt::format("Arquivo {} inválido. Corrija ou remova o arquivo para que o "
                              "aplicativo possa recriá-lo: {}",
                              path.string(), parsed.error()));
    config = std::move(parsed).value();
  }

  KALVO_CHECK(move_config_client_secret(context, config, path, changed));
  drop_account_client_secrets(config, changed);
  apply_upgrades(config, changed);
  KALVO_CHECK(reconcile_rules(context, config, changed));
  if (changed)
    KALVO_CHECK(save_app_config_file(context, config));
  return config;
}

Result<AppConfig> update_app_config(const Context& context, const ConfigChange& change) {
  detail::ConfigFilesLock lock(context.environment);
  KALVO_TRY(auto config, load_app_config(context));
  KALVO_CHECK(change(config));
  KALVO_CHECK(save_app_config_file(context, config));
  clear_reply_secrets(config);
  return config;
}

Result<void> store_config_rules(const Context& context, AppConfig& config) {
  detail::ConfigFilesLock lock(context.environment);
  auto& services = context.storage;
  const std::string db = resolve_cache_database_path(context.environment).string();
  auto normalized = services.normalize_mail_rules(config.rules, config.accounts);
  KALVO_CHECK(services.validate_mail_rules(normalized, config.accounts));
  KALVO_TRY(config.rules, services.replace_mail_rules(db, normalized, std::nullopt));
  return services.mark_config_rules_migrated(db);
}

// The records compare every field, nested lists included; these name the comparisons the rules
// reconciliation makes.
bool compare_mail_rules(const std::vector<MailRule>& a, const std::vector<MailRule>& b,
                        std::size_t n) {
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

bool compare_rule_conditions(const std::vector<records::RuleCondition>& a,
                             const std::vector<records::RuleCondition>& b, std::size_t n) {
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

bool compare_rule_actions(const records::RuleAction& a, const records::RuleAction& b) {
  return a == b;
}

namespace {

// The document as the file holds it now; empty when there is none that reads.
AppConfig stored_app_config(const Context& context) {
  auto raw = detail::read_utf8_file(resolve_config_path(context.environment));
  if (!raw)
    return {};
  auto parsed = records::read_app_config(detail::skip_byte_order_marks(*raw).rest);
  return parsed ? std::move(parsed).value() : AppConfig{};
}

bool is_stored_custom_folder(const AppConfig& stored, std::string_view account_id,
                             const records::MailFolder& folder) {
  for (const auto& account : stored.accounts) {
    if (account.id != account_id)
      continue;
    for (const auto& kept : account.folders)
      if (kept.kind == "custom" && kept.id == folder.id &&
          common::trim(kept.name) == common::trim(folder.name))
        return true;
  }
  return false;
}

// A folder made in the app whose name is a system folder's mailbox would send the mail moved
// into it back where it was: such a name is refused when the folder is made. One stored before
// keeps working (its mail goes to a mailbox of its own).
Result<void> check_new_custom_folders(const Context& context, const AppConfig& config) {
  std::optional<AppConfig> stored;
  for (const auto& account : config.accounts) {
    for (const auto& folder : account.folders) {
      if (folder.kind != "custom" || !records::is_system_mailbox_name(folder.name))
        continue;
      if (!stored)
        stored = stored_app_config(context);
      if (!is_stored_custom_folder(*stored, account.id, folder))
        return fail(ErrorKind::invalid_input, records::reserved_folder_name_error(folder.name));
    }
  }
  return {};
}

} // namespace

Result<AppConfig> save_app_config(const Context& context, AppConfig config) {
  detail::ConfigFilesLock lock(context.environment);
  KALVO_CHECK(check_new_custom_folders(context, config));
  KALVO_CHECK(store_config_rules(context, config));
  KALVO_CHECK(save_app_config_file(context, config));
  clear_reply_secrets(config);
  return config;
}

Result<records::InitializeAppResult> initialize_app(const Context& context) {
  // The load prepares the storage first.
  KALVO_TRY(auto config, load_app_config(context));
  const std::string db = resolve_cache_database_path(context.environment).string();
  for (const auto& account : config.accounts) {
    auto reassigned =
        context.storage.reassign_cached_messages_by_address(db, account.id, account.email);
    if (!reassigned)
      return reassigned.take_error();
  }
  return records::InitializeAppResult{resolve_app_data_dir(context.environment).string(),
                                      resolve_config_path(context.environment).string(), db,
                                      std::move(config)};
}

} // namespace kalvo::settings
