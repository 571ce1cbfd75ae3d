// The application shell as a person uses it: sidebar, search, reload keys, the view menu, the
// notice line and disconnecting an account.

import { describe, expect, it } from "vitest";
import { useHarness } from "./fixture";
import { commandCount, readConfig, seed } from "./shell_support";

const harness = useHarness();

const TWO_ACCOUNTS = [
  { id: "ana", email: "ana@example.com", displayName: "Ana Souza" },
  { id: "bruno", email: "bruno@example.com", displayName: "Bruno Lima", enabled: false },
];

describe("the application shell", () => {
  it("lists the enabled accounts with their folders and counters", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, TWO_ACCOUNTS);
    const sidebar = page.getByRole("complementary", { name: "Barra lateral" });

    const ana = sidebar.getByRole("button", { name: "Ana Souza" });
    await expect(ana.getAttribute("title")).resolves.toBe("ana@example.com");
    await expect(sidebar.getByRole("button", { name: "Bruno Lima" }).count()).resolves.toBe(0);

    const folders = sidebar.getByRole("navigation", { name: "Pastas" });
    await expect(folders.getByRole("button").allInnerTexts()).resolves.toEqual([
      "Caixa de entrada\n999+",
      "Enviados",
      "Arquivo\n3",
      "Projetos",
    ]);
    await expect(folders.getByLabel("1000 mensagens não lidas").count()).resolves.toBe(0);
    await expect(folders.getByLabel("999+ mensagens não lidas").innerText()).resolves.toBe("999+");

    await folders.getByRole("button", { name: /Arquivo/ }).click();
    await expect(folders.getByRole("button", { name: /Arquivo/ }).getAttribute("aria-current")).resolves.toBe("page");
    await expect(page.getByRole("main").getByRole("heading").innerText()).resolves.toBe("Arquivo");

    // The account button brings back its inbox, in the mail view.
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitemradio", { name: "Regras" }).click();
    await ana.click();
    await expect(folders.getByRole("button", { name: /Caixa de entrada/ }).getAttribute("aria-current")).resolves.toBe("page");
    await expect(page.getByRole("main").getByRole("heading").innerText()).resolves.toBe("Caixa de entrada");
  });

  it("searches once, 300 ms after the last key", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, TWO_ACCOUNTS);
    await page.clock.pauseAt(new Date("2026-03-02T12:10:00Z"));
    const before = await commandCount(host, "search_cached_messages");

    const search = page.getByRole("searchbox", { name: "Pesquisar" });
    await search.pressSequentially("ab");
    await page.clock.runFor(200);
    await search.pressSequentially("c");
    await page.clock.runFor(299);
    expect(await commandCount(host, "search_cached_messages")).toBe(before);
    await page.clock.runFor(1);
    await page.clock.runFor(1000);
    await expect.poll(() => commandCount(host, "search_cached_messages")).toBe(before + 1);
    const calls = (await host.commandLog()).filter((call) => call.command === "search_cached_messages");
    expect(JSON.parse(calls.at(-1)!.args)).toEqual({
      request: { accountId: "ana", query: "abc", includeBody: false, limit: 50, offset: 0 },
    });
  });

  it("keeps the page on F5 and Control+R and says why", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, TWO_ACCOUNTS);
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 42));
    const status = page.getByRole("status");
    for (const key of ["F5", "Control+r", "Control+Shift+R", "Meta+r"]) {
      const close = page.getByRole("button", { name: "Fechar aviso" });
      if (await close.count()) await close.click();
      await page.keyboard.press(key);
      await expect.poll(() => status.innerText(), key).toBe(
        "O recarregamento pelo F5 foi bloqueado para não perder a tela atual.",
      );
      expect(await page.evaluate(() => (window as unknown as { marker: number }).marker), key).toBe(42);
    }
    await page.getByRole("button", { name: "Fechar aviso" }).click();
    await expect.poll(() => page.locator(".notice-line").innerText()).toBe("");
  });

  it("switches views from the keyboard alone", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, TWO_ACCOUNTS);
    const button = page.getByRole("button", { name: "Menu" });
    await button.focus();
    await page.keyboard.press("Enter");
    const entries = page.getByRole("menuitemradio");
    await expect(entries.allInnerTexts()).resolves.toEqual(["E-mails", "Configurações", "Regras", "Assinatura", "Tema"]);
    await expect(page.getByRole("menuitemradio", { name: "E-mails" }).getAttribute("aria-checked")).resolves.toBe("true");
    // The current entry has the focus; arrows move, wrapping around.
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe("E-mails");
    await page.keyboard.press("ArrowUp");
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe("Tema");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect(page.getByRole("main").getAttribute("aria-label")).resolves.toBe("Regras");
    await expect(page.getByRole("menu").count()).resolves.toBe(0);
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe("Menu");

    // Escape closes the menu and gives the focus back to its button, with nothing chosen.
    await page.keyboard.press("ArrowDown");
    await expect(page.getByRole("menuitemradio", { name: "Regras" }).getAttribute("aria-checked")).resolves.toBe("true");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("menu").count()).resolves.toBe(0);
    await expect(button.getAttribute("aria-expanded")).resolves.toBe("false");
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe("Menu");
    await expect(page.getByRole("main").getAttribute("aria-label")).resolves.toBe("Regras");

    // Tab follows the screen: the sidebar from the top, its separator, then the top bar.
    await page.getByRole("button", { name: "Novo e-mail" }).focus();
    const order: string[] = [];
    for (let i = 0; i < 12; i++) {
      order.push(
        await page.evaluate(() => {
          const element = document.activeElement as HTMLElement;
          return element.getAttribute("aria-label") || element.innerText.split("\n")[0];
        }),
      );
      await page.keyboard.press("Tab");
    }
    expect(order).toEqual([
      "Novo e-mail",
      "Ana Souza",
      "Caixa de entrada",
      "Enviados",
      "Arquivo",
      "Projetos",
      "Redimensionar barra lateral",
      "Pesquisar",
      "Versão 0.1.44",
      "Sincronizar agora",
      "Menu",
      "Desconectar conta",
    ]);

    // A press outside closes it too.
    await button.click();
    await page.getByRole("main").click();
    await expect(page.getByRole("menu").count()).resolves.toBe(0);
  });

  it("disconnects the active account into config.json, then shows the welcome slot", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, [
      { id: "ana", email: "ana@example.com", displayName: "Ana Souza" },
      { id: "caio", email: "caio@example.com", displayName: "Caio", folders: [{ id: "archive", name: "Arquivo", kind: "archive", unreadCount: 0 }] },
    ]);
    await page.getByRole("button", { name: "Desconectar conta" }).click();
    await expect.poll(() => page.getByRole("status").innerText()).toBe("ana@example.com desconectada.");
    const sidebar = page.getByRole("complementary", { name: "Barra lateral" });
    await expect(sidebar.getByRole("button", { name: "Ana Souza" }).count()).resolves.toBe(0);
    // The next account becomes active with its archive, having no inbox.
    await expect(sidebar.getByRole("button", { name: "Arquivo" }).getAttribute("aria-current")).resolves.toBe("page");
    const stored = readConfig(host).accounts.map((a: { id: string; enabled: boolean }) => [a.id, a.enabled]);
    expect(stored).toEqual([["ana", false], ["caio", true]]);

    await page.getByRole("button", { name: "Desconectar conta" }).click();
    await expect.poll(() => page.getByRole("heading", { name: "Boas-vindas ao Kalvo" }).count()).toBe(1);
    await expect.poll(() => page.getByRole("status").innerText()).toBe("caio@example.com desconectada.");
    expect(readConfig(host).accounts.map((a: { enabled: boolean }) => a.enabled)).toEqual([false, false]);
  });

  it("shortens long and right-to-left names without widening the sidebar", async (context) => {
    const { host, page } = await harness.open(context);
    const long = "Conta ".repeat(50);
    const rtl = "حساب البريد الإلكتروني ".repeat(14);
    await seed(host, page, [
      { id: "a", email: "a@example.com", displayName: long, folders: [{ id: "inbox", name: rtl, kind: "inbox", unreadCount: 5 }] },
    ]);
    const sidebar = page.getByRole("complementary", { name: "Barra lateral" });
    const width = (await sidebar.boundingBox())!.width;
    expect(width).toBe(258);
    const clipped = await page.evaluate(() =>
      [...document.querySelectorAll(".account-name, .folder-name")].map((element) => {
        const style = getComputedStyle(element);
        return [element.scrollWidth > element.clientWidth, style.textOverflow, element.getBoundingClientRect().right <= 258];
      }),
    );
    expect(clipped).toEqual([
      [true, "ellipsis", true],
      [true, "ellipsis", true],
    ]);
    await expect(page.evaluate(() => document.documentElement.scrollWidth)).resolves.toBe(1440);
  });

  it("shows the text of a failing start-up call and keeps the defaults", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, TWO_ACCOUNTS);
    const status = page.getByRole("status");
    const cases = [
      { command: "sync_interval_options", text: "intervalos indisponíveis", shown: "intervalos indisponíveis" },
      { command: "sync_interval_options", text: "", shown: "Não foi possível carregar os intervalos de sincronização." },
      { command: "get_installer_status", text: "sem instalador", shown: "sem instalador" },
      { command: "get_installer_status", text: "", shown: "Falha ao carregar status do instalador." },
      { command: "initialize_app", text: "disco cheio", shown: "disco cheio" },
      { command: "initialize_app", text: "", shown: "Falha ao iniciar o Kalvo." },
    ];
    for (const c of cases) {
      await host.failNext(c.command, c.text);
      await page.reload();
      await page.locator('[data-init]:not([data-init="pending"])').waitFor();
      await expect.poll(() => status.innerText(), `${c.command} "${c.text}"`).toBe(c.shown);
      if (c.command === "initialize_app") {
        // The shell keeps the defaults: no account, the welcome slot.
        await expect(page.getByRole("heading", { name: "Boas-vindas ao Kalvo" }).count()).resolves.toBe(1);
      } else {
        await expect(page.getByRole("button", { name: "Ana Souza" }).count()).resolves.toBe(1);
      }
    }
  });

  it("loads the code of a view off the first screen only when it is opened, and sizes its images", async (context) => {
    const { host, page } = await harness.open(context);
    const requested: string[] = [];
    page.on("request", (request) => {
      const path = new URL(request.url()).pathname;
      if (path.endsWith(".js")) requested.push(path);
    });
    const scripts = async () => [...requested];
    // Images no larger than a few times the size they are shown at: each one stays decoded whole.
    const oversized = (selector: string) =>
      page.locator(selector).first().evaluate((image: HTMLImageElement) =>
        image.complete && image.naturalWidth > 0
          ? image.naturalWidth > 4 * image.clientWidth || image.naturalHeight > 4 * image.clientHeight
          : null,
      );
    await expect.poll(() => oversized(".setup-logo")).toBe(false);
    await expect.poll(() => oversized(".provider-mark-app img")).toBe(false);

    // From here on, one page life: the one the seeding reloads.
    requested.length = 0;
    await seed(host, page, TWO_ACCOUNTS);
    await expect.poll(() => oversized("img.brand-mark")).toBe(false);
    const first = await scripts();
    expect(first).toHaveLength(1);
    expect(await page.evaluate(() => document.querySelector('script[type="module"]')?.getAttribute("src"))).toBe(first[0]);

    // A stopped clock holds no view back: each appears as soon as its code is there.
    await page.clock.pauseAt(new Date("2026-03-02T12:10:00Z"));
    const views: [string, string][] = [
      ["Regras", ".rules-workbench"],
      ["Assinatura", ".signature-editor"],
      ["Tema", ".personalization"],
      ["Configurações", ".settings-tabs"],
    ];
    for (const [entry, view] of views) {
      const before = (await scripts()).length;
      await page.getByRole("button", { name: "Menu" }).click();
      await page.getByRole("menuitemradio", { name: entry }).click();
      await page.locator(view).waitFor();
      expect((await scripts()).length, entry).toBeGreaterThan(before);
    }
    await page.getByRole("tab", { name: "Sincronização" }).click();
    await page.locator(".settings-content .sync-settings-panel").waitFor();

    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitemradio", { name: "E-mails" }).click();
    await page.getByRole("complementary", { name: "Barra lateral" }).getByRole("button", { name: "Novo e-mail" }).click();
    await page.locator(".compose-dialog").waitFor();
  });
});
