// The rules workbench as a person uses it against the test Dovecot: a rule built and saved, a run
// previewed, confirmed, followed and cancelled over 300 cached inbox messages, the history of the
// runs, and a rule set exported as a download and imported into another account.

import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { useHarness } from "./fixture";
import type { TestHost } from "./host";
import {
  addAccount,
  calls,
  inboxInCache,
  Mailboxes,
  notice,
  openRules,
  poll,
  ruleCards,
  shellNotice,
} from "./rules_support";
import { readConfig } from "./shell_support";

const harness = useHarness();

let mail: Mailboxes | undefined;
afterEach(() => {
  mail?.close();
  mail = undefined;
});

async function serverWith(folders: string[]): Promise<Mailboxes> {
  mail = await Mailboxes.open(harness.peers.addresses);
  await mail.reset(folders);
  return mail;
}

// "Nova regra" for mail from the boss, moved to "Chefe", saved.
async function buildBossRule(page: Page, name: string): Promise<void> {
  await page.getByRole("button", { name: "Nova regra" }).click();
  const card = ruleCards(page).last();
  await card.getByLabel("Nome da regra").fill(name);
  await card.getByLabel("Campo de condições").selectOption({ label: "Remetente" });
  await card.getByLabel("Operador de condições").selectOption({ label: "contém" });
  await card.getByLabel("Valor de condições").fill("boss@");
  await card.getByLabel("Tipo da ação").selectOption({ label: "Mover para pasta" });
  const destination = card.getByLabel("Pasta de destino");
  await poll(() => destination.locator("option").allInnerTexts()).toContain("Chefe");
  await destination.selectOption({ label: "Chefe" });
  await page.getByRole("button", { name: "Salvar regras" }).click();
  await poll(() => notice(page).innerText()).toBe("Regras salvas.");
}

// Every progress line the panel shows from now on, in order.
async function recordProgress(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { progressLines: string[] }).progressLines = seen;
    new MutationObserver(() => {
      const line = document.querySelector(".rules-progress span")?.textContent;
      if (line && seen[seen.length - 1] !== line) seen.push(line);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

function progressLines(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { progressLines: string[] }).progressLines);
}

async function previewRun(page: Page, limit: string) {
  await page.getByLabel("Limite").fill(limit);
  await page.getByRole("button", { name: "Executar agora" }).click();
  const dialog = page.getByRole("dialog", { name: "Confirmar execução" });
  await dialog.waitFor();
  return dialog;
}

async function setUpInbox(host: TestHost, total: number): Promise<string> {
  const server = await serverWith(["Chefe"]);
  const accountId = await addAccount(host, harness.peers.addresses, "Teste", "teste@example.org");
  await inboxInCache(host, server, accountId, total);
  return accountId;
}

// Confirms a run of the boss's rule over the whole inbox and stops it right after its first
// message: the run waits there, its progress line shown, until `releaseEvent`.
async function runStoppedAfterItsFirstMessage(host: TestHost, page: Page) {
  const dialog = await previewRun(page, "1000");
  await host.holdAfterEvent("rule-run-progress");
  page.once("dialog", (question) => void question.accept());
  await dialog.getByRole("button", { name: "Confirmar execução" }).click();
  const panel = page.locator(".rules-progress");
  await poll(async () => Number((await panel.locator("span").innerText()).split("/")[0])).toBeGreaterThan(0);
  return panel;
}

// From now on, in the page: whether the page has been handed the answer of the next call of
// `command`. A look after it has been runs after the page's own code has handled that answer.
async function watchAnswer(page: Page, command: string): Promise<void> {
  await page.evaluate((name) => {
    const seen = window as unknown as { answerSeen: boolean };
    let asked: unknown;
    seen.answerSeen = false;
    document.addEventListener("kalvo-bridge-request", (event) => {
      const request = JSON.parse((event as CustomEvent<string>).detail);
      if (asked === undefined && request.command === name) asked = request.id;
    });
    document.addEventListener("kalvo-bridge-reply", (event) => {
      if (asked !== undefined && JSON.parse((event as CustomEvent<string>).detail).id === asked) seen.answerSeen = true;
    });
  }, command);
}

function answerSeen(page: Page): Promise<boolean> {
  return page.evaluate(() => (window as unknown as { answerSeen: boolean }).answerSeen);
}

describe("building and running rules", () => {
  // A real run against the server: longer than the suite's default.
  it("saves a new rule, asks before a destructive run and moves the boss's mail", async (context) => {
    const { host, page } = await harness.open(context);
    await setUpInbox(host, 300);
    await openRules(page);
    await expect(page.getByText("Nenhuma regra cadastrada.").count()).resolves.toBe(1);

    await buildBossRule(page, "Chefe primeiro");
    const stored = readConfig(host).rules;
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      name: "Chefe primeiro",
      enabled: true,
      conditions: [{ field: "from", operator: "contains", value: "boss@" }],
      actions: [{ actionType: "moveToFolder", targetRemoteId: "Chefe", targetFolderName: "Chefe" }],
    });

    // The preview's three counts; dismissing the browser's question runs nothing.
    let dialog = await previewRun(page, "1000");
    await expect(dialog.locator("p").allInnerTexts()).resolves.toEqual([
      "300 mensagem(ns) no escopo.",
      "150 mensagem(ns) correspondem às regras.",
      "150 mensagem(ns) possuem ações destrutivas.",
    ]);
    const questions: string[] = [];
    page.once("dialog", (question) => {
      questions.push(question.message());
      void question.dismiss();
    });
    await dialog.getByRole("button", { name: "Confirmar execução" }).click();
    await poll(() => questions).toEqual(["150 mensagem(ns) pode(m) ser movida(s) ou excluída(s). Continuar?"]);
    expect(await calls(host, "run_rules_now")).toEqual([]);
    expect(await dialog.isVisible()).toBe(true);
    await dialog.getByRole("button", { name: "Cancelar" }).click();
    await poll(() => page.getByRole("dialog").count()).toBe(0);

    // "Pasta selecionada" offers the account's own folders, which are the cache's.
    await page.getByLabel("Escopo").selectOption({ label: "Pasta selecionada" });
    // The run's folder list, not a destination list ("Pasta de destino").
    await page.getByRole("combobox", { name: /^Pasta(?! de destino)/ }).selectOption({ label: "Caixa de entrada" });
    dialog = await previewRun(page, "1000");
    await expect(dialog.locator("p").first().innerText()).resolves.toBe("300 mensagem(ns) no escopo.");
    const previews = await calls(host, "preview_rule_run");
    expect(JSON.parse(previews[previews.length - 1]).request).toMatchObject({ scope: "currentFolder", folderId: "inbox" });
    await dialog.getByRole("button", { name: "Cancelar" }).click();
    await poll(() => page.getByRole("dialog").count()).toBe(0);
    await page.getByLabel("Escopo").selectOption({ label: "Caixa de entrada" });

    // A run over the newest 40, accepted: the panel counts up to the end, then the summary;
    // the server holds the result.
    dialog = await previewRun(page, "40");
    await expect(dialog.locator("p").first().innerText()).resolves.toBe("40 mensagem(ns) no escopo.");
    await recordProgress(page);
    // The run waits after its first message until the page has shown that line: events that come
    // close together may reach the screen as one render, the last, on a busy machine.
    await host.holdAfterEvent("rule-run-progress");
    page.once("dialog", (question) => void question.accept());
    await dialog.getByRole("button", { name: "Confirmar execução" }).click();
    await poll(async () => (await progressLines(page)).some((line) => line.startsWith("1/40 "))).toBe(true);
    await host.releaseEvent("rule-run-progress");
    await poll(() => notice(page).innerText()).toBe("Execução concluída: 20 ação(ões), 0 erro(s).");
    const lines = await progressLines(page);
    const processed = lines.map((line) => Number(line.split("/")[0]));
    expect(lines[0]).toBe("0/40 · 0 correspondência(s) · 0 erro(s)");
    expect(processed.some((n) => n > 0 && n < 40)).toBe(true);
    expect(processed).toEqual([...processed].sort((a, b) => a - b));
    expect(lines[lines.length - 1]).toMatch(/^\d+\/40 · \d+ correspondência\(s\) · 0 erro\(s\)$/);
    await poll(() => page.locator(".rules-progress").count()).toBe(0);
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect([await mail!.count("Chefe"), await mail!.count("INBOX")]).toEqual([20, 280]);
    const run = JSON.parse((await calls(host, "run_rules_now"))[0]).request;
    expect(run).toMatchObject({ scope: "inbox", limit: 40, confirmed: true });

    // The history: one row per message the rule acted on, named by the account.
    await page.getByRole("button", { name: "Histórico" }).click();
    const history = page.getByRole("dialog", { name: "Histórico de regras" });
    await poll(() => history.locator(".rules-history-row").count()).toBe(20);
    const row = await history.locator(".rules-history-row").first().locator("span").allInnerTexts();
    expect(row[0]).toBe("Teste");
    expect(row[1]).toMatch(/^\d{2}\/\d{2}\/\d{4}, \d{2}:\d{2}:\d{2}$/);
    expect(row[2]).toBe("Sucesso");
    expect(row[3]).toBe("Mover para pasta");
    expect(JSON.parse((await calls(host, "list_rule_history"))[0])).toEqual({ accountId: null, ruleId: null, limit: 200 });
    await history.getByRole("button", { name: "Fechar" }).click();
    await poll(() => page.getByRole("dialog").count()).toBe(0);
    await expect(page.getByRole("button", { name: "Histórico" }).evaluate((b) => b === document.activeElement)).resolves.toBe(true);
  });

  it("cancels a run after its first progress line", async (context) => {
    const { host, page } = await harness.open(context);
    await setUpInbox(host, 300);
    await openRules(page);
    await buildBossRule(page, "Chefe");

    const panel = await runStoppedAfterItsFirstMessage(host, page);
    await panel.getByRole("button", { name: "Cancelar" }).click();
    await poll(() => notice(page).innerText()).toBe("Cancelamento solicitado.");
    await host.releaseEvent("rule-run-progress");
    await poll(() => notice(page).innerText()).toBe("Execução cancelada.");
    const moved = await mail!.count("Chefe");
    expect(moved).toBeLessThan(150);
    expect(await mail!.count("INBOX")).toBe(300 - moved);
    const runId = JSON.parse((await calls(host, "run_rules_now"))[0]).request.runId;
    expect((await calls(host, "cancel_rule_run")).map((args) => JSON.parse(args))).toEqual([{ runId }]);
  });

  it("keeps the run's own notice when the cancel's answer comes after the run's", async (context) => {
    const { host, page } = await harness.open(context);
    await setUpInbox(host, 300);
    await openRules(page);
    await buildBossRule(page, "Chefe");

    const panel = await runStoppedAfterItsFirstMessage(host, page);
    // The cancel reaches the run at once; its answer waits until the run has answered.
    await host.holdAnswerNext("cancel_rule_run");
    await watchAnswer(page, "cancel_rule_run");
    await panel.getByRole("button", { name: "Cancelar" }).click();
    await poll(() => host.heldAnswers()).toEqual(["cancel_rule_run"]);
    await host.releaseEvent("rule-run-progress");
    await poll(() => notice(page).innerText()).toBe("Execução cancelada.");
    await host.release("cancel_rule_run");
    await poll(() => answerSeen(page)).toBe(true);
    // A later answer shows on the page only together with every change made before it, the one
    // for the cancel's answer among them.
    await page.getByRole("button", { name: "Histórico" }).click();
    await page.getByRole("dialog", { name: "Histórico de regras" }).waitFor();
    expect(await notice(page).innerText()).toBe("Execução cancelada.");
  });
});

describe("a folder gone from the server", () => {
  it("disables its rule with the shell's notice, and choosing a folder enables it again", async (context) => {
    const { host, page } = await harness.open(context);
    await setUpInbox(host, 0);
    await mail!.createFolder("Velha");
    await openRules(page);
    await buildBossRule(page, "Chefe");
    const card = ruleCards(page).first();
    await card.getByLabel("Pasta de destino").selectOption({ label: "Velha" });
    await page.getByRole("button", { name: "Salvar regras" }).click();
    await poll(() => readConfig(host).rules[0].actions[0].targetRemoteId).toBe("Velha");

    await mail!.deleteFolder("Velha");
    await openRules(page);
    await poll(() => shellNotice(page).innerText()).toBe(
      "Regras com destino remoto inválido foram desativadas para correção.",
    );
    await poll(() => card.locator(".rule-error").innerText()).toBe("Erro: Selecione novamente a pasta de destino");
    expect(await card.getByLabel("Ativa").isChecked()).toBe(false);
    expect(readConfig(host).rules[0]).toMatchObject({ enabled: false, lastError: "Selecione novamente a pasta de destino" });

    await card.getByLabel("Pasta de destino").selectOption({ label: "Chefe" });
    await poll(() => card.getByLabel("Ativa").isChecked()).toBe(true);
    expect(await card.locator(".rule-error").count()).toBe(0);
    // Only a save stores it.
    expect(readConfig(host).rules[0].enabled).toBe(false);
  });
});

describe("export and import", () => {
  it("downloads the rules as 2-space JSON and imports them elsewhere with mappings", async (context) => {
    const { host, page } = await harness.open(context);
    await serverWith(["Chefe"]);
    const peers = harness.peers.addresses;
    await addAccount(host, peers, "Origem", "origem@example.org");
    await addAccount(host, peers, "Outra", "outra@example.org");
    await openRules(page);

    // A long name with emoji and quotes, and a value of the same kind.
    const head = 'Chefe 😀 "aspas" ';
    const name = head + "x".repeat(500 - [...head].length);
    await page.getByRole("button", { name: "Nova regra" }).click();
    const card = ruleCards(page).first();
    await card.getByLabel("Nome da regra").fill(name);
    await card.getByLabel("Valor de condições").fill('boss@ "x" 🚀');
    const destination = card.getByLabel("Pasta de destino");
    await poll(() => destination.locator("option").allInnerTexts()).toContain("Chefe");
    await destination.selectOption({ label: "Chefe" });
    await page.getByRole("button", { name: "Salvar regras" }).click();
    await poll(() => notice(page).innerText()).toBe("Regras salvas.");
    expect(readConfig(host).rules[0]).toMatchObject({ name, conditions: [{ value: 'boss@ "x" 🚀' }] });

    // The export of the first account only: one account in the document.
    await page.getByLabel("Contas para exportar").selectOption({ label: "Origem" });
    const downloaded = page.waitForEvent("download");
    await page.getByRole("button", { name: "Exportar", exact: true }).click();
    const download = await downloaded;
    expect(download.suggestedFilename()).toBe("kalvo-rules.json");
    const text = readFileSync((await download.path())!, "utf8");
    const document = JSON.parse(text);
    expect(text).toBe(JSON.stringify(document, null, 2));
    expect(document.format).toBe("kalvo-rules");
    expect(document.accounts.map((a: { email: string }) => a.email)).toEqual(["origem@example.org"]);
    expect(document.accounts[0].rules[0].name).toBe(name);
    await poll(() => notice(page).innerText()).toBe("1 conta(s) exportada(s).");

    // Imported through the file input on another installation, into its own account: nothing
    // there is suggested, so the account and then the folder must be mapped.
    const other = await harness.open(context);
    const target = await addAccount(other.host, peers, "Destino", "destino@example.org");
    await openRules(other.page);
    const page2 = other.page;
    await page2.locator('input[type="file"]').setInputFiles({
      name: "kalvo-rules.json",
      mimeType: "application/json",
      buffer: Buffer.from(text),
    });
    const dialog = page2.getByRole("dialog", { name: "Prévia da importação" });
    await dialog.waitFor();
    await poll(() => notice(page2).innerText()).toBe("Arquivo validado. Revise o mapeamento.");
    await expect(dialog.locator("p").first().innerText()).resolves.toBe("1 regra(s), 0 conflito(s) e 1 pasta(s) para mapear.");
    const importButton = dialog.getByRole("button", { name: "Importar", exact: true });
    await importButton.click();
    await poll(() => notice(page2).innerText()).toBe("Mapeie todas as contas antes de importar.");
    await dialog.getByLabel("origem@example.org").selectOption({ label: "Destino" });
    await importButton.click();
    await poll(() => notice(page2).innerText()).toBe("Mapeie todas as pastas ausentes antes de importar.");
    expect(await calls(other.host, "import_mail_rules")).toEqual([]);
    const folder = dialog.getByLabel("Pasta “Chefe”");
    await poll(() => folder.locator("option").allInnerTexts()).toContain("Chefe");
    await folder.selectOption({ label: "Chefe" });
    await importButton.click();
    await poll(() => notice(page2).innerText()).toBe("Regras importadas: 1 nova, 0 substituídas, 0 mantidas.");
    expect(await page2.getByRole("dialog").count()).toBe(0);
    expect(await shellNotice(page2).innerText()).toBe("Regras importadas: 1 nova, 0 substituídas, 0 mantidas.");

    const imported = readConfig(other.host).rules;
    expect(imported).toHaveLength(1);
    expect(imported[0]).toMatchObject({
      accountId: target,
      name,
      conditions: [{ value: 'boss@ "x" 🚀' }],
      actions: [{ targetRemoteId: "Chefe", targetFolderName: "Chefe" }],
    });
    await poll(() => ruleCards(page2).count()).toBe(1);
    expect(await ruleCards(page2).first().getByLabel("Nome da regra").inputValue()).toBe(name);
    const request = JSON.parse((await calls(other.host, "import_mail_rules"))[0]).request;
    expect(request.accountMappings).toEqual([{ sourceAccountId: document.accounts[0].sourceAccountId, targetAccountId: target }]);
    expect(request.folderMappings).toEqual([
      { sourceAccountId: document.accounts[0].sourceAccountId, sourceFolderId: "Chefe", targetFolderId: "Chefe", targetFolderName: "Chefe" },
    ]);
    expect(request.conflictStrategy).toBe("skip");

    // The same file again: its rule now collides with the one imported. Left as it is, the import
    // says it changed nothing; replacing it says so.
    for (const [strategy, sentence] of [
      ["Ignorar existentes", "Nenhuma regra importada: 1 mantida."],
      ["Substituir", "Regras importadas: 0 novas, 1 substituída, 0 mantidas."],
    ]) {
      await page2.locator('input[type="file"]').setInputFiles({
        name: "kalvo-rules.json",
        mimeType: "application/json",
        buffer: Buffer.from(text),
      });
      const again = page2.getByRole("dialog", { name: "Prévia da importação" });
      await again.waitFor();
      await again.getByLabel("origem@example.org").selectOption({ label: "Destino" });
      const againFolder = again.getByLabel("Pasta “Chefe”");
      await poll(() => againFolder.locator("option").allInnerTexts()).toContain("Chefe");
      await againFolder.selectOption({ label: "Chefe" });
      await again.getByLabel("Conflitos").selectOption({ label: strategy });
      await again.getByRole("button", { name: "Importar", exact: true }).click();
      await poll(() => notice(page2).innerText()).toBe(sentence);
      expect(await shellNotice(page2).innerText()).toBe(sentence);
      expect(readConfig(other.host).rules).toHaveLength(1);
    }
  });
});
