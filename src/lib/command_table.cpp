#include "lib/command_table.h"

#include <algorithm>
#include <array>

#include "lib/account_commands.h"
#include "lib/content_commands.h"
#include "lib/message_commands.h"
#include "lib/module_contexts.h"
#include "lib/notification_commands.h"
#include "lib/outlook_commands.h"
#include "lib/rule_commands.h"
#include "lib/rule_import_commands.h"
#include "lib/rule_run_commands.h"
#include "lib/send_commands.h"
#include "lib/sync_commands.h"
#include "lib/update_commands.h"
#include "modules/auth/account_secrets.h"
#include "modules/google/context.h"
#include "modules/google/oauth_client.h"
#include "modules/google/sign_in.h"
#include "modules/rules/rule_matching.h"
#include "modules/search/search.h"
#include "modules/settings/app_settings.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/sync_intervals.h"
#include "records/google_results.h"
#include "records/json/writer.h"
#include "records/rule_results.h"
#include "records/sync_records.h"

namespace kalvo::lib {
namespace {

// --- serving steps ----------------------------------------------------------------------------

Result<std::string> serve_apply_rules_preview(const CommandItem& item, CommandContext&) {
  KALVO_TRY(auto message, extract_rule_preview_message_arg(item));
  KALVO_TRY(auto rules, extract_mail_rules_arg(item));
  std::string reply = records::json::new_reply_buffer();
  records::write_rule_preview_match_list(reply, rules::apply_rules_preview(message, rules));
  return reply;
}

Result<std::string> serve_sync_interval_options(const CommandItem&, CommandContext&) {
  std::string reply = records::json::new_reply_buffer();
  records::write_sync_interval_option_list(reply, sync::sync_interval_options());
  return reply;
}

Result<std::string> serve_initialize_app(const CommandItem&, CommandContext& context) {
  KALVO_TRY(auto result, settings::initialize_app(context.services.settings));
  return records::write_initialize_app_result(result);
}

Result<std::string> serve_save_app_config(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(auto config, extract_app_config_arg(item));
  KALVO_TRY(auto saved, settings::save_app_config(context.services.settings, std::move(config)));
  return records::write_app_config_reply(saved);
}

Result<std::string> serve_google_oauth_settings(const CommandItem&, CommandContext& context) {
  KALVO_TRY(auto view, settings::google_oauth_settings(context.services.settings));
  return records::write_google_oauth_settings_view(view);
}

Result<std::string> serve_save_google_oauth_settings(const CommandItem& item,
                                                     CommandContext& context) {
  KALVO_TRY(auto input, extract_google_oauth_config_arg(item));
  KALVO_TRY(auto view, settings::save_google_oauth_settings(context.services.settings, input));
  return records::write_google_oauth_settings_view(view);
}

Result<std::string> serve_search_cached_messages(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(auto request, extract_search_request_arg(item));
  const std::string db =
      settings::resolve_cache_database_path(context.services.settings.environment).string();
  KALVO_TRY(auto messages, search::search_cached_messages(db, request, context.search_pages));
  return records::write_cached_message_list(messages);
}

Result<std::string> serve_build_google_oauth_url(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto client_id, read_text_arg(item, "clientId"));
  KALVO_TRY(const auto redirect_uri, read_text_arg(item, "redirectUri"));
  KALVO_TRY(const auto state, read_optional_text_arg(item, "state"));
  KALVO_TRY(const auto result, google::build_google_oauth_url(google_context(context.services),
                                                              client_id, redirect_uri, state));
  return records::write_google_oauth_url_result(result);
}

Result<std::string> serve_store_oauth_token(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto token, read_text_arg(item, "token"));
  KALVO_TRY(const auto key,
            auth::store_oauth_token(context.services.settings.credentials, account_id, token));
  std::string reply = records::json::new_reply_buffer();
  records::json::write_json_escaped_string(reply, key);
  return reply;
}

Result<std::string> serve_connect_google_account(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_google_account_connect_request_arg(item));
  KALVO_TRY(const auto result,
            google::connect_google_account(google_context(context.services), request));
  return records::write_google_connect_result(result);
}

Result<std::string> serve_complete_google_oauth(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_google_oauth_connect_request_arg(item));
  KALVO_TRY(const auto result,
            google::complete_google_oauth(google_context(context.services), request));
  return records::write_google_connect_result(result);
}

Result<std::string> serve_logout_google_account(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto config,
            google::logout_google_account(google_context(context.services), account_id));
  return records::write_app_config_reply(config);
}

Result<std::string> serve_test_google_account(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_text_arg(item, "accountId"));
  KALVO_TRY(const auto result,
            google::test_google_account(google_context(context.services), account_id));
  return records::write_google_account_test_result(result);
}

Result<std::string> serve_google_oauth_environment_status(const CommandItem&,
                                                          CommandContext& context) {
  return records::write_google_oauth_environment_status(
      google::google_oauth_environment_status(context.services.settings));
}

constexpr std::string_view kSyncJoinFailure =
    "Não foi possível executar a sincronização em segundo plano: ";
constexpr std::string_view kRulesJoinFailure = "A execução manual das regras falhou: ";

// Sorted by name for the binary search.
constexpr auto kCommands = std::to_array<CommandEntry>({
    sync_command("apply_rules_preview", serve_apply_rules_preview),
    sync_command("build_google_oauth_url", serve_build_google_oauth_url),
    sync_command("cancel_rule_run", serve_cancel_rule_run),
    sync_command("check_for_app_update", serve_check_for_app_update),
    sync_command("complete_google_oauth", serve_complete_google_oauth),
    sync_command("connect_google_account", serve_connect_google_account),
    sync_command("create_quick_rule", serve_create_quick_rule),
    sync_command("delete_custom_folder", serve_delete_custom_folder),
    sync_command("delete_message", serve_delete_message),
    sync_command("download_and_launch_update", serve_download_and_launch_update),
    sync_command("download_message_attachments", serve_download_message_attachments),
    sync_command("empty_trash", serve_empty_trash),
    sync_command("export_mail_rules", serve_export_mail_rules),
    sync_command("get_installer_status", serve_get_installer_status),
    sync_command("google_oauth_environment_status", serve_google_oauth_environment_status),
    sync_command("google_oauth_settings", serve_google_oauth_settings),
    sync_command("import_mail_rules", serve_import_mail_rules),
    sync_command("import_outlook_classic_rules", serve_import_outlook_classic_rules),
    sync_command("initialize_app", serve_initialize_app),
    sync_command("list_message_attachments", serve_list_message_attachments),
    sync_command("list_rule_folders", serve_list_rule_folders),
    sync_command("list_rule_history", serve_list_rule_history),
    sync_command("logout_google_account", serve_logout_google_account),
    sync_command("mark_message_read", serve_mark_message_read),
    sync_command("move_message_to_folder", serve_move_message_to_folder),
    sync_command("prepare_compose_attachments", serve_prepare_compose_attachments),
    sync_command("preview_mail_rules_import", serve_preview_mail_rules_import),
    sync_command("preview_rule_run", serve_preview_rule_run),
    sync_command("reconcile_rule_destinations", serve_reconcile_rule_destinations),
    sync_command("refresh_message_content", serve_refresh_message_content),
    sync_command("remove_mail_account", serve_remove_mail_account),
    sync_command("render_signature_for_account", serve_render_signature_for_account),
    async_command("run_rules_now", serve_run_rules_now, kRulesJoinFailure),
    async_command("run_sync_once", serve_run_sync_once, kSyncJoinFailure),
    sync_command("save_app_config", serve_save_app_config),
    sync_command("save_google_oauth_settings", serve_save_google_oauth_settings),
    sync_command("save_mail_rules", serve_save_mail_rules),
    sync_command("search_cached_messages", serve_search_cached_messages),
    sync_command("send_smtp_message", serve_send_smtp_message),
    sync_command("set_message_important", serve_set_message_important),
    sync_command("show_mail_notification", serve_show_mail_notification),
    sync_command("store_oauth_token", serve_store_oauth_token),
    sync_command("sync_interval_options", serve_sync_interval_options),
    sync_command("test_google_account", serve_test_google_account),
    sync_command("test_imap_connection", serve_test_imap_connection),
    sync_command("test_smtp_connection", serve_test_smtp_connection),
    sync_command("upsert_mail_account", serve_upsert_mail_account),
});
static_assert(kCommands.size() == 47);

constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < kCommands.size(); ++i)
    if (!(kCommands[i - 1].name < kCommands[i].name))
      return false;
  return true;
}
static_assert(sorted_by_name());

} // namespace

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  // No command name is shorter than 11 or longer than 31 bytes.
  if (name.size() < 11 || name.size() > 31)
    return nullptr;
  const auto it =
      std::lower_bound(table.begin(), table.end(), name,
                       [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

std::span<const CommandEntry> command_entries() {
  return kCommands;
}

} // namespace kalvo::lib
