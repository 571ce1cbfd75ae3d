// Accounts as a person meets them: the first start through the setup card and the account form
// against the mail peers, the accounts list, and the Google Workspace panel.

import { createServer } from "node:net";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useHarness } from "./fixture";
import type { TestHost } from "./host";
import { readConfig, seed } from "./shell_support";

const harness = useHarness();

// Every file of the folder with its bytes, as they are now. The program goes on working while it
// is read: SQLite removes its "-wal" and "-shm" files when its last connection closes, so a file
// gone between listing and reading held nothing any more.
function contents(folder: string): Array<[string, Buffer]> {
  return readdirSync(folder).flatMap((name): Array<[string, Buffer]> => {
    const path = join(folder, name);
    try {
      return statSync(path).isDirectory() ? contents(path) : [[path, readFileSync(path)]];
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code === "ENOENT") return [];
      throw error;
    }
  });
}

async function ready(page: Page): Promise<void> {
  await page.locator('[data-init="ready"]').waitFor();
}

async function openSettings(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Menu" }).click();
  await page.getByRole("menuitemradio", { name: "Configurações" }).click();
}

function dialog(page: Page) {
  return page.getByRole("dialog");
}

async function noticeOf(page: Page): Promise<string> {
  return page.locator(".notice-text").innerText();
}

async function fillServer(page: Page, title: "IMAP" | "SMTP", port: number, user: string): Promise<void> {
  const box = dialog(page).getByRole("region", { name: title });
  await box.getByLabel("Servidor", { exact: true }).fill("127.0.0.1");
  await box.getByLabel("Porta").fill(String(port));
  await box.getByLabel("SSL/TLS").selectOption("sslTls");
  await box.getByLabel("Usuário do servidor").fill(user);
}

describe("the first start", () => {
  it("adds a tested IMAP/SMTP account from the welcome screen", async (context) => {
    const { host, page } = await harness.open(context);
    const peers = harness.peers.addresses;
    await ready(page);
    await expect(page.getByRole("heading", { name: "Boas-vindas ao Kalvo" }).count()).resolves.toBe(1);

    const email = page.getByPlaceholder("Insira ou selecione um endereço de e-mail");
    await email.fill(" Ana@Example.ORG ");
    await page.getByRole("button", { name: "Continuar" }).click();
    const list = page.getByRole("listbox", { name: "Provedor de e-mail" });
    await expect(list.getByRole("option", { selected: true }).innerText()).resolves.toMatch(/^Google/);
    await expect(page.locator(".setup-address").innerText()).resolves.toBe("ana@example.org");
    await list.getByRole("option", { name: /IMAP\/SMTP/ }).click();

    const form = dialog(page);
    await form.getByRole("heading", { name: "Adicionar conta" }).waitFor();
    await expect(noticeOf(page)).resolves.toBe("Complete a senha de app e teste IMAP/SMTP antes de salvar.");
    const imap = form.getByRole("region", { name: "IMAP" });
    const smtp = form.getByRole("region", { name: "SMTP" });
    await expect(imap.getByLabel("Servidor", { exact: true }).inputValue()).resolves.toBe("imap.example.org");
    await expect(imap.getByLabel("Porta").inputValue()).resolves.toBe("993");
    await expect(smtp.getByLabel("Servidor", { exact: true }).inputValue()).resolves.toBe("smtp.example.org");
    await expect(smtp.getByLabel("Porta").inputValue()).resolves.toBe("587");
    await expect(form.getByLabel("E-mail").inputValue()).resolves.toBe("ana@example.org");

    await fillServer(page, "IMAP", peers.imapPort, peers.imapUser);
    await fillServer(page, "SMTP", peers.smtpPort, peers.smtpUser);

    // A closed port: the IMAP box shows the native text as a failed line. (The fixture's server
    // takes any password, so a refused login cannot be shown against it.)
    const password = form.locator('input[type="password"]');
    await imap.getByLabel("Porta").fill("1");
    await imap.getByRole("button", { name: "Testar IMAP" }).click();
    await expect.poll(() => imap.locator(".server-result p").getAttribute("data-ok")).toBe("false");
    expect(await imap.locator(".server-result").innerText()).not.toBe("");
    await imap.getByLabel("Porta").fill(String(peers.imapPort));

    await password.fill(peers.imapPassword);
    await imap.getByRole("button", { name: "Testar IMAP" }).click();
    await expect.poll(() => imap.locator(".server-result p").getAttribute("data-ok")).toBe("true");
    await expect(imap.locator(".server-result").innerText()).resolves.toMatch(/IMAP conectado; senha aceita\./);
    await smtp.getByRole("button", { name: "Testar SMTP" }).click();
    await expect.poll(() => smtp.locator(".server-result p").getAttribute("data-ok")).toBe("true");
    await expect(smtp.locator(".server-result").innerText()).resolves.toMatch(/SMTP conectado; senha aceita\./);

    await form.getByRole("button", { name: "Salvar conta" }).click();
    await expect.poll(() => noticeOf(page)).toBe("Conta adicionada.");
    await expect(dialog(page).count()).resolves.toBe(0);

    const saved = readConfig(host).accounts;
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({
      email: "ana@example.org",
      displayName: "ana@example.org",
      provider: "manual",
      enabled: true,
      imap: { host: "127.0.0.1", port: peers.imapPort, username: peers.imapUser },
      auth: { method: "password", username: "ana@example.org" },
    });
    expect(saved[0].auth.secretRef).toBeTruthy();
    // The secret is in the keyring only: no file of the data folder and no page storage holds it.
    for (const [path, bytes] of contents(join(host.dataHome, "Kalvo"))) {
      expect(bytes.includes(peers.imapPassword), path).toBe(false);
    }
    await expect(page.evaluate(() => JSON.stringify({ ...localStorage }))).resolves.not.toContain(peers.imapPassword);
    // The welcome screen is gone once the shell has an enabled account.
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitemradio", { name: "E-mails" }).click();
    await expect(page.getByRole("heading", { name: "Boas-vindas ao Kalvo" }).count()).resolves.toBe(0);
  });

  it("refuses bad addresses at the first step", async (context) => {
    const { page } = await harness.open(context);
    await ready(page);
    const email = page.getByPlaceholder("Insira ou selecione um endereço de e-mail");
    for (const text of ["ana@x@example.org", "an a@example.org", "ana@example"]) {
      await email.fill(text);
      await expect(page.getByRole("button", { name: "Continuar" }).isDisabled(), text).resolves.toBe(true);
      await email.press("Enter");
      await expect(email.getAttribute("aria-invalid"), text).resolves.toBe("true");
      const described = await email.getAttribute("aria-describedby");
      await expect(page.locator(`[id="${described}"]`).innerText()).resolves.toBe("Insira um endereço de e-mail válido.");
    }
  });
});

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

describe("the Google road", () => {
  it("signs in through the browser, after a refused consent", async (context) => {
    const { host, page } = await harness.open(context);
    const redirectUri = `http://127.0.0.1:${await freePort()}/oauth/google/callback`;
    const saved = await host.invoke(
      "save_google_oauth_settings",
      JSON.stringify({ settings: { clientId: "id-1", clientSecret: "segredo-1", redirectUri, enabled: true } }),
    );
    expect(saved.ok).toBe(true);
    await page.reload();
    await ready(page);

    const email = page.getByPlaceholder("Insira ou selecione um endereço de e-mail");
    await email.fill(" Ana@Gmail.com ");
    await page.getByRole("button", { name: "Continuar" }).click();
    await expect(page.getByRole("heading", { name: "Sincronize sua conta Gmail" }).count()).resolves.toBe(1);

    await host.answerSignIn(false);
    await page.getByRole("button", { name: "Continuar" }).click();
    await expect.poll(() => page.locator(".setup-notice").innerText().catch(() => "")).toContain(
      "access_denied",
    );
    await expect(page.getByRole("heading", { name: "Sincronize sua conta Gmail" }).count()).resolves.toBe(1);
    const calls = (await host.commandLog()).filter((call) => call.command === "connect_google_account");
    expect(JSON.parse(calls.at(-1)!.args)).toMatchObject({
      request: { loginHint: "ana@gmail.com", displayName: "ana@gmail.com", clientSecret: "", redirectUri },
    });

    await host.answerSignIn(true);
    await page.getByRole("button", { name: "Continuar" }).click();
    const sidebar = page.getByRole("complementary", { name: "Barra lateral" });
    await expect.poll(() => sidebar.getByRole("button", { pressed: true }).count()).toBeGreaterThan(0);
    await expect(page.getByRole("main").getAttribute("data-view")).resolves.toBe("mail");
    const accounts = readConfig(host).accounts;
    expect(accounts).toHaveLength(1);
    expect(accounts[0]).toMatchObject({ provider: "google", enabled: true });
  });

  it("names Google Workspace for its domains", async (context) => {
    const { page } = await harness.open(context);
    await ready(page);
    await page.getByPlaceholder("Insira ou selecione um endereço de e-mail").fill("ana@kalvo.com.br");
    await page.getByRole("button", { name: "Continuar" }).click();
    await expect(page.getByRole("heading", { name: "Sincronize sua conta Google Workspace" }).count()).resolves.toBe(1);
    await page.getByRole("button", { name: "Cancelar" }).click();
    await expect(page.getByRole("listbox", { name: "Provedor de e-mail" }).count()).resolves.toBe(1);
  });
});

const ACCOUNT = [{ id: "ana", email: "ana@example.com", displayName: "Ana Souza" }];

async function accountsTab(host: TestHost, page: Page, accounts = ACCOUNT): Promise<void> {
  await seed(host, page, accounts);
  await openSettings(page);
  await page.getByRole("tab", { name: "Contas" }).waitFor();
}

describe("the accounts list and form", () => {
  it("manages, edits and removes an account", async (context) => {
    const { host, page } = await harness.open(context);
    await accountsTab(host, page);
    await expect(page.locator(".accounts-card-head").innerText()).resolves.toContain("1 conta cadastrada");
    const row = page.locator('.account-row[data-account="ana"]');
    await expect(row.innerText()).resolves.toContain("Pronta para sincronizar");

    await row.getByRole("button", { name: "Gerenciar ana@example.com" }).click();
    const form = dialog(page);
    await expect(form.getByRole("heading", { name: "Gerenciar conta" }).count()).resolves.toBe(1);
    await expect(form.locator('input[type="password"]').getAttribute("placeholder")).resolves.toBe(
      "Preencha apenas para trocar a senha",
    );
    await form.getByLabel("E-mail").fill("Ana.Souza@Example.com");
    await expect(form.getByLabel("Usuário", { exact: true }).inputValue()).resolves.toBe("ana.souza@example.com");
    await expect(form.getByRole("region", { name: "IMAP" }).getByLabel("Servidor", { exact: true }).inputValue()).resolves.toBe("127.0.0.1");
    await form.getByRole("button", { name: "Salvar conta" }).click();
    await expect.poll(() => noticeOf(page)).toBe("Conta atualizada.");
    expect(readConfig(host).accounts[0]).toMatchObject({
      email: "ana.souza@example.com",
      displayName: "Ana Souza",
      auth: { username: "ana.souza@example.com" },
      imap: { host: "127.0.0.1", port: 993 },
    });

    // A failing remove says so and keeps the account.
    await host.failNext("remove_mail_account", "Conta em uso.");
    await row.getByRole("button", { name: /^Remover/ }).click();
    await expect.poll(() => noticeOf(page)).toBe("Conta em uso.");
    expect(readConfig(host).accounts).toHaveLength(1);

    // Removing the last enabled account brings back the welcome screen.
    await row.getByRole("button", { name: /^Remover/ }).click();
    await expect.poll(() => page.getByRole("heading", { name: "Boas-vindas ao Kalvo" }).count()).toBe(1);
    await expect(page.locator(".setup-notice").innerText()).resolves.toContain("Conta removida.");
    expect(readConfig(host).accounts).toHaveLength(0);
  });

  it("shows a display name with markup as text and wraps a long address", async (context) => {
    const { host, page } = await harness.open(context);
    const long = `${"a".repeat(290)}@example.com`;
    await accountsTab(host, page, [{ id: "x", email: long, displayName: "<b>Ana</b>" }]);
    const row = page.locator('.account-row[data-account="x"]');
    const box = await row.boundingBox();
    const viewport = page.viewportSize();
    expect(box && viewport && box.x + box.width <= viewport.width).toBe(true);
    await expect(page.locator(".sidebar b").count()).resolves.toBe(0);
  });

  it("walks the tabs and the wizard by keyboard", async (context) => {
    const { host, page } = await harness.open(context);
    await accountsTab(host, page);
    await page.getByRole("tab", { name: "Contas" }).focus();
    await page.keyboard.press("ArrowDown");
    await expect(page.evaluate(() => document.activeElement?.getAttribute("title"))).resolves.toBe("Regras");
    await page.keyboard.press("ArrowUp");
    await expect(page.getByRole("tab", { name: "Contas" }).getAttribute("aria-selected")).resolves.toBe("true");

    const add = page.getByRole("button", { name: "Adicionar conta" });
    await add.focus();
    await page.keyboard.press("Enter");
    const modal = dialog(page);
    await expect(modal.getByRole("heading").first().innerText()).resolves.toBe("Adicionar todas as suas contas de e-mail");
    await expect(page.evaluate(() => document.activeElement?.getAttribute("type"))).resolves.toBe("email");
    await page.keyboard.type("bia@hotmail.com");
    await page.keyboard.press("Enter");
    const list = modal.getByRole("listbox", { name: "Provedor de e-mail" });
    await expect(list.getByRole("option", { selected: true }).innerText()).resolves.toMatch(/^Outlook\.com/);
    await list.getByRole("option", { selected: true }).focus();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    const form = dialog(page);
    await form.getByRole("heading", { name: "Adicionar conta" }).waitFor();
    const smtp = form.getByRole("region", { name: "SMTP" });
    await expect(smtp.getByLabel("Servidor", { exact: true }).inputValue()).resolves.toBe("smtp.office365.com");
    await expect(smtp.getByLabel("SSL/TLS").inputValue()).resolves.toBe("startTls");
    // The focus stays inside the dialog.
    for (let i = 0; i < 25; i++) await page.keyboard.press("Tab");
    await expect(page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).resolves.toBe(true);
    await form.getByRole("button", { name: "Cancelar" }).click();
    await expect(dialog(page).count()).resolves.toBe(0);
  });
});

describe("the Google Workspace panel", () => {
  it("keeps the stored secret, fills the default redirect and tests and logs out", async (context) => {
    const { host, page } = await harness.open(context);
    await accountsTab(host, page);
    const stored = await host.invoke(
      "save_google_oauth_settings",
      JSON.stringify({ settings: { clientId: "id-1", clientSecret: "segredo-1", redirectUri: "", enabled: true } }),
    );
    expect(stored.ok).toBe(true);
    await page.getByRole("button", { name: "Google Workspace" }).click();
    const panel = page.locator(".google-panel");
    const secret = panel.getByLabel("GOOGLE_CLIENT_SECRET");
    await expect.poll(() => panel.getByLabel("GOOGLE_CLIENT_ID").inputValue()).toBe("id-1");
    await expect(secret.inputValue()).resolves.toBe("");
    await expect.poll(() => panel.locator(".status-card").nth(1).getAttribute("data-configured")).toBe("true");

    await panel.getByLabel("Redirect URI local").fill("");
    await panel.getByRole("button", { name: "Salvar credenciais" }).click();
    await expect.poll(() => noticeOf(page)).toMatch(/^Google Workspace salvo em .*settings\.json\.$/);
    await expect(panel.getByLabel("Redirect URI local").inputValue()).resolves.toBe(
      "http://127.0.0.1:17832/oauth/google/callback",
    );
    await expect(secret.inputValue()).resolves.toBe("");
    await expect(panel.locator(".status-card").nth(1).getAttribute("data-configured")).resolves.toBe("true");
    const settings = readFileSync(join(host.dataHome, "Kalvo", "settings.json"), "utf8");
    expect(settings).not.toContain("segredo-1");

    const add = panel.getByRole("button", { name: "Adicionar Conta Google" });
    await expect(add.isEnabled()).resolves.toBe(true);
    await panel.getByLabel("OAuth Google ativo").uncheck();
    await expect(add.isDisabled()).resolves.toBe(true);
    await panel.getByLabel("OAuth Google ativo").check();
    await panel.getByLabel("GOOGLE_CLIENT_ID").fill(" ");
    await expect(add.isDisabled()).resolves.toBe(true);
  });

  it("tests and logs out a Google account against the fake server", async (context) => {
    const { host, page } = await harness.open(context);
    await accountsTab(host, page);
    const token = {
      clientId: "client-id",
      clientSecret: "",
      refreshToken: "refresh",
      accessToken: "access",
      expiresAt: Math.floor(Date.now() / 1000) + 3600,
      scope: "https://mail.google.com/",
      tokenType: "Bearer",
    };
    const stored = await host.invoke("store_oauth_token", JSON.stringify({ accountId: "g1", token: JSON.stringify(token) }));
    expect(stored.ok).toBe(true);
    const start = JSON.parse((await host.invoke("initialize_app", "{}")).body).config;
    const server = (host: string, port: number) => ({ host, port, security: "sslTls", username: "gui@gmail.com" });
    start.accounts.push({
      id: "g1",
      displayName: "Gui",
      email: "gui@gmail.com",
      provider: "google",
      enabled: true,
      imap: server("imap.gmail.com", 993),
      smtp: server("smtp.gmail.com", 465),
      auth: { method: "oauth", username: "gui@gmail.com", secretRef: JSON.parse(stored.body) },
      syncIntervalSeconds: 300,
      folders: [],
      signatureId: null,
      lastSyncAt: null,
    });
    expect((await host.invoke("save_app_config", JSON.stringify({ config: start }))).ok).toBe(true);
    await page.reload();
    await ready(page);
    await openSettings(page);
    await page.getByRole("button", { name: "Google Workspace" }).click();
    const row = page.locator('.google-account[data-account="g1"]');
    await expect(row.locator(".google-account-state").innerText()).resolves.toBe("Conectada no app");
    await row.getByRole("button", { name: "Testar" }).click();
    await expect.poll(() => row.locator(".google-account-state").innerText()).toMatch(/^Conectada - \d+ labels$/);
    await row.getByRole("button", { name: "Logout" }).click();
    await expect.poll(() => noticeOf(page)).toBe("Logout Google realizado.");
    await expect(row.locator(".google-account-state").innerText()).resolves.toBe("Logout realizado");
  });

  it("shows the re-save hint for an empty answer", async (context) => {
    const { host, page } = await harness.open(context);
    await accountsTab(host, page);
    await host.failNext("google_oauth_settings", "expected value at line 1 column 1");
    await page.getByRole("button", { name: "Google Workspace" }).click();
    await expect.poll(() => noticeOf(page)).toMatch(/^Falha ao carregar Google Workspace\. .*Google Workspace/);
  });
});
