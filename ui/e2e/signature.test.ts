// The signature editor as a person uses it: writing and formatting through the ribbon, links,
// tables, a logo dragged into place and sized in the popover, pasting, saving to the account, and
// the configuration arriving again while edits are pending.

import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useHarness } from "./fixture";
import type { TestHost } from "./host";
import { readConfig, seed } from "./shell_support";

const harness = useHarness();

const ACCOUNTS = [
  { id: "ana", email: "ana@example.com", displayName: "Ana Souza" },
  { id: "bia", email: "bia@example.com", displayName: "Bia Lima" },
];

function stored_signature(id: string, accountId: string, fields: Record<string, string> = {}): Record<string, string> {
  return {
    id,
    accountId,
    name: `Assinatura ${accountId}`,
    html: `<p>Texto de ${accountId}</p>`,
    fontFamily: "Arial",
    color: "#1f2937",
    size: "14",
    logoPath: "",
    logoWidth: "180",
    logoHeight: "",
    logoOffsetX: "0",
    logoOffsetY: "0",
    bodyOffsetX: "0",
    bodyOffsetY: "0",
    ...fields,
  };
}

// Stores the signatures beside the seeded accounts, then starts the page again on them.
async function seedSignatures(host: TestHost, page: Page, signatures: Record<string, string>[]): Promise<void> {
  const start = await host.invoke("initialize_app", "{}");
  const config = JSON.parse(start.body).config;
  config.signatures = signatures;
  const saved = await host.invoke("save_app_config", JSON.stringify({ config }));
  if (!saved.ok) throw new Error(saved.body);
  await page.reload();
  await page.locator('[data-init="ready"]').waitFor();
}

async function openEditor(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Menu" }).click();
  await page.getByRole("menuitemradio", { name: "Assinatura" }).click();
  await page.getByRole("heading", { name: "Assinatura", level: 1 }).waitFor();
}

async function start(context: Parameters<typeof harness.open>[0], signatures: Record<string, string>[] = []) {
  const opened = await harness.open(context);
  await seed(opened.host, opened.page, ACCOUNTS);
  if (signatures.length) await seedSignatures(opened.host, opened.page, signatures);
  await openEditor(opened.page);
  return opened;
}

function editor(page: Page) {
  return page.getByRole("textbox", { name: "Texto da assinatura" });
}

function editorHtml(page: Page): Promise<string> {
  return editor(page).evaluate((element) => element.innerHTML);
}

function preview(page: Page) {
  return page.getByTestId("signature-preview");
}

async function ribbonTab(page: Page, name: "Formatar texto" | "Inserir"): Promise<void> {
  await page.getByRole("tablist", { name: "Editor da assinatura" }).getByRole("tab", { name }).click();
}

// Selects `word` inside the editor, as a double click would.
async function selectWord(page: Page, word: string): Promise<void> {
  await editor(page).evaluate((element, text) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf(text);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + text.length);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      element.dispatchEvent(new KeyboardEvent("keyup", { bubbles: true }));
      return;
    }
    throw new Error(`no ${text} in the editor`);
  }, word);
}

// Empties the editor, then types into it.
async function typeSignature(page: Page, text: string): Promise<void> {
  await editor(page).evaluate((element) => {
    element.innerHTML = "";
    element.dispatchEvent(new InputEvent("input", { bubbles: true }));
  });
  await editor(page).click();
  await page.keyboard.type(text);
}

// A PNG of the given size drawn by the page, as a file to choose.
async function pngFile(page: Page, width: number, height: number, name = "logo.png") {
  const base64 = await page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext("2d")!;
      context.fillStyle = "#1f7a8c";
      context.fillRect(0, 0, w, h);
      return canvas.toDataURL("image/png").split(",")[1];
    },
    [width, height] as const,
  );
  return { name, mimeType: "image/png", buffer: Buffer.from(base64, "base64") };
}

async function chooseLogo(page: Page, width: number, height: number): Promise<void> {
  await page.locator('input[data-chooser="logo"]').setInputFiles(await pngFile(page, width, height));
  await preview(page).locator("[data-signature-logo] img").waitFor();
  await expect.poll(() => preview(page).locator("[data-signature-logo] img").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(width);
}

function positionCard(page: Page, name: "Posição do logotipo" | "Posição do texto") {
  return page.getByRole("region", { name });
}

async function offsets(page: Page, name: "Posição do logotipo" | "Posição do texto"): Promise<[string, string]> {
  const card = positionCard(page, name);
  return [await card.getByLabel("Horizontal (X)").inputValue(), await card.getByLabel("Vertical (Y)").inputValue()];
}

function savedSignatures(host: TestHost): Record<string, string>[] {
  return readConfig(host).signatures;
}

function popover(page: Page) {
  return page.getByRole("dialog", { name: "Tamanho da imagem" });
}

async function noticeOf(page: Page): Promise<string> {
  return page.locator(".notice-text").innerText();
}

describe("writing a signature", () => {
  it("formats a selected word in bold and keeps the caret's place across the ribbon", async (context) => {
    const { page } = await start(context);
    const account = page.getByLabel("Conta", { exact: true });
    await expect(account.locator("option").allInnerTexts()).resolves.toEqual(["ana@example.com", "bia@example.com"]);
    await account.selectOption("bia");
    await typeSignature(page, "Bia Lima Diretora");

    await selectWord(page, "Lima");
    await page.getByRole("button", { name: "Negrito" }).click();
    expect(await editorHtml(page)).toBe("Bia <b>Lima</b> Diretora");
    await expect(page.evaluate(() => [document.activeElement?.getAttribute("aria-label"), String(window.getSelection())]))
      .resolves.toEqual(["Texto da assinatura", "Lima"]);

    // A caret placed, the focus taken elsewhere, then a button: its action lands at the caret.
    await editor(page).evaluate((element) => {
      const text = element.lastChild!;
      const range = document.createRange();
      range.setStart(text, 1);
      range.collapse(true);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      element.dispatchEvent(new KeyboardEvent("keyup", { bubbles: true }));
    });
    await page.getByLabel("Nome da assinatura").click();
    await page.getByRole("button", { name: "Itálico" }).click();
    await page.keyboard.type("X");
    expect(await editorHtml(page)).toBe("Bia <b>Lima</b>&nbsp;<i>X</i>Diretora");
    // The preview shows the same text.
    await expect(preview(page).locator("[data-signature-body]").innerHTML()).resolves.toBe("Bia <b>Lima</b>&nbsp;<i>X</i>Diretora");
  });

  it("inserts a link from the prompt, and never a javascript one", async (context) => {
    const { page } = await start(context);
    await typeSignature(page, "Site ");
    await ribbonTab(page, "Inserir");
    const prompts: string[] = [];
    const answer = (text: string) =>
      page.once("dialog", (dialog) => {
        prompts.push(`${dialog.message()}|${dialog.defaultValue()}`);
        void dialog.accept(text);
      });

    answer("  https://kalvo.example/contato  ");
    await page.getByRole("button", { name: "Inserir link" }).click();
    const link = editor(page).getByRole("link");
    await expect(link.getAttribute("href")).resolves.toBe("https://kalvo.example/contato");
    await expect(link.innerText()).resolves.toBe("https://kalvo.example/contato");
    await expect(link.getAttribute("target")).resolves.toBe("_blank");

    answer("javascript:alert(1)");
    await page.getByRole("button", { name: "Inserir link" }).click();
    await expect.poll(() => editor(page).innerText()).toContain("javascript:alert(1)");
    await expect(editor(page).getByRole("link").count()).resolves.toBe(1);
    expect(await editorHtml(page)).not.toContain('href="javascript');

    answer("   ");
    const before = await editorHtml(page);
    await page.getByRole("button", { name: "Inserir link" }).click();
    await expect.poll(() => prompts.length).toBe(3);
    expect(await editorHtml(page)).toBe(before);
    expect(prompts).toEqual(Array(3).fill("Cole o link da assinatura|https://"));
  });

  it("inserts a table and a divider with their styles", async (context) => {
    const { page } = await start(context);
    await typeSignature(page, "Equipe");
    await ribbonTab(page, "Inserir");
    await page.getByRole("button", { name: "Inserir tabela" }).click();
    await page.getByRole("button", { name: "Inserir divisor" }).click();

    const table = editor(page).locator("table");
    await expect(table.getAttribute("style")).resolves.toBe("border-collapse:collapse;width:100%;max-width:520px;margin:8px 0;");
    await expect(table.locator("td").allInnerTexts()).resolves.toEqual(["Coluna 1", "Coluna 2", "Valor", "Valor"]);
    for (const style of await table.locator("td").evaluateAll((cells) => cells.map((cell) => cell.getAttribute("style")))) {
      expect(style).toBe("border:1px solid #cbd5e1;padding:8px 10px;");
    }
    await expect(editor(page).locator("hr").getAttribute("style")).resolves.toBe("border:none;border-top:1px solid #cbd5e1;margin:12px 0;");
    await expect(preview(page).locator("table td").count()).resolves.toBe(4);
    await expect(preview(page).locator("hr").count()).resolves.toBe(1);
  });

  it("pastes HTML without its script and handlers, and plain text as text", async (context) => {
    const { page } = await start(context);
    await typeSignature(page, "");
    const paste = (type: string, data: string) =>
      editor(page).evaluate(
        (element, [kind, text]) => {
          const transfer = new DataTransfer();
          transfer.setData(kind, text);
          element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true }));
        },
        [type, data] as const,
      );
    await paste("text/html", '<p onclick="alert(1)">Colado <b>forte</b><script>window.pasted = 1</script><img src="x" onerror="window.pasted = 2"></p>');
    await paste("text/plain", " <i>literal</i>");
    const html = await editorHtml(page);
    expect(html).toContain("Colado <b>forte</b>");
    expect(html).toContain("&lt;i&gt;literal&lt;/i&gt;");
    expect(html).not.toMatch(/onclick|onerror|script/);
    await expect(page.evaluate(() => (window as unknown as { pasted?: number }).pasted)).resolves.toBeUndefined();
  });
});

describe("the logo and the preview", () => {
  it("shows a chosen logo, follows a drag in the position fields and resets them", async (context) => {
    const { page } = await start(context);
    await ribbonTab(page, "Inserir");
    await expect(page.getByRole("button", { name: "Remover logotipo" }).isDisabled()).resolves.toBe(true);
    await chooseLogo(page, 1200, 800);
    await expect(page.getByRole("img", { name: "Logo da assinatura" }).count()).resolves.toBe(1);
    await expect(page.getByRole("button", { name: "Remover logotipo" }).isDisabled()).resolves.toBe(false);
    // The chooser is emptied, so the same file can be chosen again.
    await expect(page.locator('input[data-chooser="logo"]').evaluate((input: HTMLInputElement) => input.value)).resolves.toBe("");

    const logo = preview(page).locator("[data-signature-logo]");
    const box = (await logo.boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await expect(preview(page).getAttribute("class")).resolves.toContain("dragging-logo");
    // Far outside the preview still counts.
    await page.mouse.move(box.x + 60, box.y + 45, { steps: 4 });
    await page.mouse.move(box.x + 20 + 2000, box.y + 20 - 2000, { steps: 2 });
    await page.mouse.move(box.x + 60, box.y + 45, { steps: 2 });
    await page.mouse.up();
    await expect(preview(page).getAttribute("class")).resolves.toBe("signature-preview");
    await expect(offsets(page, "Posição do logotipo")).resolves.toEqual(["40", "25"]);
    await expect(logo.getAttribute("style")).resolves.toContain("left:40px;top:25px;");
    await expect(offsets(page, "Posição do texto")).resolves.toEqual(["0", "0"]);

    // The text block drags on its own.
    const body = (await preview(page).locator("[data-signature-body]").boundingBox())!;
    await page.mouse.move(body.x + 5, body.y + 5);
    await page.mouse.down();
    await page.mouse.move(body.x - 5, body.y + 35, { steps: 3 });
    await page.mouse.up();
    await expect(offsets(page, "Posição do texto")).resolves.toEqual(["-10", "30"]);

    await positionCard(page, "Posição do logotipo").getByRole("button", { name: "Resetar" }).click();
    await expect(offsets(page, "Posição do logotipo")).resolves.toEqual(["0", "0"]);
    await expect(offsets(page, "Posição do texto")).resolves.toEqual(["-10", "30"]);
  });

  it("sizes the logo in the popover and saves at once; Escape closes it", async (context) => {
    const { host, page } = await start(context);
    await chooseLogo(page, 1200, 800);
    await typeSignature(page, "Pendente");
    const logo = preview(page).locator("[data-signature-logo] img");

    await logo.click({ button: "right" });
    const dialog = popover(page);
    await expect(dialog.getByRole("heading").innerText()).resolves.toBe("Editar tamanho da imagem");
    await expect(dialog.getByLabel("Largura em px").inputValue()).resolves.toBe("180");
    await expect(dialog.getByLabel("Altura em px").inputValue()).resolves.toBe("120");
    await expect(page.evaluate(() => document.activeElement?.getAttribute("type"))).resolves.toBe("number");
    await expect(dialog.getByLabel("Manter proporção").isChecked()).resolves.toBe(true);

    await dialog.getByLabel("Largura em px").fill("5");
    await expect(dialog.getByText("Use um número inteiro entre 20 e 1200 px.").count()).resolves.toBe(1);
    await dialog.getByRole("button", { name: "Aplicar" }).click();
    await expect(dialog.count()).resolves.toBe(1);
    await expect(dialog.getByLabel("Largura em px").getAttribute("aria-invalid")).resolves.toBe("true");

    await dialog.getByLabel("Largura em px").fill("300");
    await expect(dialog.getByLabel("Altura em px").inputValue()).resolves.toBe("200");
    await dialog.getByRole("button", { name: "Aplicar" }).click();
    await expect(dialog.count()).resolves.toBe(0);
    await expect.poll(() => savedSignatures(host).length).toBe(1);
    const saved = savedSignatures(host)[0];
    expect([saved.logoWidth, saved.logoHeight, saved.html]).toEqual(["300", "200", "Pendente"]);
    expect(saved.logoPath).toMatch(/^data:image\/png;base64,/);
    await expect(noticeOf(page)).resolves.toBe("Configuração salva.");

    await logo.click({ button: "right" });
    await expect(dialog.getByLabel("Largura em px").inputValue()).resolves.toBe("300");
    await page.keyboard.press("Escape");
    await expect(dialog.count()).resolves.toBe(0);
    await logo.click({ button: "right" });
    await page.getByRole("heading", { name: "Assinatura", level: 1 }).click();
    await expect(dialog.count()).resolves.toBe(0);

    // "Restaurar tamanho original" gives the natural size within 1200 px.
    await logo.click({ button: "right" });
    await dialog.getByRole("button", { name: "Restaurar tamanho original" }).click();
    await expect.poll(() => savedSignatures(host)[0].logoWidth).toBe("1200");
    expect(savedSignatures(host)[0].logoHeight).toBe("800");
  });

  it("sizes and removes an image of the text through the editor and the preview", async (context) => {
    const { host, page } = await start(context);
    await typeSignature(page, "Foto: ");
    await ribbonTab(page, "Inserir");
    await page.locator('input[data-chooser="photo"]').setInputFiles(await pngFile(page, 2400, 1200, "foto.png"));
    const photo = editor(page).locator("img");
    await expect(photo.getAttribute("alt")).resolves.toBe("foto.png");
    await expect(photo.getAttribute("width")).resolves.toBe("180");

    // The preview's image maps to the editor's image at the same place.
    await preview(page).locator("[data-signature-body] img").click({ button: "right" });
    await popover(page).getByRole("button", { name: "Restaurar tamanho original" }).click();
    await expect.poll(() => photo.getAttribute("width")).toBe("1200");
    await expect(photo.getAttribute("height")).resolves.toBe("600");
    await expect.poll(() => savedSignatures(host)[0]?.html ?? "").toMatch(/<img [^>]*height="600"/);
    expect(savedSignatures(host)[0].html).toMatch(/<img [^>]*width="1200"/);

    // The popover takes the focus and gives it back to the editor.
    await photo.click({ button: "right" });
    await expect(page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null)).resolves.toBe(true);
    await page.keyboard.press("Escape");
    await expect(page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).resolves.toBe("Texto da assinatura");

    await photo.click({ button: "right" });
    await popover(page).getByRole("button", { name: "Remover imagem" }).click();
    await expect(photo.count()).resolves.toBe(0);
    await expect.poll(() => savedSignatures(host)[0].html).toBe("Foto:&nbsp;");
  });
});

describe("saving and reloading", () => {
  it("saves the signature and points the account at it", async (context) => {
    const { host, page } = await start(context);
    await page.getByLabel("Conta", { exact: true }).selectOption("bia");
    await page.getByLabel("Nome da assinatura").fill("Comercial");
    await typeSignature(page, "Bia");
    await page.getByLabel("Fonte").selectOption("Georgia");
    await page.getByLabel("Tamanho").selectOption("18");
    const logoCard = page.getByRole("region", { name: "Logo da assinatura" });
    await logoCard.getByRole("textbox").fill("5000");
    await logoCard.getByRole("textbox").blur();
    await expect(logoCard.getByRole("textbox").inputValue()).resolves.toBe("1200");
    await logoCard.getByRole("textbox").fill("12px");
    await expect(logoCard.getByRole("textbox").inputValue()).resolves.toBe("12");
    const x = positionCard(page, "Posição do texto").getByLabel("Horizontal (X)");
    const y = positionCard(page, "Posição do texto").getByLabel("Vertical (Y)");
    await x.fill("-abc");
    await expect(x.inputValue()).resolves.toBe("-");
    await y.fill("--5");
    await y.blur();
    await expect(y.inputValue()).resolves.toBe("-5");
    await positionCard(page, "Posição do logotipo").getByLabel("Vertical (Y)").fill("-900");
    // Saving clamps what is still typed.
    await page.getByRole("button", { name: "Salvar assinatura" }).click();
    await expect.poll(() => savedSignatures(host).length).toBe(1);

    const config = readConfig(host);
    const signature = config.signatures[0];
    expect(signature).toMatchObject({
      accountId: "bia",
      name: "Comercial",
      html: "Bia",
      fontFamily: "Georgia",
      size: "18",
      logoWidth: "20",
      bodyOffsetX: "0",
      bodyOffsetY: "-5",
      logoOffsetY: "-600",
    });
    expect(config.accounts.map((account: { id: string; signatureId: string | null }) => [account.id, account.signatureId]))
      .toEqual([["ana", null], ["bia", signature.id]]);
    await expect(positionCard(page, "Posição do logotipo").getByLabel("Vertical (Y)").inputValue()).resolves.toBe("-600");

    // Saving again replaces the record.
    await typeSignature(page, "Bia Lima");
    await page.getByRole("button", { name: "Salvar assinatura" }).click();
    await expect.poll(() => savedSignatures(host)[0].html).toBe("Bia Lima");
    expect(savedSignatures(host).map((s) => s.id)).toEqual([signature.id]);
  });

  it("is the settings' signature tab too", async (context) => {
    const { host, page } = await harness.open(context);
    await seed(host, page, ACCOUNTS);
    await page.getByRole("button", { name: "Menu" }).click();
    await page.getByRole("menuitemradio", { name: "Configurações" }).click();
    await page.getByRole("tab", { name: "Assinatura" }).click();
    await typeSignature(page, "Pela aba");
    await page.getByRole("button", { name: "Salvar assinatura" }).click();
    await expect.poll(() => savedSignatures(host).map((s) => [s.accountId, s.html])).toEqual([["ana", "Pela aba"]]);
  });

  it("loads each account's own signature when the account changes", async (context) => {
    const { page } = await start(context, [
      stored_signature("sig-ana", "ana", { logoOffsetX: "-900" }),
      stored_signature("sig-bia", "bia", { html: "<p>Bia <img src=x onerror=\"window.loaded = 1\"></p>" }),
    ]);
    await expect(editorHtml(page)).resolves.toBe("<p>Texto de ana</p>");
    await expect(page.getByLabel("Nome da assinatura").inputValue()).resolves.toBe("Assinatura ana");
    await expect(offsets(page, "Posição do logotipo")).resolves.toEqual(["-600", "0"]);
    await typeSignature(page, "Não salvo");

    await page.getByLabel("Conta", { exact: true }).selectOption("bia");
    // A hand-edited file reaches the editor cleaned.
    await expect(editorHtml(page)).resolves.toBe("<p>Bia <img></p>");
    await expect(page.getByLabel("Nome da assinatura").inputValue()).resolves.toBe("Assinatura bia");
    await page.getByLabel("Conta", { exact: true }).selectOption("ana");
    await expect(editorHtml(page)).resolves.toBe("<p>Texto de ana</p>");
    await expect(page.evaluate(() => (window as unknown as { loaded?: number }).loaded)).resolves.toBeUndefined();
  });

  it("keeps unsaved edits when an equal configuration returns, and reloads on a real change", async (context) => {
    const { host, page } = await harness.open(context);
    // Marking a message read answers with a configuration; once holding, the test hands over the
    // answer.
    const held: ((config: unknown) => void)[] = [];
    let holding = false;
    const invoke = host.invoke.bind(host);
    host.invoke = async (command, args) => {
      if (command !== "mark_message_read" || !holding) return invoke(command, args);
      const config = await new Promise<unknown>((resolve) => held.push(resolve));
      return { ok: true, body: JSON.stringify(config) };
    };
    const stored = async () => JSON.parse((await invoke("initialize_app", "{}")).body).config;
    for (const n of [1, 2, 3]) {
      await host.seedMessage({
        id: `ana:inbox:${n}`, accountId: "ana", folder: "inbox", fromAddr: "x@example.org", toAddr: "ana@example.com",
        ccAddr: "", subject: `Mensagem ${n}`, bodyPreview: "", body: null, rawHeaders: "",
        receivedAt: `2026-02-2${n}T12:00:00Z`, isRead: false, isImportant: false, category: null, hasAttachments: false,
      });
    }
    await seed(host, page, ACCOUNTS);
    await seedSignatures(host, page, [stored_signature("sig-ana", "ana")]);
    await page.getByRole("option", { name: /Mensagem 3/ }).waitFor();
    holding = true;
    await page.getByRole("option", { name: /Mensagem 2/ }).click();
    await page.getByRole("option", { name: /Mensagem 1/ }).click();
    await expect.poll(() => held.length).toBe(2);
    await openEditor(page);

    await typeSignature(page, "Edição pendente");
    await page.getByLabel("Nome da assinatura").fill("Nome pendente");
    // Equal signatures, another account name: the sidebar shows it has arrived.
    const equal = await stored();
    equal.accounts[0].displayName = "Ana S.";
    held.shift()!(equal);
    await page.getByRole("button", { name: "Ana S." }).waitFor();
    await expect(editorHtml(page)).resolves.toBe("Edição pendente");
    await expect(page.getByLabel("Nome da assinatura").inputValue()).resolves.toBe("Nome pendente");

    // The stored signature changed elsewhere: it is loaded again.
    const changed = await stored();
    changed.signatures[0].name = "Nome novo";
    held.shift()!(changed);
    await expect.poll(() => page.getByLabel("Nome da assinatura").inputValue()).toBe("Nome novo");
  });

  it("keeps the edits and shows the error when the save fails", async (context) => {
    const { host, page } = await start(context);
    await typeSignature(page, "Ainda aqui");
    await host.failNext("save_app_config", "Disco cheio");
    await page.getByRole("button", { name: "Salvar assinatura" }).click();
    await expect.poll(() => noticeOf(page)).toBe("Disco cheio");
    await expect(editorHtml(page)).resolves.toBe("Ainda aqui");
    expect(savedSignatures(host)).toEqual([]);
    await page.getByRole("button", { name: "Salvar assinatura" }).click();
    await expect.poll(() => savedSignatures(host).map((s) => s.html)).toEqual(["Ainda aqui"]);
  });

  it("saves a logo of several MiB, and reports a file that cannot be read", async (context) => {
    const { host, page } = await start(context);
    // Noise does not compress: about 3.5 MiB of PNG.
    const base64 = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 1100;
      canvas.height = 1100;
      const context = canvas.getContext("2d")!;
      const pixels = context.createImageData(1100, 1100);
      for (let at = 0; at < pixels.data.length; at += 65536) crypto.getRandomValues(pixels.data.subarray(at, at + 65536));
      for (let i = 3; i < pixels.data.length; i += 4) pixels.data[i] = 255;
      context.putImageData(pixels, 0, 0);
      return canvas.toDataURL("image/png").split(",")[1];
    });
    const buffer = Buffer.from(base64, "base64");
    expect(buffer.length).toBeGreaterThan(3 * 1024 * 1024);
    await page.locator('input[data-chooser="logo"]').setInputFiles({ name: "grande.png", mimeType: "image/png", buffer });
    // Read inside the page: a locator's own description of an element copies its attributes.
    const logo = () =>
      page.evaluate(() => {
        const img = document.querySelector<HTMLImageElement>('[data-testid="signature-preview"] [data-signature-logo] img');
        return img ? { length: img.src.length, seen: (img as unknown as { seen?: boolean }).seen === true } : null;
      });
    const length = `data:image/png;base64,${base64}`.length;
    await expect.poll(logo).toEqual({ length, seen: false });
    // Typing renders the preview again around the same, already decoded, logo element.
    await page.evaluate(() => {
      const img = document.querySelector('[data-testid="signature-preview"] [data-signature-logo] img');
      (img as unknown as { seen: boolean }).seen = true;
    });
    await typeSignature(page, "Ana");
    await expect.poll(() => preview(page).locator("[data-signature-body]").innerText()).toBe("Ana");
    await expect(logo()).resolves.toEqual({ length, seen: true });
    await page.getByRole("button", { name: "Salvar assinatura" }).click();
    await expect.poll(() => noticeOf(page)).toBe("Configuração salva.");
    expect(savedSignatures(host)[0].logoPath).toBe(`data:image/png;base64,${base64}`);

    await page.evaluate(() => {
      FileReader.prototype.readAsDataURL = function (this: FileReader) {
        setTimeout(() => this.dispatchEvent(new ProgressEvent("error")));
      };
    });
    await page.locator('input[data-chooser="logo"]').setInputFiles(await pngFile(page, 40, 40, "quebrado.png"));
    await expect(page.getByRole("alert").innerText()).resolves.toBe("Não foi possível ler quebrado.png.");
    await expect(logo()).resolves.toEqual({ length, seen: true });
  });
});

describe("the editor's keyboard and layout", () => {
  it("names every ribbon control, reaches it by Tab and moves between the tabs by arrows", async (context) => {
    const { page } = await start(context);
    const tabs = page.getByRole("tablist", { name: "Editor da assinatura" });
    await tabs.getByRole("tab", { name: "Formatar texto" }).focus();
    await page.keyboard.press("ArrowRight");
    await expect(tabs.getByRole("tab", { name: "Inserir" }).getAttribute("aria-selected")).resolves.toBe("true");
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe("Inserir");
    await page.keyboard.press("ArrowRight");
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe("Formatar texto");

    const reached: string[] = [];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      reached.push(await page.evaluate(() => document.activeElement?.getAttribute("aria-label") || document.activeElement?.getAttribute("title") || ""));
    }
    expect(reached).toEqual([
      "Fonte", "Tamanho", "Cor", "Negrito", "Itálico", "Sublinhado", "Tachado",
      "Lista com marcadores", "Lista numerada", "Alinhar a esquerda", "Centralizar", "Alinhar a direita",
    ]);

    // A ribbon button pressed from the keyboard acts in the editor.
    await typeSignature(page, "Linha");
    await selectWord(page, "Linha");
    await page.getByRole("button", { name: "Sublinhado" }).focus();
    await page.keyboard.press("Enter");
    await expect(editorHtml(page)).resolves.toBe("<u>Linha</u>");
  });

  it("stacks into one column at 1180 px, and keeps a stored fixed box inside the editor and the preview", async (context) => {
    const { page } = await start(context, [
      stored_signature("sig-ana", "ana", { html: '<div style="position:fixed;inset:0;background:red">tampa</div>' }),
    ]);
    const columns = () =>
      page.evaluate(() =>
        [".signature-workspace", ".signature-preview-layout", ".signature-positions"].map(
          (selector) => getComputedStyle(document.querySelector(selector)!).gridTemplateColumns.split(" ").length,
        ),
      );
    await expect(columns()).resolves.toEqual([2, 2, 2]);
    await page.setViewportSize({ width: 1180, height: 900 });
    await expect.poll(columns).toEqual([1, 1, 1]);

    const inside = await page.evaluate(() =>
      [".signature-editor-area", ".signature-preview"].map((selector) => {
        const area = document.querySelector(selector)!.getBoundingClientRect();
        const fixed = document.querySelector(`${selector} [style*=fixed]`)!.getBoundingClientRect();
        return fixed.left >= area.left && fixed.top >= area.top && fixed.right <= area.right && fixed.bottom <= area.bottom;
      }),
    );
    expect(inside).toEqual([true, true]);
  });
});

let bundle: Promise<string> | undefined;
function signatureBundle(): Promise<string> {
  bundle ??= build({
    entryPoints: [fileURLToPath(new URL("../src/signature/signature.ts", import.meta.url))],
    bundle: true,
    write: false,
    format: "iife",
    globalName: "kalvoSignature",
    target: "es2022",
  }).then((result) => result.outputFiles[0].text);
  return bundle;
}

describe("the signature's HTML in Chromium's parser", () => {
  it("cleans the text block and renders it", async (context) => {
    const { page } = await harness.open(context, { commandLayer: false });
    await page.evaluate(`${await signatureBundle()}; window.kalvoSignature = kalvoSignature;`);
    const cases: [string, string, string][] = [
      ["empty paragraphs", "<p></p><p>&nbsp; </p><p><br></p>", ""],
      ["blanks only", "  \n ", ""],
      ["an image alone", '<p><img src="data:image/png;base64,AAAA"></p>', '<p><img src="data:image/png;base64,AAAA"></p>'],
      ["a divider alone", "<hr>", "<hr>"],
      ["an empty list item", "<ul><li></li></ul>", "<ul><li></li></ul>"],
      ["a script and a handler", '<p onclick="x()">Ana<script>x()</script></p>', "<p>Ana</p>"],
      ["a javascript link", '<a href="javascript:alert(1)">a</a>', "<a>a</a>"],
      ["a mail link", '<a href="mailto:ana@example.com">a</a>', '<a href="mailto:ana@example.com">a</a>'],
      ["styles go", "<style>p{}</style><p>b</p>", "<p>b</p>"],
    ];
    const cleaned = await page.evaluate(
      (list) => {
        const api = (window as unknown as { kalvoSignature: { clean_signature_html(html: string): string } }).kalvoSignature;
        return list.map(([name, html]) => [name, api.clean_signature_html(html)]);
      },
      cases,
    );
    expect(cleaned).toEqual(cases.map(([name, , expected]) => [name, expected]));

    const rendered = await page.evaluate(() => {
      const api = (window as unknown as { kalvoSignature: Record<string, (value: unknown) => string> }).kalvoSignature;
      const base = { id: "s", accountId: "a", name: "n", color: "#1f2937", size: "14", logoPath: "", logoWidth: "180",
        logoHeight: "", logoOffsetX: "0", logoOffsetY: "0", bodyOffsetX: "0", bodyOffsetY: "0" };
      return [
        api.render_signature_html({ ...base, fontFamily: "Segoe UI", html: '<p onclick="x()">Ana <b>Lima</b></p><script>x()</script>' }),
        api.render_signature_html({ ...base, fontFamily: 'Tim"es`;color:red', html: "<p></p>" }),
      ];
    });
    expect(rendered).toEqual([
      '<div data-signature-body="true" style="display:inline-block;position:relative;left:0px;top:0px;vertical-align:top;max-width:100%;font-family:Segoe UI;color:#1f2937;font-size:14px;line-height:1.4;"><p>Ana <b>Lima</b></p></div>',
      '<div data-signature-body="true" style="display:inline-block;position:relative;left:0px;top:0px;vertical-align:top;max-width:100%;font-family:Tim&quot;escolor:red;color:#1f2937;font-size:14px;line-height:1.4;"></div>',
    ]);
    // The hostile font name adds no declaration when the browser reads the style.
    const declarations = await page.evaluate((html) => {
      const holder = document.createElement("div");
      holder.innerHTML = html;
      const style = (holder.firstElementChild as HTMLElement).style;
      return [style.getPropertyValue("color"), style.getPropertyValue("font-size")];
    }, rendered[1]);
    expect(declarations[0]).not.toBe("red");
  });
});
