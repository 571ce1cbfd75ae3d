// The rules scenarios' common ground: a server inbox of mail from two senders, accounts on the test
// Dovecot brought into the cache by real synchronisations, and the way to the workbench.

import type { Page } from "playwright-core";
import type { PeerAddresses } from "./peers";
import type { TestHost } from "./host";
import { ImapClient } from "./imap_client";
import { upsertServerAccount } from "./server_account";

// Waits for what a command against the mail server leads to.
export { poll } from "./fixture";

export const BOSS = "boss@empresa.test";
export const FRIEND = "ana@amigos.test";

// Message `n` of the inbox: the even ones from the boss, the odd ones from a friend.
export function inboxMessage(n: number): string {
  const from = n % 2 === 0 ? `Chefe <${BOSS}>` : `Ana <${FRIEND}>`;
  return [
    `From: ${from}`,
    "To: Teste <teste@example.org>",
    `Subject: Mensagem ${n}`,
    `Date: Mon, 02 Mar 2026 ${String(8 + Math.floor(n / 60)).padStart(2, "0")}:${String(n % 60).padStart(2, "0")}:00 +0000`,
    `Message-ID: <m${n}@example.org>`,
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    `Corpo ${n}.`,
    "",
  ].join("\r\n");
}

export class Mailboxes {
  private constructor(private readonly imap: ImapClient) {}

  static async open(peers: PeerAddresses): Promise<Mailboxes> {
    return new Mailboxes(await ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword));
  }

  // An empty inbox and exactly the `folders` beside it: the server is shared by a file's tests.
  async reset(folders: string[]): Promise<void> {
    const listed = await this.imap.command('LIST "" "*"');
    for (const match of listed.matchAll(/^\* LIST \([^)]*\) "[^"]*" "?([^"\r\n]+)"?\r?$/gm)) {
      if (match[1].toUpperCase() !== "INBOX") await this.imap.command(`DELETE "${match[1]}"`);
    }
    await this.imap.command("SELECT INBOX");
    await this.imap.command("STORE 1:* +FLAGS.SILENT (\\Deleted)").catch(() => undefined);
    await this.imap.command("EXPUNGE");
    await this.imap.command("CLOSE");
    for (const folder of folders) await this.imap.command(`CREATE "${folder}"`);
  }

  async fill(from: number, to: number): Promise<void> {
    for (let n = from; n < to; n++) await this.imap.append("INBOX", inboxMessage(n));
  }

  async count(mailbox: string): Promise<number> {
    const answer = await this.imap.command(`STATUS "${mailbox}" (MESSAGES)`);
    const found = /MESSAGES (\d+)/.exec(answer);
    if (!found) throw new Error(`no count in ${answer}`);
    return Number(found[1]);
  }

  async createFolder(name: string): Promise<void> {
    await this.imap.command(`CREATE "${name}"`);
  }

  async deleteFolder(name: string): Promise<void> {
    await this.imap.command(`DELETE "${name}"`);
  }

  close(): void {
    this.imap.close();
  }
}

// Adds an account on the test Dovecot through the native command; answers its id.
export async function addAccount(host: TestHost, peers: PeerAddresses, displayName: string, email: string): Promise<string> {
  return (await upsertServerAccount(host, peers, displayName, email)).accountId;
}

export async function sync(host: TestHost, accountId: string): Promise<void> {
  const synced = await host.invoke("run_sync_once", JSON.stringify({ accountId }));
  if (!synced.ok) throw new Error(synced.body);
}

// The first synchronisation takes the newest 100 messages, later ones everything newer: the
// inbox is filled in two steps so all of it reaches the cache.
export async function inboxInCache(host: TestHost, mail: Mailboxes, accountId: string, total: number): Promise<void> {
  await mail.fill(0, Math.min(100, total));
  await sync(host, accountId);
  if (total > 100) {
    await mail.fill(100, total);
    await sync(host, accountId);
  }
}

export async function openRules(page: Page): Promise<void> {
  await page.reload();
  await page.locator('[data-init="ready"]').waitFor();
  await page.getByRole("button", { name: "Menu" }).click();
  await page.getByRole("menuitemradio", { name: "Regras" }).click();
  await page.getByRole("heading", { name: "Regras", level: 1 }).waitFor();
}

export function notice(page: Page) {
  return page.locator(".rules-notice");
}

export function shellNotice(page: Page) {
  return page.locator(".notice-text");
}

export function ruleCards(page: Page) {
  return page.locator("article.rule-card");
}

export async function calls(host: TestHost, command: string): Promise<string[]> {
  return (await host.commandLog()).filter((call) => call.command === command).map((call) => call.args);
}
