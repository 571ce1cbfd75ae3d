// The provider vocabulary of the account screens: presets, address checks, detection from an
// address or from an account's servers, and the servers each provider documents.

import type { MailAccount, ServerSettings } from "../records";

export type ProviderMarkName = "microsoft" | "outlook" | "gmail" | "yahoo" | "cloud" | "mail";

export interface ProviderPreset {
  id: string;
  title: string;
  subtitle: string;
  mark: ProviderMarkName;
}

export const PROVIDER_PRESETS: readonly ProviderPreset[] = [
  { id: "microsoft365", title: "Microsoft 365", subtitle: "Office 365, Exchange", mark: "microsoft" },
  { id: "outlook", title: "Outlook.com", subtitle: "@outlook.com, @live.com, @hotmail.com", mark: "outlook" },
  { id: "gmail", title: "Google", subtitle: "Gmail pessoal ou Google Workspace", mark: "gmail" },
  { id: "yahoo", title: "Yahoo", subtitle: "Yahoo Mail", mark: "yahoo" },
  { id: "icloud", title: "iCloud", subtitle: "iCloud Mail", mark: "cloud" },
  { id: "imap", title: "IMAP/SMTP", subtitle: "Configurar servidor manualmente", mark: "mail" },
];

// Domains served by Google Workspace that are not Google's own; a setting of the build.
export const WORKSPACE_MAIL_DOMAINS: readonly string[] = __KALVO_WORKSPACE_MAIL_DOMAINS__.split(",")
  .map((domain) => domain.trim().toLowerCase())
  .filter((domain) => domain !== "");

const GMAIL_DOMAINS = ["gmail.com", "googlemail.com"];
const MICROSOFT_CONSUMER_DOMAINS = ["outlook.com", "hotmail.com", "live.com", "msn.com"];
const YAHOO_DOMAINS = ["yahoo.com", "yahoo.com.br"];
const APPLE_DOMAINS = ["icloud.com", "me.com", "mac.com"];

export const GOOGLE_IMAP_HOST = "imap.gmail.com";
export const GOOGLE_SMTP_HOST = "smtp.gmail.com";

export function find_provider_preset(id: string): ProviderPreset {
  return PROVIDER_PRESETS.find((preset) => preset.id === id) ?? PROVIDER_PRESETS[PROVIDER_PRESETS.length - 1];
}

export function normalize_email_address(text: string): string {
  return text.trim().toLowerCase();
}

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/u;

export function is_valid_email_address(text: string): boolean {
  return EMAIL_PATTERN.test(text.trim());
}

export function email_domain(address: string): string {
  const parts = normalize_email_address(address).split("@");
  return parts.length > 1 ? parts[1] : "";
}

export function is_google_hosted_address(address: string): boolean {
  const domain = email_domain(address);
  return GMAIL_DOMAINS.includes(domain) || WORKSPACE_MAIL_DOMAINS.includes(domain);
}

export function google_product_label(address: string): string {
  return WORKSPACE_MAIL_DOMAINS.includes(email_domain(address)) ? "Google Workspace" : "Gmail";
}

export function detect_provider_by_domain(address: string): string {
  const domain = email_domain(address);
  if (is_google_hosted_address(address)) return "gmail";
  if (MICROSOFT_CONSUMER_DOMAINS.includes(domain)) return "outlook";
  if (YAHOO_DOMAINS.includes(domain)) return "yahoo";
  if (APPLE_DOMAINS.includes(domain)) return "icloud";
  return "gmail";
}

export function detect_account_provider(account: Pick<MailAccount, "provider" | "email" | "imap" | "smtp">): string {
  if (account.provider === "google") return "gmail";
  const hosts = `${account.imap?.host ?? ""} ${account.smtp?.host ?? ""}`.toLowerCase();
  if (hosts.includes("office365") || hosts.includes("outlook")) {
    return MICROSOFT_CONSUMER_DOMAINS.includes(email_domain(account.email)) ? "outlook" : "microsoft365";
  }
  if (hosts.includes("yahoo")) return "yahoo";
  if (hosts.includes("icloud") || hosts.includes("me.com")) return "icloud";
  return "imap";
}

export function account_provider_label(account: Pick<MailAccount, "provider" | "email" | "imap" | "smtp">): string {
  if (account.provider === "google") return google_product_label(account.email);
  return find_provider_preset(detect_account_provider(account)).title;
}

export interface ServerPresets {
  imap: ServerSettings;
  smtp: ServerSettings;
}

function servers(
  username: string,
  imapHost: string,
  smtpHost: string,
  smtpPort: number,
  smtpSecurity: string,
): ServerPresets {
  return {
    imap: { host: imapHost, port: 993, security: "sslTls", username },
    smtp: { host: smtpHost, port: smtpPort, security: smtpSecurity, username },
  };
}

export function server_presets_for(address: string, presetId: string | null | undefined): ServerPresets {
  const username = normalize_email_address(address);
  const domain = email_domain(address);
  if (presetId === "gmail" || GMAIL_DOMAINS.includes(domain)) {
    return servers(username, GOOGLE_IMAP_HOST, GOOGLE_SMTP_HOST, 465, "sslTls");
  }
  if (presetId === "microsoft365" || presetId === "outlook" || MICROSOFT_CONSUMER_DOMAINS.includes(domain)) {
    return servers(username, "outlook.office365.com", "smtp.office365.com", 587, "startTls");
  }
  if (presetId === "yahoo" || YAHOO_DOMAINS.includes(domain)) {
    return servers(username, "imap.mail.yahoo.com", "smtp.mail.yahoo.com", 465, "sslTls");
  }
  if (presetId === "icloud" || APPLE_DOMAINS.includes(domain)) {
    return servers(username, "imap.mail.me.com", "smtp.mail.me.com", 587, "startTls");
  }
  return servers(username, domain ? `imap.${domain}` : "", domain ? `smtp.${domain}` : "", 587, "startTls");
}
