// New mail as a person meets it: the schedule synchronises under the page's clock, each new
// message is announced once through the desktop's notification service, its buttons act on the
// server, and the "Sincronização" tab saves every change at once.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { poll, useHarness } from "./fixture";
import type { TestHost } from "./host";
import { ImapClient } from "./imap_client";
import { upsertServerAccount } from "./server_account";
import { commandCount, readConfig, seed } from "./shell_support";

const harness = useHarness({ notifications: true, privateBus: true });

const ANNOUNCED_KEY = "velto-mail-notified-message-ids";

function mail(subject: string, fields: { from?: string; body?: string; id?: string; date?: string } = {}): string {
  return [
    `From: ${fields.from ?? "Bia <bia@example.org>"}`,
    "To: Teste <teste@example.org>",
    `Subject: ${subject}`,
    `Date: ${fields.date ?? "Mon, 02 Mar 2026 09:00:00 +0000"}`,
    `Message-ID: <${fields.id ?? subject.replace(/\W/g, "").slice(0, 40)}@example.org>`,
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    fields.body ?? "Olá do servidor.",
  ].join("\r\n");
}

async function imap(): Promise<ImapClient> {
  const peers = harness.peers.addresses;
  return ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword);
}

// An empty inbox and trash on the server, then `messages` in the inbox.
async function serverInbox(client: ImapClient, messages: string[]): Promise<void> {
  for (const box of ["INBOX", "Trash"]) {
    await client.command(`SELECT ${box}`);
    await client.command("STORE 1:* +FLAGS.SILENT (\\Deleted)").catch(() => undefined);
    await client.command("EXPUNGE");
  }
  for (const message of messages) await client.append("INBOX", message);
}

// The server's account, synchronised once by the host, with the page started again on it at the
// same time as the host's clock.
async function serverAccount(host: TestHost, page: Page): Promise<string> {
  const peers = harness.peers.addresses;
  const { accountId } = await upsertServerAccount(host, peers);
  const synced = await host.invoke("run_sync_once", JSON.stringify({ accountId }));
  expect(synced.ok, synced.body).toBe(true);
  await page.clock.setSystemTime(new Date());
  await page.reload();
  await page.locator('[data-init="ready"]').waitFor();
  return accountId;
}

function announced(page: Page): Promise<string[]> {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "[]") as string[], ANNOUNCED_KEY);
}

async function notificationRequests(host: TestHost): Promise<Record<string, string | null>[]> {
  return (await host.commandLog())
    .filter((call) => call.command === "show_mail_notification")
    .map((call) => JSON.parse(call.args).request);
}

// Until the page has asked for `count` notifications and the service holds them all. The host logs
// a command as it is called, before the notification reaches the service, and a press goes to the
// service's latest notification: pressed any earlier, it would act on the one before.
async function shown(host: TestHost, count: number): Promise<void> {
  await poll(() => notificationRequests(host)).toHaveLength(count);
  await poll(async () => (await harness.peers.notifications()).length).toBe(count);
}

// The subjects of the server's inbox that carry \Seen, in order.
async function seenSubjects(client: ImapClient): Promise<string[]> {
  const answer = await client.flags();
  return [...answer.matchAll(/FLAGS \(([^)]*)\)[^\r\n]*\r\nSubject: ([^\r\n]*)/g)]
    .filter((match) => match[1].includes("\\Seen"))
    .map((match) => match[2])
    .sort();
}

function notice(page: Page) {
  return page.locator(".notice-text");
}

function cached(index: number, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: `ana:inbox:${index}`,
    accountId: "ana",
    folder: "inbox",
    fromAddr: `remetente${index}@example.org`,
    toAddr: "ana@example.com",
    ccAddr: "",
    subject: `Mensagem ${index}`,
    bodyPreview: `Prévia ${index}`,
    body: null,
    rawHeaders: "",
    receivedAt: new Date(Date.UTC(2026, 1, 28, 12, index)).toISOString(),
    isRead: false,
    isImportant: false,
    category: null,
    hasAttachments: false,
    ...fields,
  };
}

describe("new-mail notices", () => {
  it("announces nothing of the mail already there at start", async (context) => {
    const { host, page } = await harness.open(context);
    for (const index of [1, 2, 3]) await host.seedMessage(cached(index));
    const start = JSON.parse((await host.invoke("initialize_app", "{}")).body).config;
    start.notifications = { enabled: true, deliveryStyle: "desktop", showPreview: false, onlyUnread: false };
    expect((await host.invoke("save_app_config", JSON.stringify({ config: start }))).ok).toBe(true);
    await seed(host, page, [{ id: "ana", email: "ana@example.com" }]);
    await poll(async () => (await announced(page)).sort()).toEqual(["ana:inbox:1", "ana:inbox:2", "ana:inbox:3"]);
    expect(await commandCount(host, "show_mail_notification")).toBe(0);
    const unified = (await host.commandLog()).filter(
      (call) => call.command === "search_cached_messages" && JSON.parse(call.args).request.accountId === undefined,
    );
    expect(JSON.parse(unified.at(-1)!.args).request).toEqual({ folder: "inbox", query: "", includeBody: false, limit: 100, offset: 0 });

    // Actions with blank ids or for the local account do nothing; an "open" with a folder only
    // opens that folder of the active account.
    await host.emit("mail-notification-action", { action: "delete", accountId: "LOCAL", messageId: "ana:inbox:1", folderId: null });
    await host.emit("mail-notification-action", { action: "flag", accountId: " ", messageId: "ana:inbox:1", folderId: null });
    await host.emit("mail-notification-action", { action: "delete", accountId: "ana", messageId: "", folderId: null });
    await host.emit("mail-notification-action", { action: "open", accountId: null, messageId: null, folderId: "archive" });
    await poll(() => page.locator('.folder-button[aria-current="page"]').innerText()).toContain("Arquivo");
    expect(await commandCount(host, "delete_message")).toBe(0);
    expect(await commandCount(host, "set_message_important")).toBe(0);
  });

  it("announces a new message once on schedule, and its buttons act on the server", async (context) => {
    const { host, page, windowOps } = await harness.open(context);
    const client = await imap();
    try {
      await serverInbox(client, [mail("Primeira")]);
      await serverAccount(host, page);
      await poll(async () => (await announced(page)).length).toBe(1);

      const from = `Bia ${"b".repeat(130)} <bia@example.org>`;
      const subject = `Reunião ${"x".repeat(200)}`;
      const body = `Pauta ${"p".repeat(300)}`;
      await client.append("INBOX", mail(subject, { from, body, id: "reuniao" }));
      await page.clock.fastForward("15:30");

      await shown(host, 1);
      const [request] = await notificationRequests(host);
      expect(request.from).toBe(`${from.slice(0, 119)}...`);
      expect(request.subject).toBe(`${subject.slice(0, 179)}...`);
      expect(request.preview!.length).toBeLessThanOrEqual(222);
      expect(request.folderId).toBe("inbox");
      const received = await harness.peers.notifications();
      expect(received[0].actions.filter((_, index) => index % 2 === 0)).toEqual(expect.arrayContaining(["delete", "flag", "ignore"]));

      // "Excluir" moves it to the server's trash.
      expect(await harness.peers.press("delete")).toBe("pressed delete");
      await poll(() => notice(page).innerText()).toBe("E-mail movido para a Lixeira pela notificação.");
      await client.command("SELECT Trash");
      expect(await client.command("FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])")).toContain("Reuni");

      // The next one: "Sinalizador" flags it, and a click on the body opens it.
      await client.append("INBOX", mail("Contrato assinado", { id: "contrato" }));
      await page.clock.fastForward("15:30");
      await shown(host, 2);
      expect(await harness.peers.press("flag")).toBe("pressed flag");
      await poll(() => notice(page).innerText()).toBe("E-mail sinalizado como importante pela notificação.");
      await poll(async () => /\\Flagged[^\r\n]*\r\n[^\r\n]*Contrato assinado/.test(await client.flags())).toBe(true);

      await page.getByRole("button", { name: "Menu" }).click();
      await page.getByRole("menuitemradio", { name: "Configurações" }).click();
      expect(await harness.peers.press("default")).toBe("pressed default");
      await poll(() => windowOps).toEqual(["show", "unminimize", "setFocus", "requestUserAttention"]);
      expect(await host.windowOps()).toContain("show_main_window");
      const selected = page.getByRole("listbox", { name: "Caixa de entrada" }).locator('[aria-selected="true"]');
      await poll(() => selected.innerText()).toContain("Contrato assinado");

      // A new page life: the stored ids keep an announced message quiet; a new one still speaks.
      const [second] = (await notificationRequests(host)).slice(1);
      const stored = JSON.parse(
        (await host.invoke("search_cached_messages", JSON.stringify({ request: { folder: "inbox", query: "", includeBody: false } }))).body,
      ) as Record<string, unknown>[];
      // Read as unread whatever the row says by now: the click that opened it marks it read on its
      // own time, and the stored id alone must keep it quiet.
      const flagged = { ...stored.find((message) => message.id === second.messageId)!, isRead: false };
      await page.reload();
      await page.locator('[data-init="ready"]').waitFor();
      await poll(async () => commandCount(host, "search_cached_messages")).toBeGreaterThan(4);
      // The new page life hears events only once its listener is registered, which nothing here
      // shows, and an event sent before that is lost: both are sent again until the new one is
      // announced. An id once announced never is again, so neither can speak twice.
      const preview = `Pauta ${"p".repeat(300)}`;
      const outra = { ...flagged, id: `${String(flagged.id)}-novo`, subject: "Outra", bodyPreview: preview };
      await poll(async () => {
        await host.emit("mail-sync-new-message", flagged);
        await host.emit("mail-sync-new-message", outra);
        return (await notificationRequests(host)).length;
      }).toBe(3);
      expect((await notificationRequests(host))[2]).toMatchObject({ subject: "Outra", preview: `${preview.slice(0, 219)}...` });

      // A subject of a thousand emoji and a blank sender reach the service cut and whole.
      const emoji = "\u{1F4E8}".repeat(500);
      await host.emit("mail-sync-new-message", { ...flagged, id: `${String(flagged.id)}-emoji`, fromAddr: "  ", subject: emoji });
      await poll(() => notificationRequests(host)).toHaveLength(4);
      expect((await notificationRequests(host))[3]).toMatchObject({ from: "Remetente desconhecido", subject: `${"\u{1F4E8}".repeat(89)}...` });
      await poll(async () => (await harness.peers.notifications()).at(-1)?.summary).toBe("Remetente desconhecido");
      const last = (await harness.peers.notifications()).at(-1)!;
      expect(last.body).toContain("\u{1F4E8}\u{1F4E8}");
      expect(last.body).not.toContain("\uFFFD");
    } finally {
      client.close();
    }
  });

  it("brings new mail on schedule without moving someone reading row 80, or marking what they did not open", async (context) => {
    const { host, page } = await harness.open(context);
    const client = await imap();
    try {
      // Newest first in the list: "Mensagem 100" is row 1 and "Mensagem 021" row 80.
      const label = (n: number) => `Mensagem ${String(n).padStart(3, "0")}`;
      const at = (minute: number) => new Date(Date.UTC(2026, 2, 1, 8, minute)).toUTCString();
      await serverInbox(client, Array.from({ length: 100 }, (_, i) => mail(label(i + 1), { id: `m${i + 1}`, date: at(i + 1) })));
      const accountId = await serverAccount(host, page);
      const list = page.getByRole("listbox", { name: "Caixa de entrada" });
      const selected = list.locator('[aria-selected="true"]');
      const size = () => list.getByRole("option").first().getAttribute("aria-setsize");
      // The messages asked to be marked read, each once (a content refresh may ask again).
      const marked = async () => [
        ...new Set(
          (await host.commandLog())
            .filter((call) => call.command === "mark_message_read")
            .map((call) => JSON.parse(call.args).request.messageId as string),
        ),
      ];

      // The first row is shown at start, but stays unread; then the person reads row 80.
      await poll(() => selected.innerText()).toContain(label(100));
      await list.evaluate((element) => (element.scrollTop = element.scrollHeight));
      await poll(size).toBe("100");
      await list.evaluate((element) => (element.scrollTop = 79 * 112 - 100));
      await list.getByRole("option", { name: new RegExp(label(21)) }).click();
      await poll(() => page.getByRole("region", { name: label(21) }).count()).toBe(1);
      await poll(marked).toHaveLength(1);
      await poll(() => seenSubjects(client)).toEqual([label(21)]);
      const before = await marked();

      await client.append("INBOX", mail("Chegou agora", { id: "nova", date: at(200) }));
      const syncs = await commandCount(host, "run_sync_once");
      await page.clock.fastForward("15:30");
      await poll(() => commandCount(host, "run_sync_once")).toBe(syncs + 1);
      await poll(size).toBe("101");
      expect(await selected.innerText()).toContain(label(21));
      expect(await page.getByRole("region", { name: label(21) }).count()).toBe(1);
      expect(await marked()).toEqual(before);
      expect(await seenSubjects(client)).toEqual([label(21)]);

      // Starring the open message reads the list again without moving it: a message only the
      // cache holds, newer than all, joins the 101 rows while row 80 stays open and the new
      // mail unread.
      await host.seedMessage(
        cached(500, { id: `${accountId}:inbox:500`, accountId, subject: "Só no cache", isRead: true, receivedAt: new Date(Date.UTC(2026, 2, 1, 12)).toISOString() }),
      );
      const star = page.getByRole("button", { name: "Marcar importante" });
      await star.click();
      await poll(() => star.getAttribute("aria-pressed")).toBe("true");
      await poll(size).toBe("102");
      expect(await selected.innerText()).toContain(label(21));
      expect(await page.getByRole("region", { name: label(21) }).count()).toBe(1);
      expect(await marked()).toEqual(before);

      // The new message heads the server's mail, unread.
      await list.evaluate((element) => (element.scrollTop = 0));
      const top = list.getByRole("option").nth(1);
      await poll(() => top.innerText()).toContain("Chegou agora");
      expect(await top.getAttribute("class")).toContain("unread");
      expect(await top.getAttribute("aria-selected")).toBe("false");
      expect(await marked()).toEqual(before);
    } finally {
      client.close();
    }
  });

  it("takes a first synchronisation's old mail and a restart in quietly, and announces what arrives later once", async (context) => {
    const { host, page } = await harness.open(context);
    const client = await imap();
    try {
      const old = Array.from({ length: 100 }, (_, index) => mail(`Antiga ${index}`, { id: `antiga${index}` }));
      await serverInbox(client, old);
      await upsertServerAccount(host, harness.peers.addresses);
      await page.clock.setSystemTime(new Date());
      await page.reload();
      await page.locator('[data-init="ready"]').waitFor();
      const syncNow = async () => {
        const before = await commandCount(host, "run_sync_once");
        await page.getByRole("button", { name: "Sincronizar agora" }).click();
        await poll(() => commandCount(host, "run_sync_once")).toBe(before + 1);
        await poll(() => page.getByRole("button", { name: "Sincronizar agora" }).isDisabled()).toBe(false);
      };
      await syncNow();
      await poll(async () => (await announced(page)).length).toBe(100);
      expect(await commandCount(host, "show_mail_notification")).toBe(0);

      await page.clock.setSystemTime(new Date());
      await page.reload();
      await page.locator('[data-init="ready"]').waitFor();
      await syncNow();
      await client.append("INBOX", mail("Chegou depois", { id: "depois" }));
      await syncNow();
      await poll(() => notificationRequests(host)).toHaveLength(1);
      expect((await notificationRequests(host))[0].subject).toBe("Chegou depois");
      await syncNow();
      expect(await commandCount(host, "show_mail_notification")).toBe(1);
      expect(await notice(page).innerText()).not.toContain("Windows");
    } finally {
      client.close();
    }
  });

  it("runs \"Sincronizar agora\" for the active account, and shows the error once the server is gone", async (context) => {
    const { host, page } = await harness.open(context);
    const client = await imap();
    try {
      await serverInbox(client, [mail("Antiga")]);
      await serverAccount(host, page);
      await client.append("INBOX", mail("Chegou agora", { id: "agora" }));
    } finally {
      client.close();
    }
    const button = page.getByRole("button", { name: "Sincronizar agora" });
    const list = page.getByRole("listbox", { name: "Caixa de entrada" });
    await host.holdNext("run_sync_once");
    await button.click();
    await poll(() => button.isDisabled()).toBe(true);
    await host.release("run_sync_once");
    await poll(() => list.getByRole("option", { name: /Chegou agora/ }).count()).toBe(1);
    await poll(() => button.isDisabled()).toBe(false);
    expect((await notice(page).innerText()).trim()).not.toBe("");

    await harness.peers.stop("imap");
    await button.click();
    await poll(() => button.isDisabled()).toBe(false);
    const text = await notice(page).innerText();
    expect(text).not.toBe("");
    expect(text).not.toBe("Sincronização concluída.");
    expect(text).toMatch(/IMAP|conect|servidor/i);
  });
});

describe("the synchronisation tab", () => {
  it("saves each control at once and sends the test notification", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, [{ id: "ana", email: "ana@example.com" }, { id: "bia", email: "bia@example.com", enabled: false }]);
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitemradio", { name: "Configurações" }).click();
    await page.getByRole("tab", { name: "Sincronização" }).click();
    const panel = page.getByRole("tabpanel");
    const saved = async () => poll(() => notice(page).innerText()).toBe("Configuração salva.");
    const clearNotice = () => page.getByRole("button", { name: "Fechar aviso" }).click();

    const steps: [string, () => Promise<void>, (config: Record<string, any>) => unknown, unknown][] = [
      ["preview off", () => panel.getByLabel("Mostrar remetente, assunto e previa").click(), (c) => c.notifications.showPreview, false],
      ["all mail", () => panel.getByLabel("Avisar somente sobre e-mails não lidos").click(), (c) => c.notifications.onlyUnread, false],
      ["sync at start", () => panel.getByLabel("Sincronizar em segundo plano quando abrir o app").click(), (c) => c.sync.runOnStartup, true],
      ["style none", () => panel.getByRole("button", { name: /^Nenhum/ }).click(), (c) => c.notifications.deliveryStyle, "none"],
      ["style desktop", () => panel.getByRole("button", { name: /^Area de trabalho/ }).click(), (c) => c.notifications.deliveryStyle, "desktop"],
      ["default interval", () => panel.getByLabel("Intervalo padrão").selectOption("1800").then(() => undefined), (c) => c.sync.defaultIntervalSeconds, 1800],
      ["an account's own", () => panel.getByLabel("bia@example.com").selectOption("3600").then(() => undefined), (c) => c.accounts[1].syncIntervalSeconds, 3600],
      ["switched off", () => panel.getByRole("switch", { name: "E-mail" }).click(), (c) => c.notifications.enabled, false],
    ];
    for (const [name, act, read, expected] of steps) {
      await act();
      await saved();
      expect(read(readConfig(host)), name).toEqual(expected);
      await clearNotice();
    }
    await expect(panel.getByLabel("Mostrar remetente, assunto e previa").count()).resolves.toBe(0);
    await panel.getByRole("button", { name: "Testar notificação" }).click();
    await poll(() => notice(page).innerText()).toBe("As notificacoes de e-mail estao definidas como Nenhum.");
    await panel.getByRole("switch", { name: "E-mail" }).click();
    await saved();

    const custom = panel.getByLabel("Personalizado em segundos");
    await custom.fill("59");
    await panel.getByRole("button", { name: "Usar personalizado" }).click();
    await poll(() => notice(page).innerText()).toBe("Informe qualquer valor a partir de 60 segundos.");
    expect(readConfig(host).sync.defaultIntervalSeconds).toBe(1800);
    await custom.fill("61");
    await panel.getByRole("button", { name: "Usar personalizado" }).click();
    await saved();
    expect(readConfig(host).sync.defaultIntervalSeconds).toBe(61);
    const select = panel.getByLabel("Intervalo padrão");
    await poll(() => select.evaluate((element: HTMLSelectElement) => element.selectedOptions[0].text)).toBe(
      "61 segundos (personalizado)",
    );

    await panel.getByRole("button", { name: "Testar notificação" }).click();
    await poll(() => notice(page).innerText()).toBe("Notificação de teste enviada.");
    const received = await harness.peers.notifications();
    expect(received.at(-1)!.summary).toBe("Equipe Kalvo");
    expect(received.at(-1)!.body).toContain("Esta é uma notificação de teste");

    await harness.peers.stop("notifications");
    await clearNotice();
    await panel.getByRole("button", { name: "Testar notificação" }).click();
    await poll(() => notice(page).innerText()).toBe("A área de trabalho bloqueou ou negou a notificação.");
  });
});

// Last in the file: the notification service stays stopped for the rest of it.
describe("a notification that fails", () => {
  it("brings the permission notice once", async (context) => {
    const { host, page } = await harness.open(context);
    await host.seedMessage(cached(1));
    await seed(host, page, [{ id: "ana", email: "ana@example.com" }]);
    await poll(async () => (await announced(page)).length).toBe(1);
    await harness.peers.stop("notifications");
    await host.emit("mail-sync-new-message", cached(2));
    await poll(() => notice(page).innerText()).toBe(
      "As notificações da área de trabalho ainda não foram autorizadas. Use “Testar notificação” para conceder a permissão.",
    );
    await page.getByRole("button", { name: "Fechar aviso" }).click();
    await host.emit("mail-sync-new-message", cached(3));
    await poll(() => commandCount(host, "show_mail_notification")).toBe(2);
    // The failure reaches the page with the command's answer; a later event marks it passed.
    await host.emit("mail-sync-new-message", cached(4));
    await poll(() => commandCount(host, "show_mail_notification")).toBe(3);
    expect(await notice(page).count()).toBe(0);
  });
});
