// The configuration as every view receives it, and the selection rules over it.

import { DEFAULT_CONFIG, LEGACY_PRODUCT_NAME, PRODUCT_NAME } from "../defaults";
import type { AppConfig, MailAccount, ThemeConfig } from "../records";
import { resolve_theme_preset_id } from "../theme";
import * as texts from "../texts";

const LEGACY_PRIMARY = "#1f7a8c";

// A stored theme over the defaults, with the legacy name and colour brought up to date.
export function normalize_theme(stored: Partial<ThemeConfig> | undefined): ThemeConfig {
  const theme: ThemeConfig = { ...DEFAULT_CONFIG.theme, ...(stored ?? {}) };
  if (theme.customAppName === LEGACY_PRODUCT_NAME) theme.customAppName = PRODUCT_NAME;
  if (theme.presetId === "velto" && (theme.primaryColor ?? "").toLowerCase() === LEGACY_PRIMARY) {
    theme.primaryColor = DEFAULT_CONFIG.theme.primaryColor;
  }
  if (!stored?.presetId) theme.presetId = resolve_theme_preset_id(theme);
  return theme;
}

// The configuration completed with the interface's defaults, section by section. The OAuth
// section ("googleOauth") passes through as the native side sent it.
export function normalize_app_config(copy: AppConfig | undefined | null): AppConfig {
  const source: Partial<AppConfig> = copy ?? DEFAULT_CONFIG;
  const config = { ...structuredClone(DEFAULT_CONFIG), ...source } as AppConfig;
  if (config.appName === LEGACY_PRODUCT_NAME) config.appName = PRODUCT_NAME;
  config.theme = normalize_theme(source.theme);
  config.sync = { ...DEFAULT_CONFIG.sync, ...(source.sync ?? {}) };
  config.notifications = { ...DEFAULT_CONFIG.notifications, ...(source.notifications ?? {}) };
  const updates = { ...DEFAULT_CONFIG.updates, ...(source.updates ?? {}) };
  const manifestUrl = typeof source.updates?.manifestUrl === "string" ? source.updates.manifestUrl.trim() : "";
  updates.manifestUrl = manifestUrl || DEFAULT_CONFIG.updates.manifestUrl;
  config.updates = updates;
  return config;
}

export function enabled_accounts(accounts: readonly MailAccount[]): MailAccount[] {
  return accounts.filter((account) => account.enabled === true);
}

export function pick_active_account_id(
  accounts: readonly MailAccount[],
  preferred?: string | null,
): string {
  const enabled = enabled_accounts(accounts);
  if (preferred && enabled.some((account) => account.id === preferred)) return preferred;
  return enabled[0]?.id ?? "";
}

export function pick_folder_id(
  account: MailAccount | undefined | null,
  preferred?: string | null,
  excluded?: string | null,
): string {
  const folders = (account?.folders ?? []).filter((folder) => folder.id !== excluded);
  const has = (id: string) => folders.some((folder) => folder.id === id);
  if (preferred && has(preferred)) return preferred;
  if (has("inbox")) return "inbox";
  if (has("archive")) return "archive";
  return folders[0]?.id ?? "inbox";
}

export function pick_destination_folder_id(
  account: MailAccount | undefined | null,
  excluded: string,
): string {
  const folders = (account?.folders ?? []).filter((folder) => folder.id !== excluded);
  const has = (id: string) => folders.some((folder) => folder.id === id);
  if (has("archive")) return "archive";
  if (has("inbox")) return "inbox";
  return folders[0]?.id ?? "";
}

export function format_unread_count(count: number): string {
  if (!Number.isFinite(count) || count < 0) return "0";
  if (count > 999) return "999+";
  return String(Math.floor(count));
}

const SHORT_DATE = new Intl.DateTimeFormat("pt-BR", {
  day: "2-digit",
  month: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
});
const LONG_DATE = new Intl.DateTimeFormat("pt-BR", {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

function format_date(text: string | null | undefined, format: Intl.DateTimeFormat): string {
  if (!text) return "";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? "" : format.format(date);
}

export function format_short_date(text: string | null | undefined): string {
  return format_date(text, SHORT_DATE);
}

export function format_long_date(text: string | null | undefined): string {
  return format_date(text, LONG_DATE);
}

export function account_status_text(account: MailAccount): string {
  if (!account.enabled) return texts.ACCOUNT_DISCONNECTED;
  if (!account.lastSyncAt) return texts.ACCOUNT_READY;
  return `${texts.ACCOUNT_SYNCED_AT}${format_short_date(account.lastSyncAt)}`;
}
