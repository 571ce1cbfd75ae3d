// What the rules workbench shows once rules have acted, against the test Dovecot: a run's
// statistics on its card, its history rows and the inbox's unread counter as soon as it ends; an
// unsaved edit that survives the counters of a run and of a scheduled synchronisation; and lists
// wide enough for their longest option.

import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { useHarness } from "./fixture";
import type { TestHost } from "./host";
import { addAccount, inboxInCache, Mailboxes, notice, openRules, poll, ruleCards } from "./rules_support";
import { readConfig } from "./shell_support";

const harness = useHarness();

let mail: Mailboxes | undefined;
afterEach(() => {
  mail?.close();
  mail = undefined;
});

// An account whose inbox holds `total` messages in the cache: the even ones from the boss.
async function inboxOf(host: TestHost, total: number): Promise<string> {
  mail = await Mailboxes.open(harness.peers.addresses);
  await mail.reset([]);
  const accountId = await addAccount(host, harness.peers.addresses, "Teste", "teste@example.org");
  await inboxInCache(host, mail, accountId, total);
  return accountId;
}

// The mail view opens the newest message when the page starts, which marks it read: read already,
// it leaves the counter where it is whenever that happens.
async function readNewest(host: TestHost, accountId: string): Promise<void> {
  const search = { accountId, folder: "inbox", query: "", includeBody: false, limit: 1, offset: 0 };
  const [newest] = JSON.parse((await host.invoke("search_cached_messages", JSON.stringify({ request: search }))).body);
  const read = await host.invoke("mark_message_read", JSON.stringify({ request: { accountId, messageId: newest.id, isRead: true } }));
  if (!read.ok) throw new Error(read.body);
}

// "Nova regra" that marks the boss's mail read, saved.
async function saveReadRule(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Nova regra" }).click();
  const card = ruleCards(page).first();
  await card.getByLabel("Nome da regra").fill("Chefe lido");
  await card.getByLabel("Valor de condições").fill("boss@");
  await card.getByLabel("Tipo da ação").selectOption({ label: "Marcar como lido" });
  await page.getByRole("button", { name: "Salvar regras" }).click();
  await poll(() => notice(page).innerText()).toBe("Regras salvas.");
}

function telemetry(page: Page): Promise<string[]> {
  return ruleCards(page).first().locator(".rule-telemetry span").allInnerTexts();
}

function inboxCounter(page: Page) {
  return page.locator(".sidebar .folder-button", { hasText: "Caixa de entrada" }).locator(".counter");
}

const LAST_RUN = /^Última execução: \d{2}\/\d{2}\/\d{4}, \d{2}:\d{2}:\d{2}$/;

describe("after the rules acted", () => {
  it("shows a run's statistics, history and unread counter at its end, and keeps the unsaved edit", async (context) => {
    const { host, page } = await harness.open(context);
    // Unread: the boss's 0, 2 and 4 and the friend's 1 and 3.
    await readNewest(host, await inboxOf(host, 6));
    await openRules(page);
    await poll(() => inboxCounter(page).innerText()).toBe("5");
    await saveReadRule(page);
    await expect(telemetry(page)).resolves.toEqual(["Processadas: 0", "Última execução: nunca"]);

    // An edit not yet saved when the run starts.
    const name = ruleCards(page).first().getByLabel("Nome da regra");
    await name.fill("Chefe lido (rascunho)");
    await page.getByRole("button", { name: "Executar agora" }).click();
    const dialog = page.getByRole("dialog", { name: "Confirmar execução" });
    await dialog.waitFor();
    await expect(dialog.locator("p").allInnerTexts()).resolves.toEqual([
      "6 mensagem(ns) no escopo.",
      "3 mensagem(ns) correspondem às regras.",
      "0 mensagem(ns) possuem ações destrutivas.",
    ]);
    await dialog.getByRole("button", { name: "Confirmar execução" }).click();
    await poll(() => notice(page).innerText()).toBe("Execução concluída: 3 ação(ões), 0 erro(s).");

    // As soon as it ends: the card's figures, the sidebar's counter, the edit still there.
    const [processed, lastRun] = await telemetry(page);
    expect(processed).toBe("Processadas: 3");
    expect(lastRun).toMatch(LAST_RUN);
    await expect(inboxCounter(page).innerText()).resolves.toBe("2");
    await expect(name.inputValue()).resolves.toBe("Chefe lido (rascunho)");
    const stored = readConfig(host);
    expect(stored.rules[0]).toMatchObject({ name: "Chefe lido", processedCount: 3 });
    expect(stored.accounts[0].folders.find((f: { id: string }) => f.id === "inbox").unreadCount).toBe(2);

    // The history: one row per message read, in the workbench's words.
    await page.getByRole("button", { name: "Histórico" }).click();
    const history = page.getByRole("dialog", { name: "Histórico de regras" });
    await poll(() => history.locator(".rules-history-row").count()).toBe(3);
    for (const row of await history.locator(".rules-history-row").all()) {
      const [account, at, result, actions] = await row.locator("span").allInnerTexts();
      expect([account, result, actions]).toEqual(["Teste", "Sucesso", "Marcar como lido"]);
      expect(at).toMatch(/^\d{2}\/\d{2}\/\d{4}, \d{2}:\d{2}:\d{2}$/);
    }
  });

  it("keeps an unsaved edit while a scheduled synchronisation brings the rule's counters", async (context) => {
    const { host, page } = await harness.open(context);
    await inboxOf(host, 2);
    // The schedule counts from the synchronisation the host just made.
    await page.clock.setSystemTime(new Date());
    await openRules(page);
    await saveReadRule(page);

    const card = ruleCards(page).first();
    await card.getByLabel("Nome da regra").fill("Rascunho");
    await card.getByLabel("Valor de condições").fill("boss@empresa");
    // New mail from the boss, which the synchronisation's rules read.
    await mail!.fill(2, 3);
    await page.clock.fastForward("15:30");

    await poll(() => telemetry(page)).toEqual(["Processadas: 1", expect.stringMatching(LAST_RUN)]);
    await expect(card.getByLabel("Nome da regra").inputValue()).resolves.toBe("Rascunho");
    await expect(card.getByLabel("Valor de condições").inputValue()).resolves.toBe("boss@empresa");
    expect(readConfig(host).rules[0]).toMatchObject({ name: "Chefe lido", conditions: [{ value: "boss@" }] });
  });
});

// Every list of the workbench against a copy of itself that nothing constrains: the width of its
// longest option.
function cutLists(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const cut: string[] = [];
    for (const select of document.querySelectorAll<HTMLSelectElement>(".rules-workbench select")) {
      const free = select.cloneNode(true) as HTMLSelectElement;
      free.style.cssText = "position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none";
      select.parentElement!.appendChild(free);
      const needed = free.getBoundingClientRect().width;
      free.remove();
      const width = select.getBoundingClientRect().width;
      if (width + 0.5 < needed) {
        const name = select.getAttribute("aria-label") ?? select.closest("label")?.textContent ?? "";
        cut.push(`${name}: ${Math.round(width)} px of ${Math.round(needed)}`);
      }
    }
    return cut;
  });
}

describe("lists", () => {
  it("show their longest option at the widest three columns and on the narrowest window", async (context) => {
    const { host, page } = await harness.open(context);
    await addAccount(host, harness.peers.addresses, "Teste", "teste@example.org");
    await openRules(page);
    await page.getByRole("button", { name: "Nova regra" }).click();
    const card = ruleCards(page).first();
    await card.getByRole("button", { name: "+ Exceção" }).click();
    await card.getByLabel("Campo de condições").selectOption({ label: "Enviado somente para mim" });
    await card.getByLabel("Operador de condições").selectOption({ label: "pertence ao domínio" });
    await card.getByLabel("Tipo da ação").selectOption({ label: "Marcar como importante" });
    for (const width of [1300, 1024]) {
      await page.setViewportSize({ width, height: 900 });
      await expect(cutLists(page), `${width} px`).resolves.toEqual([]);
      // Nothing runs out of its card either.
      const overflow = await card.evaluate((element) => element.scrollWidth - element.clientWidth);
      expect(overflow, `${width} px`).toBeLessThanOrEqual(0);
    }
  });
});
