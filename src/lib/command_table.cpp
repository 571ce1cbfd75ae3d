/*
 * Holds the fixed table that ties each command name to its serving step and finds entries in such
 * a table by binary search. The search works only on sorted names, so the order of the built-in
 * table is checked at compile time, as is its size. The same lookup also serves tables supplied by
 * a caller, whose order is then the caller's duty. A found entry tells the caller how to run the
 * command and which text to put before the message of a failed background job.
 */
#include "lib/command_table.h"

#include <algorithm>
#include <array>

#include "lib/account_commands.h"
#include "lib/content_commands.h"
#include "lib/google_commands.h"
#include "lib/message_commands.h"
#include "lib/notification_commands.h"
#include "lib/outlook_commands.h"
#include "lib/rule_commands.h"
#include "lib/rule_import_commands.h"
#include "lib/rule_run_commands.h"
#include "lib/search_commands.h"
#include "lib/send_commands.h"
#include "lib/settings_commands.h"
#include "lib/sync_commands.h"
#include "lib/update_commands.h"

namespace kalvo::lib {
namespace {

// Both prefixes end in a colon and a space because the exception text is appended to them
// directly.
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
// The array takes its size from the rows, so this number has to change together with them when a
// command is added or removed.
static_assert(kCommands.size() == 47);

// Compares each name with the one before it. The comparison is strict, so a duplicate is rejected
// as well as a misplaced row; either would make an entry unreachable or leave it to chance which
// one is found.
constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < kCommands.size(); ++i)
    if (!(kCommands[i - 1].name < kCommands[i].name))
      return false;
  return true;
}
// A row added in the wrong place stops the build here, instead of surfacing as a command that
// can't be found.
static_assert(sorted_by_name());

} // namespace

// Returns a pointer into the caller's table, valid only as long as that table's storage.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  // No command name is shorter than 11 or longer than 31 bytes.
  if (name.size() < 11 || name.size() > 31)
    return nullptr;
  const auto it =
      std::lower_bound(table.begin(), table.end(), name,
                       [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // The search gives the first entry not less than the name, which may be the end or a different
  // command. For "run_sync_onc" it stops at "run_sync_once", and the equality test turns that into
  // nullptr. The end has to be ruled out before the entry is read.
  return it != table.end() && it->name == name ? &*it : nullptr;
}

// The view refers to a constant with static storage, so it and pointers to its entries stay valid
// in jobs that run later.
std::span<const CommandEntry> command_entries() {
  return kCommands;
}

} // namespace kalvo::lib
