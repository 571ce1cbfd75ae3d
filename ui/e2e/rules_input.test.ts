// The rules workbench on bad input and failures: no accounts, files it must not or cannot read, a
// save the native checks refuse, a failed run, the Outlook import on Linux, and a mail server that
// is down while a person types. The last test stops the file's Dovecot.

import type { Page } from "playwright-core";
import { describe, expect, it, type TestContext } from "vitest";
import { useHarness } from "./fixture";
import { addAccount, calls, notice, openRules, poll, ruleCards } from "./rules_support";
import { readConfig } from "./shell_support";

const harness = useHarness();

function chooseFile(page: Page, name: string, text: string): Promise<void> {
  return page
    .locator('input[type="file"]')
    .setInputFiles({ name, mimeType: "application/octet-stream", buffer: Buffer.from(text) });
}

describe("without accounts", () => {
  it("makes a new rule with no account and offers no run", async (context) => {
    const { page } = await harness.open(context);
    await page.locator('[data-init="ready"]').waitFor();
    // The welcome screen's manual road leads to the settings, whose "Regras" tab holds the workbench.
    await page.getByPlaceholder("Insira ou selecione um endereço de e-mail").fill("ana@example.org");
    await page.getByRole("button", { name: "Continuar" }).click();
    await page.getByRole("listbox", { name: "Provedor de e-mail" }).getByRole("option", { name: /IMAP\/SMTP/ }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Cancelar" }).click();
    await page.getByRole("tab", { name: "Regras" }).click();
    await page.getByText("Nenhuma regra cadastrada.").waitFor();

    await page.getByRole("button", { name: "Nova regra" }).click();
    const card = ruleCards(page).first();
    expect(await card.getByLabel("Conta").inputValue()).toBe("");
    expect(await card.getByLabel("Nome da regra").inputValue()).toBe("Nova regra");
    expect(await page.getByLabel("Conta para execução").inputValue()).toBe("");
    expect(await page.getByRole("button", { name: "Executar agora" }).isDisabled()).toBe(true);
  });
});

describe("with an account", () => {
  async function withAccount(context: TestContext) {
    const opened = await harness.open(context);
    const accountId = await addAccount(opened.host, harness.peers.addresses, "Teste", "teste@example.org");
    await openRules(opened.page);
    return { ...opened, accountId };
  }

  it("reads no RWZ file and shows the parser's text for a file that is not JSON", async (context) => {
    const { host, page } = await withAccount(context);
    await chooseFile(page, "REGRAS.RWZ", "binário do Outlook");
    await poll(() => notice(page).innerText()).toBe(
      "O arquivo RWZ precisa ser importado primeiro no Outlook Classic. Depois use Importar do Outlook Classic.",
    );
    expect(await calls(host, "preview_mail_rules_import")).toEqual([]);

    await chooseFile(page, "regras.json", "não é json");
    const parser = await page.evaluate(() => {
      try {
        JSON.parse("não é json");
        return "";
      } catch (error) {
        return (error as Error).message;
      }
    });
    expect(parser).not.toBe("");
    await poll(() => notice(page).innerText()).toBe(`Não foi possível ler o arquivo de regras: ${parser}`);
    expect(await calls(host, "preview_mail_rules_import")).toEqual([]);
    expect(await page.getByRole("dialog").count()).toBe(0);

    // A document of another format reaches the native preview, whose text is shown.
    const foreign = { format: "outro", schemaVersion: 1, exportedAt: "", appVersion: "", accounts: [] };
    await chooseFile(page, "outro.json", JSON.stringify(foreign));
    await poll(async () => (await calls(host, "preview_mail_rules_import")).length).toBe(1);
    await poll(() => notice(page).innerText()).toBe("O arquivo não usa o formato kalvo-rules.");
    expect(await page.getByRole("button", { name: "Importar", exact: true }).isDisabled()).toBe(true);
  });

  it("keeps the edits when the native checks refuse a save", async (context) => {
    const { host, page } = await withAccount(context);
    await page.getByRole("button", { name: "Nova regra" }).click();
    const card = ruleCards(page).first();
    await card.getByLabel("Nome da regra").fill("Sem valor");
    await card.getByLabel("Tipo da ação").selectOption({ label: "Marcar como lido" });
    await page.getByRole("button", { name: "Salvar regras" }).click();
    await poll(() => notice(page).innerText()).toBe('Complete todas as condições da regra "Sem valor".');
    expect(await card.getByLabel("Nome da regra").inputValue()).toBe("Sem valor");
    expect(await card.getByText("Sem configuração adicional").count()).toBe(1);
    expect(readConfig(host).rules).toEqual([]);
    expect(await page.getByRole("button", { name: "Salvar regras" }).isEnabled()).toBe(true);
  });

  it("keeps the confirmation open when the run fails, without asking for a run that destroys nothing", async (context) => {
    const { host, page } = await withAccount(context);
    await page.getByRole("button", { name: "Executar agora" }).click();
    const dialog = page.getByRole("dialog", { name: "Confirmar execução" });
    await dialog.waitFor();
    expect(await dialog.locator("p").allInnerTexts()).toEqual([
      "0 mensagem(ns) no escopo.",
      "0 mensagem(ns) correspondem às regras.",
      "0 mensagem(ns) possuem ações destrutivas.",
    ]);
    const questions: string[] = [];
    page.on("dialog", (question) => {
      questions.push(question.message());
      void question.dismiss();
    });
    await host.failNext("run_rules_now", "A execução falhou no teste.");
    await dialog.getByRole("button", { name: "Confirmar execução" }).click();
    await poll(() => notice(page).innerText()).toBe("A execução falhou no teste.");
    expect(questions).toEqual([]);
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Confirmar execução" }).isEnabled()).toBe(true);
  });

  it("shows the Outlook import's own failure and opens nothing", async (context) => {
    const { page } = await withAccount(context);
    await page.getByRole("button", { name: "Importar do Outlook Classic" }).click();
    await poll(() => notice(page).innerText()).toBe(
      "O Outlook Classic não pôde ser consultado: o PowerShell não está disponível neste sistema.",
    );
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  // Stops the file's Dovecot: keep it last.
  it("asks each account's folders once while the server is down, not at every key", async (context) => {
    const { host, page } = await harness.open(context);
    const peers = harness.peers.addresses;
    const first = await addAccount(host, peers, "Primeira", "primeira@example.org");
    const second = await addAccount(host, peers, "Segunda", "segunda@example.org");
    const rule = (id: string, accountId: string) => ({
      id,
      accountId,
      name: `Regra ${id}`,
      enabled: true,
      order: 0,
      matchMode: "all",
      conditions: [{ field: "from", operator: "contains", value: "x@" }],
      exceptions: [],
      actions: [{ id: `${id}-a`, order: 0, actionType: "markAsRead" }],
      stopProcessing: false,
      processedCount: 0,
      revision: 1,
    });
    const saved = await host.invoke("save_mail_rules", JSON.stringify({ rules: [rule("r1", first), rule("r2", second)] }));
    expect(saved.ok, saved.body).toBe(true);
    await harness.peers.stop("imap");

    await openRules(page);
    await poll(() => notice(page).innerText()).not.toBe("");
    const reconciled = async () =>
      (await calls(host, "reconcile_rule_destinations")).map((args) => JSON.parse(args).accountId as string).sort();
    await poll(reconciled).toEqual([first, second].sort());
    const name = ruleCards(page).first().getByLabel("Nome da regra");
    await name.click();
    await name.press("End");
    await name.pressSequentially("0123456789");
    expect(await name.inputValue()).toBe("Regra r10123456789");
    // A command sent after the last key goes out after anything the keys would have sent.
    await page.getByRole("button", { name: "Histórico" }).click();
    await poll(async () => (await calls(host, "list_rule_history")).length).toBe(1);
    expect(await reconciled()).toEqual([first, second].sort());
  });
});
