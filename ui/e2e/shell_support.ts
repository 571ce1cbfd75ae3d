// Seeding the test host's configuration for the shell's scenarios, and reading it back from disk.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { TestHost } from "./host";

export interface SeedAccount {
  id: string;
  email: string;
  displayName?: string;
  enabled?: boolean;
  folders?: { id: string; name: string; kind: string; unreadCount: number }[];
}

export const FOLDERS = [
  { id: "inbox", name: "Caixa de entrada", kind: "inbox", unreadCount: 1000 },
  { id: "sent", name: "Enviados", kind: "sent", unreadCount: 0 },
  { id: "archive", name: "Arquivo", kind: "archive", unreadCount: 3 },
  { id: "projetos", name: "Projetos", kind: "custom", unreadCount: 0 },
];

function account(seed: SeedAccount): Record<string, unknown> {
  const server = (port: number) => ({ host: "127.0.0.1", port, security: "sslTls", username: seed.email });
  return {
    id: seed.id,
    displayName: seed.displayName ?? "",
    email: seed.email,
    provider: "manual",
    enabled: seed.enabled ?? true,
    imap: server(993),
    smtp: server(465),
    auth: { method: "password", username: seed.email, secretRef: null },
    syncIntervalSeconds: 900,
    folders: seed.folders ?? FOLDERS,
    signatureId: null,
    lastSyncAt: null,
  };
}

export function configPath(host: TestHost): string {
  return join(host.dataHome, "Kalvo", "config.json");
}

export function readConfig(host: TestHost): Record<string, any> {
  return JSON.parse(readFileSync(configPath(host), "utf8"));
}

// Stores the accounts (and theme fields) through save_app_config, then starts the page again on
// them.
export async function seed(
  host: TestHost,
  page: Page,
  accounts: SeedAccount[],
  theme: Record<string, string> = {},
): Promise<void> {
  const start = await host.invoke("initialize_app", "{}");
  if (!start.ok) throw new Error(start.body);
  const config = JSON.parse(start.body).config;
  config.accounts = accounts.map(account);
  Object.assign(config.theme, theme);
  const saved = await host.invoke("save_app_config", JSON.stringify({ config }));
  if (!saved.ok) throw new Error(saved.body);
  await page.reload();
  await page.locator('[data-init="ready"]').waitFor();
}

export async function commandCount(host: TestHost, command: string): Promise<number> {
  return (await host.commandLog()).filter((call) => call.command === command).length;
}

export function shellVariable(page: Page, name: string): Promise<string> {
  return page.evaluate(
    (variable) => getComputedStyle(document.querySelector(".app-shell")!).getPropertyValue(variable).trim(),
    name,
  );
}
