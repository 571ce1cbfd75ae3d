// Every call from the page to the native side goes through invoke_command. There is no browser
// fallback: outside the desktop shell the bridge is missing and every wrapper fails with that
// script error, so no configuration or secret is ever kept in the browser's storage.

import type { KalvoBridge } from "./bridge";
import type {
  AppConfig,
  AttachmentDownloadResult,
  CachedAttachment,
  CachedMessage,
  ConnectionTestRequest,
  ConnectionTestResult,
  CreateQuickRuleRequest,
  DeleteCustomFolderRequest,
  DeleteMessageRequest,
  DownloadAttachmentsRequest,
  EmptyTrashRequest,
  GoogleAccountConnectRequest,
  GoogleAccountTestResult,
  GoogleConnectResult,
  GoogleOAuthConfig,
  GoogleOAuthConnectRequest,
  GoogleOAuthEnvironmentStatus,
  GoogleOAuthSettingsView,
  InitializeAppResult,
  InstallerStatus,
  MailAccountInput,
  MailRule,
  MessageImportantRequest,
  MessageReadRequest,
  MoveMessageRequest,
  OutgoingAttachment,
  OutlookRulesPreview,
  QuickRuleResult,
  RuleDestinationsResult,
  RuleFolderOption,
  RuleHistoryEntry,
  RuleRunPreview,
  RuleRunPreviewRequest,
  RuleRunRequest,
  RuleRunResult,
  RulesExportDocument,
  RulesImportPreview,
  RulesImportRequest,
  SearchRequest,
  SendEmailRequest,
  SendEmailResult,
  SyncIntervalOption,
  SyncResult,
  UpdateLaunchResult,
  UpdateStatus,
} from "./records";
import { EMPTY_REPLY_HINT, SYNC_FAILED } from "./texts";

// Looked up at each use: the bridge may appear after this module was loaded.
export function is_desktop_shell(): boolean {
  return typeof window !== "undefined" && window.kalvoBridge !== undefined;
}

// Resolves with the command's JSON result; rejects with its error text, a plain string. Outside
// the shell the bridge does not exist and the call fails with the script error of reaching it.
export async function invoke_command<T>(
  command: string,
  args?: Record<string, unknown>,
): Promise<T> {
  const bridge = window.kalvoBridge as KalvoBridge;
  return (await bridge.invoke(command, args)) as T;
}

// The native parser's text for an empty document, as the commands pass it on.
const EMPTY_REPLY_TEXT = "expected value at line 1 column 1";

// The text a failed call carries: an error object's message or the thrown text, else "".
function error_text(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : "";
}

// The notice text for a failed command: its own text unchanged, the view's fallback when it
// carries none.
export function describe_command_error(error: unknown, fallback: string): string {
  const own = error_text(error);
  // An error object's message counts as it stands; a thrown text only when it is not blank.
  const counted = error instanceof Error ? own : own.trim();
  const text = counted ? own : fallback;
  return text.trim() === EMPTY_REPLY_TEXT ? `${fallback} ${EMPTY_REPLY_HINT}` : text;
}

// What the settings views show when a connection test call throws.
export function failed_connection_test(error: unknown, fallback: string): ConnectionTestResult {
  return { ok: false, detail: describe_command_error(error, fallback), latencyMs: 0 };
}

// --- configuration -------------------------------------------------------------------------

export function initialize_app(): Promise<InitializeAppResult> {
  return invoke_command("initialize_app");
}

export function save_app_config(config: AppConfig): Promise<AppConfig> {
  return invoke_command("save_app_config", { config });
}

export function get_installer_status(): Promise<InstallerStatus> {
  return invoke_command("get_installer_status");
}

export function google_oauth_environment_status(): Promise<GoogleOAuthEnvironmentStatus> {
  return invoke_command("google_oauth_environment_status");
}

export function google_oauth_settings(): Promise<GoogleOAuthSettingsView> {
  return invoke_command("google_oauth_settings");
}

export function save_google_oauth_settings(
  settings: GoogleOAuthConfig,
): Promise<GoogleOAuthSettingsView> {
  return invoke_command("save_google_oauth_settings", { settings });
}

// --- rules ---------------------------------------------------------------------------------

export function save_mail_rules(rules: MailRule[]): Promise<AppConfig> {
  return invoke_command("save_mail_rules", { rules });
}

// No account chosen yet: nothing to list, and nothing is asked of the native side.
export async function list_rule_folders(accountId: string): Promise<RuleFolderOption[]> {
  if (!accountId) return [];
  return invoke_command("list_rule_folders", { accountId });
}

export function reconcile_rule_destinations(accountId: string): Promise<RuleDestinationsResult> {
  return invoke_command("reconcile_rule_destinations", { accountId });
}

export function create_quick_rule(request: CreateQuickRuleRequest): Promise<QuickRuleResult> {
  return invoke_command("create_quick_rule", { request });
}

export function list_rule_history(
  accountId?: string | null,
  ruleId?: string | null,
  limit = 100,
): Promise<RuleHistoryEntry[]> {
  return invoke_command("list_rule_history", {
    accountId: accountId ?? null,
    ruleId: ruleId ?? null,
    limit,
  });
}

export function export_mail_rules(accountIds: string[] = []): Promise<RulesExportDocument> {
  return invoke_command("export_mail_rules", { request: { accountIds } });
}

export function preview_mail_rules_import(
  document: RulesExportDocument,
): Promise<RulesImportPreview> {
  return invoke_command("preview_mail_rules_import", { document });
}

export function import_mail_rules(request: RulesImportRequest): Promise<AppConfig> {
  return invoke_command("import_mail_rules", { request });
}

export function import_outlook_classic_rules(): Promise<OutlookRulesPreview> {
  return invoke_command("import_outlook_classic_rules");
}

export function preview_rule_run(request: RuleRunPreviewRequest): Promise<RuleRunPreview> {
  return invoke_command("preview_rule_run", { request });
}

export function run_rules_now(request: RuleRunRequest): Promise<RuleRunResult> {
  return invoke_command("run_rules_now", { request });
}

export async function cancel_rule_run(runId: string): Promise<void> {
  await invoke_command("cancel_rule_run", { runId });
}

// --- accounts and messages -----------------------------------------------------------------

export function upsert_mail_account(input: MailAccountInput): Promise<AppConfig> {
  return invoke_command("upsert_mail_account", { input });
}

export function remove_mail_account(accountId: string): Promise<AppConfig> {
  return invoke_command("remove_mail_account", { accountId });
}

export function delete_custom_folder(request: DeleteCustomFolderRequest): Promise<AppConfig> {
  return invoke_command("delete_custom_folder", { request });
}

export function mark_message_read(request: MessageReadRequest): Promise<AppConfig> {
  return invoke_command("mark_message_read", { request });
}

export function move_message_to_folder(request: MoveMessageRequest): Promise<AppConfig> {
  return invoke_command("move_message_to_folder", { request });
}

export function set_message_important(request: MessageImportantRequest): Promise<AppConfig> {
  return invoke_command("set_message_important", { request });
}

export function delete_message(request: DeleteMessageRequest): Promise<AppConfig> {
  return invoke_command("delete_message", { request });
}

export function empty_trash(request: EmptyTrashRequest): Promise<AppConfig> {
  return invoke_command("empty_trash", { request });
}

export function test_imap_connection(request: ConnectionTestRequest): Promise<ConnectionTestResult> {
  return invoke_command("test_imap_connection", { request });
}

export function test_smtp_connection(request: ConnectionTestRequest): Promise<ConnectionTestResult> {
  return invoke_command("test_smtp_connection", { request });
}

export function search_cached_messages(request: SearchRequest): Promise<CachedMessage[]> {
  return invoke_command("search_cached_messages", { request });
}

export function sync_interval_options(): Promise<SyncIntervalOption[]> {
  return invoke_command("sync_interval_options");
}

// The notice line always gets a text, the native one when there is one.
export async function run_sync_once(accountId: string): Promise<SyncResult> {
  try {
    return await invoke_command<SyncResult>("run_sync_once", { accountId });
  } catch (error) {
    throw new Error(error_text(error) || SYNC_FAILED);
  }
}

export function send_smtp_message(request: SendEmailRequest): Promise<SendEmailResult> {
  return invoke_command("send_smtp_message", { request });
}

export function download_message_attachments(
  request: DownloadAttachmentsRequest,
): Promise<AttachmentDownloadResult> {
  return invoke_command("download_message_attachments", { request });
}

export function prepare_compose_attachments(
  request: DownloadAttachmentsRequest,
): Promise<OutgoingAttachment[]> {
  return invoke_command("prepare_compose_attachments", { request });
}

export function list_message_attachments(message: {
  messageId: string;
}): Promise<CachedAttachment[]> {
  return invoke_command("list_message_attachments", { messageId: message.messageId });
}

export function refresh_message_content(
  accountId: string,
  messageId: string,
): Promise<CachedMessage> {
  return invoke_command("refresh_message_content", { accountId, messageId });
}

// --- Google --------------------------------------------------------------------------------

export function connect_google_account(
  request: GoogleAccountConnectRequest = {},
): Promise<GoogleConnectResult> {
  return invoke_command("connect_google_account", { request });
}

export function complete_google_oauth(
  request: GoogleOAuthConnectRequest,
): Promise<GoogleConnectResult> {
  return invoke_command("complete_google_oauth", { request });
}

export function logout_google_account(accountId: string): Promise<AppConfig> {
  return invoke_command("logout_google_account", { accountId });
}

export function test_google_account(accountId: string): Promise<GoogleAccountTestResult> {
  return invoke_command("test_google_account", { accountId });
}

// --- updates -------------------------------------------------------------------------------

export function check_for_app_update(): Promise<UpdateStatus> {
  return invoke_command("check_for_app_update");
}

export function download_and_launch_update(): Promise<UpdateLaunchResult> {
  return invoke_command("download_and_launch_update");
}
