// Filing mail as a person does: the folder and message menus, by pointer and keyboard, the five
// dialogs, and what they change in the configuration, the cache and the Dovecot mailboxes.

import { writeFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { poll, useHarness } from "./fixture";
import { ImapClient } from "./imap_client";
import { addServerAccount, clearMailboxes, mail, subjects } from "./server_account";
import { commandCount, configPath, FOLDERS, readConfig, seed } from "./shell_support";

const harness = useHarness();

function message(id: string, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    accountId: "ana",
    folder: "inbox",
    fromAddr: "Bia <bia@example.org>",
    toAddr: "ana@example.com",
    ccAddr: "",
    subject: `Assunto ${id}`,
    bodyPreview: "Prévia",
    body: "Corpo",
    rawHeaders: "",
    receivedAt: "2026-03-02T12:00:00+00:00",
    isRead: true,
    isImportant: false,
    category: null,
    hasAttachments: false,
    ...fields,
  };
}

const sidebar = (page: Page) => page.getByRole("complementary", { name: "Barra lateral" });
const folderButton = (page: Page, name: string) =>
  sidebar(page).getByRole("navigation", { name: "Pastas" }).getByRole("button", { name: new RegExp(`^${name}( |$)`) });
const menu = (page: Page) => page.getByRole("menu");
const notice = (page: Page) => page.locator(".notice-text");
const row = (page: Page, subject: string) => page.getByRole("option", { name: new RegExp(subject) });

describe("the folder menu and its dialogs", () => {
  it("creates a folder once, selects it, and opens by keyboard with the focus given back", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, [{ id: "ana", email: "ana@example.com", displayName: "Ana Souza" }]);

    // The account itself offers only "Criar pasta".
    await sidebar(page).getByRole("button", { name: "Ana Souza" }).click({ button: "right" });
    await poll(() => menu(page).getByRole("menuitem").allInnerTexts()).toEqual(["Criar pasta"]);
    await menu(page).getByRole("menuitem", { name: "Criar pasta" }).click();
    const dialog = page.getByRole("dialog", { name: "Criar pasta" });
    const name = dialog.getByRole("textbox", { name: "Nome da pasta" });
    await poll(() => name.evaluate((element) => element === document.activeElement)).toBe(true);

    await name.fill("    ");
    await name.press("Enter");
    await poll(() => notice(page).innerText()).toBe("Informe o nome da pasta.");
    expect(await dialog.count()).toBe(1);

    await name.fill("  Clientes ");
    await name.press("Enter");
    await poll(() => notice(page).innerText()).toBe("Pasta Clientes criada.");
    await poll(() => folderButton(page, "Clientes").getAttribute("aria-current")).toBe("page");
    const created = readConfig(host).accounts[0].folders.filter((f: { kind: string }) => f.kind === "custom");
    expect(created.map((f: { id: string; name: string }) => [f.name, /^custom:ana:clientes:[0-9a-f]{8}$/.test(f.id)])).toEqual([
      ["Projetos", false],
      ["Clientes", true],
    ]);

    // The same name in other letters selects the existing folder; Shift+F10 opens the menu.
    await folderButton(page, "Projetos").click();
    await folderButton(page, "Projetos").press("Shift+F10");
    await poll(() => menu(page).getByRole("menuitem").allInnerTexts()).toEqual(["Criar pasta", "Excluir pasta"]);
    await poll(() => menu(page).getByRole("menuitem").first().evaluate((e) => e === document.activeElement)).toBe(true);
    await page.keyboard.press("Escape");
    expect(await menu(page).count()).toBe(0);
    expect(await folderButton(page, "Projetos").evaluate((element) => element === document.activeElement)).toBe(true);

    await folderButton(page, "Projetos").press("Shift+F10");
    await page.keyboard.press("Enter");
    await dialog.getByRole("textbox", { name: "Nome da pasta" }).fill("clientes");
    await dialog.getByRole("button", { name: "Criar pasta" }).click();
    await poll(() => notice(page).innerText()).toBe("A pasta clientes já existia.");
    await poll(() => folderButton(page, "Clientes").getAttribute("aria-current")).toBe("page");
    expect(readConfig(host).accounts[0].folders.filter((f: { name: string }) => f.name === "Clientes")).toHaveLength(1);

    // Escape closes the dialog and gives the focus back.
    await folderButton(page, "Clientes").press("Shift+F10");
    await page.keyboard.press("Enter");
    await poll(() => dialog.count()).toBe(1);
    await page.keyboard.press("Escape");
    await poll(() => dialog.count()).toBe(0);
    expect(await folderButton(page, "Clientes").evaluate((element) => element === document.activeElement)).toBe(true);
  });

  it("refuses a folder named like a system mailbox of the server, in the page and in the command layer", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, [{ id: "ana", email: "ana@example.com", displayName: "Ana Souza" }]);
    const reserved = (name: string) => `O nome ${name} é de uma pasta do sistema no servidor. Escolha outro nome para a pasta.`;
    const before = readConfig(host).accounts[0].folders;

    await sidebar(page).getByRole("button", { name: "Ana Souza" }).click({ button: "right" });
    await menu(page).getByRole("menuitem", { name: "Criar pasta" }).click();
    const dialog = page.getByRole("dialog", { name: "Criar pasta" });
    const name = dialog.getByRole("textbox", { name: "Nome da pasta" });
    for (const typed of ["INBOX", "inbox", " Trash "]) {
      await name.fill(typed);
      await name.press("Enter");
      await poll(() => notice(page).innerText()).toBe(reserved(typed.trim()));
      expect(await dialog.count()).toBe(1);
      expect(await name.inputValue()).toBe(typed);
    }
    expect(readConfig(host).accounts[0].folders).toEqual(before);

    // A page that sends such a folder anyway is refused by the native side, which stores nothing.
    const config = JSON.parse((await host.invoke("initialize_app", "{}")).body).config;
    for (const folderName of ["INBOX", "inbox", "Trash"]) {
      config.accounts[0].folders = [...before, { id: `custom:ana:x:${folderName}`, name: folderName, kind: "custom", unreadCount: 0 }];
      const saved = await host.invoke("save_app_config", JSON.stringify({ config }));
      expect([saved.ok, saved.body]).toEqual([false, reserved(folderName)]);
    }
    expect(readConfig(host).accounts[0].folders).toEqual(before);
  });

  it("deletes the current folder moving its mail to the archive, which becomes current", async (context) => {
    const { host, page } = await harness.open(context);
    await host.seedMessage(message("ana:projetos:1", { folder: "projetos", subject: "Plano do projeto" }));
    await seed(host, page, [{ id: "ana", email: "ana@example.com", displayName: "Ana Souza" }]);
    await folderButton(page, "Projetos").click();
    await poll(() => row(page, "Plano do projeto").count()).toBe(1);

    await folderButton(page, "Projetos").click({ button: "right" });
    await menu(page).getByRole("menuitem", { name: "Excluir pasta" }).click();
    const dialog = page.getByRole("dialog", { name: "Excluir pasta" });
    await poll(() => dialog.innerText()).toContain(
      "Escolha se o conteúdo da pasta Projetos será movido para outra pasta ou apagado junto com ela.",
    );
    const destination = dialog.getByRole("combobox", { name: "Mover conteúdo para" });
    expect(await destination.inputValue()).toBe("archive");
    await destination.selectOption({ label: "Selecione a pasta" });
    await dialog.getByRole("button", { name: "Excluir pasta" }).click();
    await poll(() => notice(page).innerText()).toBe("Selecione a pasta que recebera os e-mails.");
    expect(await dialog.count()).toBe(1);
    expect(await commandCount(host, "delete_custom_folder")).toBe(0);

    await destination.selectOption({ label: "Arquivo" });
    await dialog.getByRole("button", { name: "Excluir pasta" }).click();
    await poll(() => notice(page).innerText()).toBe("Pasta Projetos excluída e e-mails movidos.");
    expect(await dialog.count()).toBe(0);
    await poll(() => folderButton(page, "Arquivo").getAttribute("aria-current")).toBe("page");
    await poll(() => row(page, "Plano do projeto").count()).toBe(1);
    expect(readConfig(host).accounts[0].folders.map((f: { id: string }) => f.id)).toEqual(["inbox", "sent", "archive"]);
  });
});

describe("the message menu", () => {
  it("proposes the first custom folder from the archive, and wraps a long subject", async (context) => {
    const { host, page } = await harness.open(context);
    const long = `Relatório ${"muito-longo-".repeat(90)}`.slice(0, 1000);
    await host.seedMessage(message("ana:archive:1", { folder: "archive", subject: long }));
    await seed(host, page, [
      { id: "ana", email: "ana@example.com", folders: [...FOLDERS, { id: "c2", name: "Suporte", kind: "custom", unreadCount: 0 }] },
    ]);
    await folderButton(page, "Arquivo").click();
    await row(page, "Relatório").click({ button: "right" });
    await poll(() => menu(page).getByRole("menuitem").allInnerTexts()).toEqual([
      "Abrir e-mail", "Responder", "Responder a todos", "Encaminhar", "Enviar para pasta", "Mover para lixeira",
      "Criar regra com este remetente",
    ]);
    await menu(page).getByRole("menuitem", { name: "Enviar para pasta" }).click();
    const dialog = page.getByRole("dialog", { name: "Enviar para" });
    const destination = dialog.getByRole("combobox", { name: "Pasta de destino" });
    expect(await destination.inputValue()).toBe("projetos");
    const fits = await dialog.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const subject = element.querySelector("textarea")!;
      return box.right <= window.innerWidth && subject.scrollWidth <= subject.clientWidth && subject.value.length === 1000;
    });
    expect(fits).toBe(true);
    // Escape leaves this dialog open; only its buttons close it.
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(1);
    // Mail outside the inbox moves on its server too, where only its Message-ID can find it, and
    // this one has none: the move is refused before any server is asked, and nothing is reported
    // moved.
    await destination.selectOption({ label: "Suporte" });
    await dialog.getByRole("button", { name: "Enviar para pasta" }).click();
    await poll(() => notice(page).innerText()).toBe(
      "O Message-ID não está disponível para localizar a mensagem movida no IMAP.",
    );
    expect(await row(page, "Relatório").count()).toBe(1);
  });

  it("does not open the move dialog of a message with nowhere to go", async (context) => {
    const { host, page } = await harness.open(context);
    await host.seedMessage(message("ana:inbox:1", { subject: "Nota" }));
    await seed(host, page, [
      { id: "ana", email: "ana@example.com", folders: [{ id: "inbox", name: "Caixa de entrada", kind: "inbox", unreadCount: 0 }] },
    ]);
    await row(page, "Nota").click({ button: "right" });
    await menu(page).getByRole("menuitem", { name: "Enviar para pasta" }).click();
    await poll(() => notice(page).innerText()).toBe("Não há outra pasta disponível para este e-mail.");
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await menu(page).count()).toBe(0);
  });

  it("opens on the selected row with the keyboard and gives the focus back to the list", async (context) => {
    const { host, page } = await harness.open(context);
    await host.seedMessage(message("ana:inbox:1", { subject: "Primeira" }));
    await host.seedMessage(message("ana:inbox:2", { subject: "Segunda", receivedAt: "2026-03-01T12:00:00+00:00" }));
    await seed(host, page, [{ id: "ana", email: "ana@example.com" }]);
    const list = page.getByRole("listbox", { name: "Caixa de entrada" });
    await list.focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Shift+F10");
    await poll(() => menu(page).getByRole("menuitem").first().evaluate((e) => e === document.activeElement)).toBe(true);
    await page.keyboard.press("ArrowUp");
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Criar regra com este remetente");
    await page.keyboard.press("Home");
    await page.keyboard.press("Escape");
    expect(await menu(page).count()).toBe(0);
    expect(await list.evaluate((element) => element === document.activeElement)).toBe(true);
    await poll(() => list.locator('[aria-selected="true"]').innerText()).toContain("Segunda");
    // A press outside closes it too.
    await row(page, "Primeira").click({ button: "right" });
    await poll(() => menu(page).count()).toBe(1);
    await page.getByRole("region", { name: "Primeira" }).click({ position: { x: 5, y: 5 } });
    await poll(() => menu(page).count()).toBe(0);
  });
});

describe("menus and dialogs on the server", () => {
  it("moves to the trash, deletes for good, empties the trash and moves to the archive in Dovecot", async (context) => {
    const { host, page } = await harness.open(context);
    const peers = harness.peers.addresses;
    const imap = await ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword);
    try {
      await imap.command("SELECT INBOX");
      await clearMailboxes(imap, ["INBOX", "Trash", "Archive"]);
      for (const subject of ["Um", "Dois", "Tres"]) await imap.append("INBOX", mail({ subject, body: `Texto ${subject}.` }));
      await addServerAccount(host, page, peers);
      const inbox = page.getByRole("listbox", { name: "Caixa de entrada" });
      await poll(() => inbox.getByRole("option").count()).toBe(3);

      await row(page, "Um").click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "Mover para lixeira" }).click();
      await poll(() => notice(page).innerText()).toBe("E-mail movido para a Lixeira.");
      await poll(() => subjects(imap, "Trash")).toEqual(["Um"]);
      expect((await subjects(imap, "INBOX")).sort()).toEqual(["Dois", "Tres"]);
      await poll(() => inbox.getByRole("option").count()).toBe(2);

      // From the reading pane: the move dialog to the archive.
      await row(page, "Dois").click();
      await page.getByRole("region", { name: "Dois" }).getByRole("button", { name: "Enviar para pasta" }).click();
      const move = page.getByRole("dialog", { name: "Enviar para" });
      expect(await move.getByRole("combobox", { name: "Pasta de destino" }).inputValue()).toBe("archive");
      await move.getByRole("button", { name: "Enviar para pasta" }).click();
      await poll(() => notice(page).innerText()).toBe("E-mail enviado para Arquivo.");
      await poll(() => subjects(imap, "Archive")).toEqual(["Dois"]);
      expect(await subjects(imap, "INBOX")).toEqual(["Tres"]);

      await row(page, "Tres").click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "Mover para lixeira" }).click();
      await poll(() => subjects(imap, "Trash")).toEqual(["Um", "Tres"]);

      // A search from the inbox finds what lies in the trash: the reading pane, like the menu,
      // offers to delete it for good, which is what the native side then does.
      const search = page.getByRole("searchbox", { name: "Pesquisar" });
      await search.fill("Tres");
      const results = page.getByRole("listbox", { name: "Pesquisar: Tres" });
      await poll(() => results.getByRole("option").allInnerTexts()).toEqual([expect.stringContaining("Tres")]);
      await row(page, "Tres").click();
      const found = page.getByRole("region", { name: "Tres" });
      await poll(() => found.getByRole("button", { name: "Excluir definitivamente" }).count()).toBe(1);
      expect(await found.getByRole("button", { name: "Mover para lixeira" }).count()).toBe(0);
      await row(page, "Tres").click({ button: "right" });
      await poll(() => menu(page).getByRole("menuitem").allInnerTexts()).toContain("Excluir definitivamente");
      await page.keyboard.press("Escape");
      await search.fill("");
      await poll(() => page.getByText("Nenhum e-mail encontrado.").count()).toBe(1);

      await folderButton(page, "Lixeira").click();
      const trash = page.getByRole("listbox", { name: "Lixeira" });
      await poll(() => trash.getByRole("option").count()).toBe(2);
      await row(page, "Um").click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "Excluir definitivamente" }).click();
      await poll(() => notice(page).innerText()).toBe("E-mail excluído definitivamente.");
      await poll(() => trash.getByRole("option").count()).toBe(1);
      await poll(() => subjects(imap, "Trash")).toEqual(["Tres"]);

      await folderButton(page, "Lixeira").click({ button: "right" });
      await poll(() => menu(page).getByRole("menuitem").allInnerTexts()).toEqual(["Criar pasta", "Esvaziar lixeira"]);
      await menu(page).getByRole("menuitem", { name: "Esvaziar lixeira" }).click();
      const empty = page.getByRole("dialog", { name: "Esvaziar lixeira" });
      await poll(() => empty.innerText()).toContain(
        "Todos os e-mails atualmente na Lixeira de Teste serão removidos de forma definitiva.",
      );
      await page.keyboard.press("Escape");
      expect(await empty.count()).toBe(1);
      await empty.getByRole("button", { name: "Esvaziar agora" }).click();
      await poll(() => notice(page).innerText()).toBe("Lixeira esvaziada com sucesso.");
      await poll(() => page.getByText("Nenhum e-mail encontrado.").count()).toBe(1);
      await poll(() => subjects(imap, "Trash")).toEqual([]);
      expect(await subjects(imap, "Archive")).toEqual(["Dois"]);
    } finally {
      imap.close();
    }
  });

  it("moves mail out of the archive back to the inbox and into a folder made in the app, on Dovecot too", async (context) => {
    const { host, page } = await harness.open(context);
    const peers = harness.peers.addresses;
    const imap = await ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword);
    try {
      // The folder is made in the app below: the server must not have it beforehand.
      await imap.command("DELETE Fornecedores").catch(() => undefined);
      await imap.command("SELECT INBOX");
      await clearMailboxes(imap, ["INBOX", "Archive"]);
      for (const subject of ["Alfa", "Beta"]) await imap.append("INBOX", mail({ subject, body: `Texto ${subject}.` }));
      await addServerAccount(host, page, peers);
      const inbox = page.getByRole("listbox", { name: "Caixa de entrada" });
      await poll(() => inbox.getByRole("option").count()).toBe(2);
      const moveTo = async (subject: string, folder: string) => {
        await row(page, subject).click({ button: "right" });
        await menu(page).getByRole("menuitem", { name: "Enviar para pasta" }).click();
        const dialog = page.getByRole("dialog", { name: "Enviar para" });
        await dialog.getByRole("combobox", { name: "Pasta de destino" }).selectOption({ label: folder });
        await dialog.getByRole("button", { name: "Enviar para pasta" }).click();
        await poll(() => notice(page).innerText()).toBe(`E-mail enviado para ${folder}.`);
        expect(await dialog.count()).toBe(0);
      };

      await moveTo("Alfa", "Arquivo");
      await poll(() => subjects(imap, "Archive")).toEqual(["Alfa"]);
      expect(await subjects(imap, "INBOX")).toEqual(["Beta"]);

      // Back from the archive: the server moves it too, so the inbox holds it again there.
      await folderButton(page, "Arquivo").click();
      await poll(() => page.getByRole("listbox", { name: "Arquivo" }).getByRole("option").count()).toBe(1);
      await moveTo("Alfa", "Caixa de entrada");
      await poll(async () => (await subjects(imap, "INBOX")).sort()).toEqual(["Alfa", "Beta"]);
      expect(await subjects(imap, "Archive")).toEqual([]);
      await folderButton(page, "Caixa de entrada").click();
      await poll(() => inbox.getByRole("option").count()).toBe(2);

      // A folder made in the app takes mail on the server under its own name.
      await sidebar(page).getByRole("button", { name: /\bTeste$/ }).click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "Criar pasta" }).click();
      const create = page.getByRole("dialog", { name: "Criar pasta" });
      await create.getByRole("textbox", { name: "Nome da pasta" }).fill("Fornecedores");
      await create.getByRole("button", { name: "Criar pasta" }).click();
      await poll(() => notice(page).innerText()).toBe("Pasta Fornecedores criada.");
      await folderButton(page, "Caixa de entrada").click();
      await poll(() => inbox.getByRole("option").count()).toBe(2);
      await moveTo("Beta", "Fornecedores");
      await poll(() => subjects(imap, "Fornecedores")).toEqual(["Beta"]);
      expect(await subjects(imap, "INBOX")).toEqual(["Alfa"]);
      await poll(() => inbox.getByRole("option").count()).toBe(1);
    } finally {
      imap.close();
    }
  });

  it("moves mail into a folder stored under the name INBOX without leaving it in INBOX, so no sync stores it twice", async (context) => {
    const { host, page } = await harness.open(context);
    const peers = harness.peers.addresses;
    const imap = await ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword);
    try {
      await imap.command('DELETE "INBOX (Kalvo)"').catch(() => undefined);
      await imap.command("SELECT INBOX");
      await clearMailboxes(imap, ["INBOX"]);
      await imap.append("INBOX", mail({ subject: "Gama", body: "Texto Gama." }));
      const accountId = await addServerAccount(host, page, peers);
      // Stored before such names were refused, so written to the file as it was then.
      const config = readConfig(host);
      const account = config.accounts.find((item: { id: string }) => item.id === accountId);
      account.folders.push({ id: `custom:${accountId}:inbox:1a2b3c4d`, name: "INBOX", kind: "custom", unreadCount: 0 });
      writeFileSync(configPath(host), JSON.stringify(config, null, 2));
      await page.reload();
      await page.locator('[data-init="ready"]').waitFor();
      const inbox = page.getByRole("listbox", { name: "Caixa de entrada" });
      await poll(() => inbox.getByRole("option").count()).toBe(1);

      await row(page, "Gama").click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "Enviar para pasta" }).click();
      const dialog = page.getByRole("dialog", { name: "Enviar para" });
      await dialog.getByRole("combobox", { name: "Pasta de destino" }).selectOption({ label: "INBOX" });
      await dialog.getByRole("button", { name: "Enviar para pasta" }).click();
      await poll(() => notice(page).innerText()).toBe("E-mail enviado para INBOX.");
      expect(await subjects(imap, '"INBOX (Kalvo)"')).toEqual(["Gama"]);
      expect(await subjects(imap, "INBOX")).toEqual([]);

      const synced = await host.invoke("run_sync_once", JSON.stringify({ accountId }));
      expect([synced.ok, JSON.parse(synced.body).message]).toEqual([true, "Nenhum e-mail novo encontrado."]);
      const cached = await host.invoke("search_cached_messages", JSON.stringify({ request: { accountId, query: "Gama" } }));
      expect(JSON.parse(cached.body).map((m: { folder: string }) => m.folder)).toEqual([`custom:${accountId}:inbox:1a2b3c4d`]);
    } finally {
      imap.close();
    }
  });

  it("creates one quick rule from a sender, with the same key after a failure, and opens the rules view", async (context) => {
    const { host, page } = await harness.open(context);
    const peers = harness.peers.addresses;
    const imap = await ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword);
    try {
      await imap.command("CREATE Clientes").catch(() => undefined);
      await imap.command("SELECT INBOX");
      await clearMailboxes(imap, ["INBOX"]);
      await imap.append("INBOX", mail({ subject: "Pedido", from: "Ana <ana@x.org>", body: "Segue o pedido." }));
      await addServerAccount(host, page, peers);
      await row(page, "Pedido").click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "Criar regra com este remetente" }).click();

      const dialog = page.getByRole("dialog", { name: "Criar regra" });
      expect(await dialog.getByRole("textbox", { name: "Remetente" }).inputValue()).toBe("ana@x.org");
      expect(await dialog.getByRole("textbox", { name: "Nome da regra" }).inputValue()).toBe("Mover e-mails de ana@x.org");
      const folder = dialog.getByRole("combobox", { name: "Mover para pasta" });
      await poll(() => folder.isEnabled()).toBe(true);
      const options = await folder.locator("option").allInnerTexts();
      expect(options[0]).toBe("Selecione a pasta remota");
      expect(options).toEqual(expect.arrayContaining(["Clientes", "INBOX", "Lixeira"]));
      expect(await folder.inputValue()).toBe("archive");
      await folder.selectOption({ label: "Clientes" });

      await host.failNext("create_quick_rule", "Servidor recusou a regra.");
      await dialog.getByRole("button", { name: "Criar regra" }).click();
      await poll(() => dialog.getByRole("alert").innerText()).toBe("Servidor recusou a regra.");
      expect(await folder.getAttribute("aria-invalid")).toBe("true");

      await dialog.getByRole("button", { name: "Criar regra" }).dblclick();
      await poll(() => page.locator('main[data-view="rules"]').count()).toBe(1);
      expect(await dialog.count()).toBe(0);
      const calls = (await host.commandLog()).filter((call) => call.command === "create_quick_rule");
      const keys = calls.map((call) => JSON.parse(call.args).request.idempotencyKey as string);
      expect(keys).toHaveLength(2);
      expect(new Set(keys).size).toBe(1);
      expect(JSON.parse(calls[1].args).request).toMatchObject({
        sender: "ana@x.org",
        ruleName: "Mover e-mails de ana@x.org",
        destination: { remoteId: "Clientes", fullPath: "Clientes" },
      });
      const rules = readConfig(host).rules as { id: string }[];
      expect(rules).toHaveLength(1);
      // The rules view shows the new rule with its name focused.
      await expect
        .poll(() =>
          page.evaluate(() => {
            const focused = document.activeElement;
            return `${focused?.closest("article")?.id}|${focused?.getAttribute("aria-label")}`;
          }),
        )
        .toBe(`rule-${rules[0].id}|Nome da regra`);
    } finally {
      imap.close();
    }
  });
});
