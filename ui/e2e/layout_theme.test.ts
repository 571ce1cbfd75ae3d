// The panes, their separators and the themes, as a person uses them; screenshots of the shell.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useHarness } from "./fixture";
import { readConfig, seed, shellVariable } from "./shell_support";

const harness = useHarness();
const ACCOUNTS = [{ id: "ana", email: "ana@example.com", displayName: "Ana Souza" }];

function storedWidths(page: Page) {
  return page.evaluate(() => [
    localStorage.getItem("velto-mail-sidebar-width"),
    localStorage.getItem("velto-mail-message-list-width"),
  ]);
}

async function clearWidths(page: Page) {
  await page.evaluate(() => localStorage.clear());
}

describe("the panes", () => {
  it("stores both widths after a drag, the arrow keys and a double click", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, ACCOUNTS);
    const sidebar = page.getByRole("separator", { name: "Redimensionar barra lateral" });
    const list = page.getByRole("separator", { name: "Redimensionar lista de mensagens" });
    await expect(sidebar.getAttribute("aria-valuenow")).resolves.toBe("258");
    await expect(list.getAttribute("aria-valuenow")).resolves.toBe("430");
    await expect(storedWidths(page)).resolves.toEqual([null, null]);

    const box = (await sidebar.boundingBox())!;
    await page.mouse.move(box.x + 5, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 45, box.y + 200, { steps: 4 });
    // Nothing is stored while moving.
    await expect(storedWidths(page)).resolves.toEqual([null, null]);
    await page.mouse.up();
    await expect(storedWidths(page)).resolves.toEqual(["298", "430"]);
    await expect(page.getByRole("complementary", { name: "Barra lateral" }).boundingBox()).resolves.toMatchObject({ width: 298 });

    await list.focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await expect(storedWidths(page)).resolves.toEqual(["298", "410"]);

    // The maximum holds: 450 for the sidebar at 1440.
    await sidebar.focus();
    for (let i = 0; i < 20; i++) await page.keyboard.press("ArrowRight");
    await expect(storedWidths(page)).resolves.toEqual(["450", "410"]);

    // A double click stores the clamped default of the list, not its minimum.
    await list.dblclick();
    await expect(storedWidths(page)).resolves.toEqual(["450", String(Math.round((1440 - 450 - 50) * 0.38))]);
    await sidebar.dblclick();
    await expect(storedWidths(page)).resolves.toEqual(["258", String(Math.round((1440 - 450 - 50) * 0.38))]);

    // A drag cut short by a lost pointer capture still commits its last value.
    const listBox = (await list.boundingBox())!;
    await page.mouse.move(listBox.x + 5, listBox.y + 200);
    await page.mouse.down();
    await page.mouse.move(listBox.x - 15, listBox.y + 200, { steps: 2 });
    await page.evaluate(() => {
      const separator = document.querySelector('[aria-label="Redimensionar lista de mensagens"]')!;
      for (let id = 0; id < 16; id++) if (separator.hasPointerCapture(id)) separator.releasePointerCapture(id);
    });
    // The loss reaches the separator with the next pointer event; the button is still down.
    await page.mouse.move(listBox.x - 25, listBox.y + 200);
    await expect.poll(() => storedWidths(page)).toEqual(["258", "337"]);
    await page.mouse.up();
    await expect(storedWidths(page)).resolves.toEqual(["258", "337"]);
    await expect(page.locator(".app-shell").getAttribute("class")).resolves.not.toContain("panel-resizing");
    await list.dblclick();

    // The widths come back on the next start.
    await page.reload();
    await expect(sidebar.getAttribute("aria-valuenow")).resolves.toBe("258");
    await expect(list.getAttribute("aria-valuenow")).resolves.toBe("430");
  });

  it("keeps a window narrowing from widening the sidebar again", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, ACCOUNTS);
    const sidebar = page.getByRole("complementary", { name: "Barra lateral" });
    for (const [width, expected] of [[1440, 258], [1024, 224], [1440, 224]] as const) {
      await page.setViewportSize({ width, height: 900 });
      await expect.poll(async () => (await sidebar.boundingBox())?.width, `window ${width}`).toBe(expected);
    }
    await expect(storedWidths(page)).resolves.toEqual([null, null]);
  });

  it("covers the reading pane with the shield during a drag", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, ACCOUNTS);
    const reader = (await page.getByRole("region", { name: "Leitura" }).boundingBox())!;
    const at = { x: reader.x + reader.width / 2, y: reader.y + reader.height / 2 };
    const top = () =>
      page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.className ?? "", at);
    await expect(top()).resolves.not.toContain("panel-resize-iframe-shield");

    const box = (await page.getByRole("separator", { name: "Redimensionar lista de mensagens" }).boundingBox())!;
    await page.mouse.move(box.x + 5, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 25, box.y + 100);
    await expect(top()).resolves.toContain("panel-resize-iframe-shield");
    await expect(page.locator(".app-shell").getAttribute("class")).resolves.toContain("panel-resizing");
    await page.mouse.up();
    await expect(top()).resolves.not.toContain("panel-resize-iframe-shield");
    await expect(page.locator(".app-shell").getAttribute("class")).resolves.not.toContain("panel-resizing");
  });
});

async function openTheme(page: Page) {
  await page.getByRole("button", { name: "Menu" }).click();
  await page.getByRole("menuitemradio", { name: "Tema" }).click();
  // The view's code loads when it is first opened.
  await page.locator(".personalization").waitFor();
}

describe("themes", () => {
  it("follows a dark system live in mode system", async (context) => {
    const { host, page } = await harness.open(context);
    await page.emulateMedia({ colorScheme: "dark" });
    await seed(host, page, ACCOUNTS);
    const shell = page.locator(".app-shell");
    await expect(shell.getAttribute("class")).resolves.toContain("theme-dark");
    await expect(shellVariable(page, "--selected-bg")).resolves.toBe("#1d4933");
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(() => shell.getAttribute("class")).toContain("theme-light");
    await expect(shellVariable(page, "--selected-bg")).resolves.toBe("#dcefe4");

    await openTheme(page);
    await expect(page.getByText("Modo em uso agora: Claro.").count()).resolves.toBe(1);
    await expect(
      page.getByRole("radio", { name: /Kalvo Padrão/ }).getByText("Usar configuração do sistema · Confortável").count(),
    ).resolves.toBe(1);
  });

  it("previews, cancels and saves the theme", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, ACCOUNTS, { mode: "light" });
    await openTheme(page);
    const shell = page.locator(".app-shell");

    await page.getByRole("radio", { name: /Grafite Noturno/ }).click();
    await expect(shell.getAttribute("class")).resolves.toContain("theme-dark");
    await page.getByRole("radio", { name: "Claro", exact: true }).check();
    await expect(shell.getAttribute("class")).resolves.toContain("theme-light");
    await expect(shellVariable(page, "--selected-bg")).resolves.toBe("#d8eaed");
    await expect(page.getByRole("radio", { name: /Grafite Noturno/ }).getAttribute("aria-checked")).resolves.toBe("true");

    await page.getByRole("button", { name: "Cancelar alterações" }).click();
    await expect(shellVariable(page, "--selected-bg")).resolves.toBe("#dcefe4");
    await expect(page.getByRole("radio", { name: /Kalvo Padrão/ }).getAttribute("aria-checked")).resolves.toBe("true");

    // A failed save ends the preview too; the view keeps the trial values.
    await page.getByRole("radio", { name: /Grafite Noturno/ }).click();
    await host.failNext("save_app_config", "disco cheio");
    await page.getByRole("button", { name: "Salvar tema" }).click();
    await expect.poll(() => page.getByRole("status").innerText()).toBe("disco cheio");
    await expect(shell.getAttribute("class")).resolves.toContain("theme-light");
    await expect(readConfig(host).theme.presetId).toBe("velto");

    // Leaving the view ends a preview.
    await page.getByRole("radio", { name: /Oceano Profundo/ }).click();
    await expect(shell.getAttribute("class")).resolves.toContain("theme-dark");
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitemradio", { name: "E-mails" }).click();
    await expect(shell.getAttribute("class")).resolves.toContain("theme-light");

    await openTheme(page);
    await page.getByRole("radio", { name: /Grafite Noturno/ }).click();
    await page.getByRole("radio", { name: "Claro", exact: true }).check();
    await page.getByRole("button", { name: "Salvar tema" }).click();
    await expect.poll(() => page.getByRole("status").innerText()).toBe("Configuração salva.");
    const saved = readConfig(host);
    expect(saved.theme).toEqual({
      presetId: "grafite",
      mode: "light",
      primaryColor: "#2f9fb0",
      density: "comfortable",
      backgroundImage: "",
      logoPath: "",
      customAppName: saved.appName,
    });
    await expect(shellVariable(page, "--selected-bg")).resolves.toBe("#d8eaed");
  });

  it("shows an unknown preset as the default and keeps its text", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, ACCOUNTS, { presetId: "roxo-antigo", mode: "light", primaryColor: "#abcdef" });
    await expect(shellVariable(page, "--selected-bg")).resolves.toBe("#dcefe4");
    await openTheme(page);
    await expect(page.getByRole("radio", { name: /Kalvo Padrão/ }).getAttribute("aria-checked")).resolves.toBe("true");
    expect(readConfig(host).theme.presetId).toBe("roxo-antigo");
  });

  it("keeps a hostile background value inside the image", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, ACCOUNTS, {
      mode: "light",
      backgroundImage: 'x.png") no-repeat; color: red; --bg: red; background: url("\\\nq',
    });
    const style = await page.evaluate(() => {
      const shell = getComputedStyle(document.querySelector(".app-shell")!);
      return { color: shell.color, bg: shell.getPropertyValue("--bg").trim(), image: shell.backgroundImage };
    });
    expect(style.bg).toBe("#eef3f5");
    expect(style.color).toBe("rgb(23, 33, 38)");
    expect(style.image.startsWith('url("')).toBe(true);
    // The whole text stayed one address.
    expect(style.image).toContain("x.png%22)%20no-repeat;%20color:%20red");
  });
});

describe("screenshots", () => {
  it("draws the shell at both window sizes, light and dark", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, ACCOUNTS);
    const folder = process.env.KALVO_SCREENSHOTS;
    if (folder) mkdirSync(folder, { recursive: true });
    for (const [width, height] of [[1440, 900], [1024, 720]] as const) {
      for (const scheme of ["light", "dark"] as const) {
        const name = `shell-${width}x${height}-${scheme}`;
        await page.setViewportSize({ width, height });
        await page.emulateMedia({ colorScheme: scheme });
        await expect.poll(() => page.locator(".app-shell").getAttribute("class")).toContain(`theme-${scheme}`);
        const shot = await page.screenshot(folder ? { path: join(folder, `${name}.png`) } : {});
        const colours = await page.evaluate(async (png) => {
          const image = new Image();
          image.src = `data:image/png;base64,${png}`;
          await image.decode();
          const canvas = document.createElement("canvas");
          canvas.width = image.width;
          canvas.height = image.height;
          const context2d = canvas.getContext("2d")!;
          context2d.drawImage(image, 0, 0);
          const data = context2d.getImageData(0, 0, image.width, image.height).data;
          const seen = new Set<number>();
          for (let i = 0; i < data.length; i += 4 * 97) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
          return { width: image.width, colours: seen.size };
        }, shot.toString("base64"));
        expect(colours.width, name).toBe(width);
        expect(colours.colours, name).toBeGreaterThan(16);
        const panes = await page.evaluate(() =>
          ["aside", ".message-list", ".reader"].map((selector) => {
            const box = document.querySelector(selector)!.getBoundingClientRect();
            return [Math.round(box.left), Math.round(box.right)];
          }),
        );
        expect(panes[0][1] <= panes[1][0] && panes[1][1] <= panes[2][0], `${name} ${JSON.stringify(panes)}`).toBe(true);
        expect(panes[2][1] <= width, name).toBe(true);
        await expect(page.evaluate(() => document.documentElement.scrollWidth), name).resolves.toBe(width);
      }
    }
  });
});
