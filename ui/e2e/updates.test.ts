// Updates as a person meets them: the chip and the banner follow the update server, installing
// shows the installer's progress and starts it, a required update holds the window, and the
// "Instalador" tab saves the update settings.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { poll, useHarness } from "./fixture";
import type { TestHost } from "./host";
import type { ManifestMode } from "./peers";
import { commandCount, readConfig, seed } from "./shell_support";

const harness = useHarness();

async function open_with(context: Parameters<typeof harness.open>[0], mode: ManifestMode) {
  await harness.peers.manifest(mode);
  const opened = await harness.open(context);
  const start = JSON.parse((await opened.host.invoke("initialize_app", "{}")).body).config;
  start.updates = { enabled: true, manifestUrl: harness.peers.addresses.manifestUrl, checkIntervalMinutes: 360 };
  expect((await opened.host.invoke("save_app_config", JSON.stringify({ config: start }))).ok).toBe(true);
  await seed(opened.host, opened.page, [{ id: "ana", email: "ana@example.com" }]);
  // No synchronisation falls due while a test moves the clock by hours: its errors would take
  // the notice line.
  const config = JSON.parse((await opened.host.invoke("initialize_app", "{}")).body).config;
  config.accounts[0].syncIntervalSeconds = 86_400;
  config.accounts[0].lastSyncAt = "2026-03-02T12:00:00+00:00";
  expect((await opened.host.invoke("save_app_config", JSON.stringify({ config }))).ok).toBe(true);
  await opened.page.reload();
  await opened.page.locator('[data-init="ready"]').waitFor();
  return opened;
}

function chip(page: Page) {
  return page.locator(".update-chip");
}

function banner(page: Page) {
  return page.locator(".update-banner");
}

function notice(page: Page) {
  return page.locator(".notice-text");
}

async function emitProgress(host: TestHost, fields: Record<string, unknown>) {
  await host.emit("update-install-progress", {
    phase: "downloading",
    message: "Baixando o instalador.",
    downloadedBytes: null,
    totalBytes: null,
    percent: null,
    installerPath: null,
    restartSoon: false,
    ...fields,
  });
}

describe("the update chip and banner", () => {
  it("offer a newer version, and \"Depois\" hides the banner", async (context) => {
    const { page } = await open_with(context, "newer");
    await poll(() => chip(page).innerText()).toBe("Atualizar e reiniciar 0.1.45");
    await expect(chip(page).getAttribute("title")).resolves.toBe("Atualizar para 0.1.45");
    const region = page.getByRole("status").filter({ hasText: "Atualização pronta para instalar: 0.1.45" });
    await poll(() => region.count()).toBe(1);
    await expect(region.getAttribute("aria-live")).resolves.toBe("polite");
    await banner(page).getByRole("button", { name: "Depois" }).click();
    await poll(() => banner(page).count()).toBe(0);
    await expect(page.getByRole("dialog").count()).resolves.toBe(0);
  });

  it("installs: the events drive the bar, the launch is recorded and the chip stays disabled", async (context) => {
    const { host, page } = await open_with(context, "newer");
    await poll(() => chip(page).innerText()).toBe("Atualizar e reiniciar 0.1.45");
    await host.holdNext("download_and_launch_update");
    await chip(page).click();
    const bar = banner(page).getByRole("progressbar");
    const progress = banner(page).locator(".update-progress");
    await poll(() => progress.locator(".update-progress-head").innerText()).toMatch(/^Preparando atualização\s+0%$/);

    await emitProgress(host, { percent: 25, downloadedBytes: 1024, totalBytes: 4096 });
    await poll(() => progress.locator(".update-progress-head").innerText()).toMatch(/^Baixando 25%\s+25%$/);
    await expect(bar.getAttribute("aria-valuenow")).resolves.toBe("25");
    await expect(progress.locator(".update-progress-bytes").innerText()).resolves.toBe("1.0 KB de 4.0 KB");
    await expect(chip(page).innerText()).resolves.toBe("Baixando 25%");
    await expect(chip(page).isDisabled()).resolves.toBe(true);

    await emitProgress(host, { downloadedBytes: 1_572_864 });
    await poll(() => progress.locator(".update-progress-head").innerText()).toMatch(/^Baixando atualização\s+\.\.\.$/);
    await expect(bar.getAttribute("aria-valuenow")).resolves.toBe(null);
    await expect(bar.getAttribute("class")).resolves.toContain("indeterminate");
    await expect(progress.locator(".update-progress-bytes").innerText()).resolves.toBe("1.5 MB recebidos");

    await host.release("download_and_launch_update");
    await poll(() => host.launches()).toHaveLength(1);
    expect((await host.launches())[0]).toMatch(/Kalvo-setup-0\.1\.45\.exe$/);
    await poll(() => chip(page).innerText()).toBe("Aguardando confirmação do instalador");
    await expect(chip(page).isDisabled()).resolves.toBe(true);
    await poll(() => notice(page).count()).toBe(1);
    await expect(banner(page).getByRole("button", { name: "Depois" }).isDisabled()).resolves.toBe(true);
  });

  it("on Linux, says the verified installer cannot be installed here and where it is", async (context) => {
    const { host, page } = await open_with(context, "newer");
    await host.installerCannotRun();
    await poll(() => chip(page).innerText()).toBe("Atualizar e reiniciar 0.1.45");
    await chip(page).click();
    const text = /^A atualização foi baixada e verificada, mas a instalação não está disponível neste sistema\. O instalador está na pasta \/.*\/KalvoUpdate\.$/;
    await poll(async () => ((await notice(page).count()) ? (await notice(page).innerText()).trim() : "")).toMatch(text);
    await expect(host.launches()).resolves.toEqual([]);
    await expect(chip(page).innerText()).resolves.toBe("Atualizar e reiniciar 0.1.45");
    await expect(chip(page).isDisabled()).resolves.toBe(false);
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitemradio", { name: "Configurações" }).click();
    await page.getByRole("tab", { name: "Instalador" }).click();
    await poll(() => page.getByRole("tabpanel").innerText()).toMatch(/A atualização foi baixada e verificada, mas a instalação não está disponível neste sistema\./);
    await expect(page.getByRole("tabpanel").innerText()).resolves.not.toContain("Aguardando confirmação do instalador");
  });

  it("holds the window with a required update until it is installed", async (context) => {
    const { page } = await open_with(context, "required");
    const dialog = page.getByRole("dialog", { name: "Atualização obrigatória" });
    await poll(() => dialog.count()).toBe(1);
    await expect(dialog.getAttribute("aria-modal")).resolves.toBe("true");
    await expect(dialog.innerText()).resolves.toContain("Versão atual: 0.1.44 — nova versão: 0.1.45");
    await expect(dialog.innerText()).resolves.toContain("Minima suportada: 0.1.45");
    await expect(dialog.innerText()).resolves.toContain("Correções de segurança.");
    const buttons = await dialog.getByRole("button").allInnerTexts();
    expect(buttons).toEqual(["Atualizar e reiniciar"]);
    await poll(() => dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Escape");
    await expect(dialog.evaluate((element) => element.contains(document.activeElement))).resolves.toBe(true);
    await expect(dialog.count()).resolves.toBe(1);
    await expect(banner(page).count()).resolves.toBe(0);
  });
});

describe("the installer tab", () => {
  it("shows the installation and stores 360 for a cleared interval and 60 for 30", async (context) => {
    const { host, page } = await open_with(context, "newer");
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitemradio", { name: "Configurações" }).click();
    await page.getByRole("tab", { name: "Instalador" }).click();
    const panel = page.getByRole("tabpanel");
    const status = JSON.parse((await host.invoke("get_installer_status", "{}")).body) as Record<string, string>;
    for (const key of ["expectedInstallDir", "dataDir", "configPath", "databasePath", "installerTarget"]) {
      await expect(panel.locator(`[data-field="${key}"]`).innerText(), key).resolves.toBe(status[key]);
    }
    await poll(() => panel.innerText()).toContain("Nova versão disponível: 0.1.45");

    const field = panel.getByLabel("Checar a cada minutos");
    for (const [typed, stored] of [["", 360], ["30", 60], ["120", 120]] as const) {
      await field.fill(typed);
      await panel.getByRole("button", { name: "Salvar atualizações" }).click();
      await poll(() => readConfig(host).updates.checkIntervalMinutes, typed).toBe(stored);
      await expect(notice(page).innerText()).resolves.toBe("Configuração de atualização salva.");
      await page.getByRole("button", { name: "Fechar aviso" }).click();
    }
    await panel.getByLabel("URL do update.json").fill("   ");
    await panel.getByRole("button", { name: "Salvar atualizações" }).click();
    await poll(() => notice(page).count()).toBe(1);
    expect(readConfig(host).updates.manifestUrl).toBe(await panel.getByLabel("URL do update.json").getAttribute("placeholder"));
  });
});

describe("update checks against a broken server", () => {
  it("are silent when scheduled and speak when asked", async (context) => {
    for (const mode of ["error", "garbage"] as const) {
      const { host, page } = await open_with(context, mode);
      await poll(() => commandCount(host, "check_for_app_update")).toBeGreaterThanOrEqual(1);
      await poll(() => chip(page).isDisabled()).toBe(false);
      await expect(notice(page).count(), mode).resolves.toBe(0);
      await expect(chip(page).innerText()).resolves.toBe("Versão 0.1.44");
    }
    const { host, page } = await open_with(context, "newer");
    await poll(() => chip(page).innerText()).toBe("Atualizar e reiniciar 0.1.45");
    await banner(page).getByRole("button", { name: "Depois" }).click();
    await harness.peers.stop("updates");
    const before = await commandCount(host, "check_for_app_update");
    await page.clock.fastForward("06:00:30");
    await poll(() => commandCount(host, "check_for_app_update")).toBe(before + 1);
    await poll(() => chip(page).isDisabled()).toBe(false);
    await expect(notice(page).count()).resolves.toBe(0);
    await chip(page).click();
    await poll(() => notice(page).count()).toBe(1);
    expect((await notice(page).innerText()).trim()).not.toBe("");
  });
});
