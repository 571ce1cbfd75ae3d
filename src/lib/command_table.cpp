#include "lib/command_table.h"

#include <algorithm>
#include <array>

namespace kalvo::lib {
namespace {

// Answered by the commands whose bodies are not part of this build yet.
constexpr std::string_view kNotAvailable =
    "Este comando ainda não está disponível nesta versão do Kalvo.";

Result<std::string> not_available(const CommandItem&, CommandContext&) {
  return fail(std::string(kNotAvailable));
}

constexpr std::string_view kSyncJoinFailure =
    "Não foi possível executar a sincronização em segundo plano: ";
constexpr std::string_view kRulesJoinFailure = "A execução manual das regras falhou: ";

// Sorted by name for the binary search.
constexpr auto kCommands = std::to_array<CommandEntry>({
    sync_command("apply_rules_preview", not_available),
    sync_command("build_google_oauth_url", not_available),
    sync_command("cancel_rule_run", not_available),
    sync_command("check_for_app_update", not_available),
    sync_command("complete_google_oauth", not_available),
    sync_command("connect_google_account", not_available),
    sync_command("create_quick_rule", not_available),
    sync_command("delete_custom_folder", not_available),
    sync_command("delete_message", not_available),
    sync_command("download_and_launch_update", not_available),
    sync_command("download_message_attachments", not_available),
    sync_command("empty_trash", not_available),
    sync_command("export_mail_rules", not_available),
    sync_command("get_installer_status", not_available),
    sync_command("google_oauth_environment_status", not_available),
    sync_command("google_oauth_settings", not_available),
    sync_command("import_mail_rules", not_available),
    sync_command("import_outlook_classic_rules", not_available),
    sync_command("initialize_app", not_available),
    sync_command("list_message_attachments", not_available),
    sync_command("list_rule_folders", not_available),
    sync_command("list_rule_history", not_available),
    sync_command("logout_google_account", not_available),
    sync_command("mark_message_read", not_available),
    sync_command("move_message_to_folder", not_available),
    sync_command("prepare_compose_attachments", not_available),
    sync_command("preview_mail_rules_import", not_available),
    sync_command("preview_rule_run", not_available),
    sync_command("reconcile_rule_destinations", not_available),
    sync_command("refresh_message_content", not_available),
    sync_command("remove_mail_account", not_available),
    sync_command("render_signature_for_account", not_available),
    async_command("run_rules_now", not_available, kRulesJoinFailure),
    async_command("run_sync_once", not_available, kSyncJoinFailure),
    sync_command("save_app_config", not_available),
    sync_command("save_google_oauth_settings", not_available),
    sync_command("save_mail_rules", not_available),
    sync_command("search_cached_messages", not_available),
    sync_command("send_smtp_message", not_available),
    sync_command("set_message_important", not_available),
    sync_command("show_mail_notification", not_available),
    sync_command("store_oauth_token", not_available),
    sync_command("sync_interval_options", not_available),
    sync_command("test_google_account", not_available),
    sync_command("test_imap_connection", not_available),
    sync_command("test_smtp_connection", not_available),
    sync_command("upsert_mail_account", not_available),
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
