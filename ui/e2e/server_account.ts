// One account on the test peers (Dovecot for IMAP, aiosmtpd for SMTP) for the scenarios that act
// on the servers, and the mailbox chores around it.

import type { Page } from "playwright-core";
import { ImapClient } from "./imap_client";
import type { TestHost } from "./host";
import type { PeerAddresses } from "./peers";

export const ACCOUNT_EMAIL = "teste@example.org";

export function mail(fields: { subject: string; from?: string; to?: string; headers?: string; body: string }): string {
  return [
    `From: ${fields.from ?? "Bia <bia@example.org>"}`,
    `To: ${fields.to ?? `Teste <${ACCOUNT_EMAIL}>`}`,
    `Subject: ${fields.subject}`,
    "Date: Mon, 02 Mar 2026 09:00:00 +0000",
    `Message-ID: <${fields.subject.replace(/\W/g, "")}.${Date.now()}@example.org>`,
    "MIME-Version: 1.0",
    fields.headers ?? "Content-Type: text/plain; charset=utf-8",
    "",
    fields.body,
  ].join("\r\n");
}

// Empties every mailbox the scenarios use, so each test starts from a known server.
export async function clearMailboxes(imap: ImapClient, mailboxes: string[]): Promise<void> {
  for (const mailbox of mailboxes) {
    await imap.command(`SELECT ${mailbox}`);
    await imap.command("STORE 1:* +FLAGS.SILENT (\\Deleted)").catch(() => undefined);
    await imap.command("EXPUNGE");
  }
}

// The subjects in one mailbox, in server order.
export async function subjects(imap: ImapClient, mailbox: string): Promise<string[]> {
  await imap.command(`SELECT ${mailbox}`);
  const answer = await imap.command("FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])").catch(() => "");
  return [...answer.matchAll(/^Subject: (.*)\r$/gm)].map((match) => match[1]);
}

// Adds an account on the test peers (IMAP on Dovecot, SMTP on aiosmtpd) through the command layer;
// answers the saved configuration and the account's id.
export async function upsertServerAccount(
  host: TestHost,
  peers: PeerAddresses,
  displayName = "Teste",
  email = ACCOUNT_EMAIL,
): Promise<{ config: Record<string, any>; accountId: string }> {
  const server = (port: number, username: string) => ({ host: "127.0.0.1", port, security: "sslTls", username });
  const saved = await host.invoke("upsert_mail_account", JSON.stringify({
    input: {
      displayName,
      email,
      provider: "manual",
      enabled: true,
      imap: server(peers.imapPort, peers.imapUser),
      smtp: server(peers.smtpPort, peers.smtpUser),
      auth: { method: "password", username: peers.imapUser, secretRef: null },
      secret: peers.imapPassword,
      syncIntervalSeconds: 900,
    },
  }));
  if (!saved.ok) throw new Error(saved.body);
  const config = JSON.parse(saved.body);
  const accountId = (config.accounts as { id: string; email: string }[]).find((account) => account.email === email)!.id;
  return { config, accountId };
}

// Adds the account through the command layer, synchronises its inbox and starts the page on it.
export async function addServerAccount(
  host: TestHost,
  page: Page,
  peers: PeerAddresses,
  change?: (config: Record<string, any>, accountId: string) => void,
): Promise<string> {
  const { config, accountId } = await upsertServerAccount(host, peers);
  if (change) {
    change(config, accountId);
    const stored = await host.invoke("save_app_config", JSON.stringify({ config }));
    if (!stored.ok) throw new Error(stored.body);
  }
  const synced = await host.invoke("run_sync_once", JSON.stringify({ accountId }));
  if (!synced.ok) throw new Error(synced.body);
  await page.reload();
  await page.locator('[data-init="ready"]').waitFor();
  return accountId;
}
