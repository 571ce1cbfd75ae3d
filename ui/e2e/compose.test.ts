// Writing mail as a person does: replies, a reply to all, a forward and new mail with files,
// received by aiosmtpd with their envelopes and DATA; the signature, the quote, a kept draft, and
// quoted hostile mail that stays inert in the editor.

import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { poll, useHarness } from "./fixture";
import type { TestHost } from "./host";
import { ImapClient } from "./imap_client";
import { addServerAccount, clearMailboxes, mail } from "./server_account";
import { commandCount } from "./shell_support";
import type { SmtpDelivery } from "./peers";

const harness = useHarness();

const SIGNATURE = {
  id: "sig-1",
  name: "Principal",
  html: "<p>Teste Assinado<br><strong>Velto</strong></p>",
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
};

const PLAN = mail({
  subject: "Plano",
  from: "Bia Lima <bia@x.org>",
  to: "Teste <teste@example.org>, Caio <caio@x.org>, dora@x.org, CAIO@X.ORG",
  // Already a reply: the answer goes on in the same conversation.
  headers: "References: <inicio@x.org>\r\n <meio@x.org>\r\nContent-Type: text/plain; charset=utf-8",
  body: "Vamos fechar o plano?\nAté amanhã.",
});
const PLAN_ID = /^Message-ID: (<[^>]+>)/m.exec(PLAN)![1];
const ATTACHED = mail({
  subject: "Dois anexos",
  headers: 'Content-Type: multipart/mixed; boundary="b1"',
  body: [
    "--b1", "Content-Type: text/plain; charset=utf-8", "", "Seguem os arquivos.",
    "--b1", 'Content-Type: text/plain; name="a.txt"', 'Content-Disposition: attachment; filename="a.txt"', "", "conteudo A",
    "--b1", 'Content-Type: application/octet-stream; name="b.bin"', 'Content-Disposition: attachment; filename="b.bin"',
    "Content-Transfer-Encoding: base64", "", Buffer.from([0, 1, 2, 250, 251]).toString("base64"),
    "--b1--", "",
  ].join("\r\n"),
});
const HOSTILE = mail({
  subject: "Hostil",
  headers: "Content-Type: text/html; charset=utf-8",
  body:
    '<div><img src="x" onerror="window.__pwned = 1"><script>window.__pwned = 2</script>' +
    '<a href="javascript:window.__pwned = 3">clique</a><form action="https://x.org"><input name="q"></form>' +
    '<div id="cover" style="position:fixed;inset:0;z-index:9999;background:red">cobre tudo</div></div>',
});

async function open(context: Parameters<typeof harness.open>[0]) {
  const opened = await harness.open(context);
  const peers = harness.peers.addresses;
  const imap = await ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword);
  try {
    await imap.command("SELECT INBOX");
    await clearMailboxes(imap, ["INBOX"]);
    for (const message of [HOSTILE, ATTACHED, PLAN]) await imap.append("INBOX", message);
  } finally {
    imap.close();
  }
  await addServerAccount(opened.host, opened.page, peers, (config, accountId) => {
    config.signatures = [{ ...SIGNATURE, accountId }];
    config.accounts[0].signatureId = "sig-1";
  });
  return opened;
}

const compose = (page: Page) => page.getByRole("dialog", { name: "Novo e-mail" });
const field = (dialog: Locator, name: string) => dialog.getByRole("textbox", { name, exact: true });
const editor = (dialog: Locator) => dialog.getByRole("textbox", { name: "Mensagem" });
const notice = (page: Page) => page.locator(".notice-text");
const reader = (page: Page, subject: string) => page.getByRole("region", { name: subject });

// Opens a message and waits until its body, fetched on first reading, shows `text`.
async function openMessage(page: Page, subject: string, text: string): Promise<void> {
  await page.getByRole("option", { name: new RegExp(subject) }).click();
  await reader(page, subject).waitFor();
  await page.frameLocator("iframe.message-body-frame").getByText(text).first().waitFor({ state: "attached" });
}

// Waits for aiosmtpd's delivery number `count` and returns it.
async function delivery(count: number): Promise<SmtpDelivery> {
  let all: SmtpDelivery[] = [];
  await poll(async () => (all = await harness.peers.deliveries()).length).toBe(count);
  return all[count - 1];
}

function decodeQuotedPrintable(text: string): string {
  const bytes: number[] = [];
  const joined = text.replace(/=\r\n/g, "");
  for (let index = 0; index < joined.length; index++) {
    if (joined[index] === "=" && /^[0-9A-F]{2}$/i.test(joined.slice(index + 1, index + 3))) {
      bytes.push(parseInt(joined.slice(index + 1, index + 3), 16));
      index += 2;
    } else {
      bytes.push(joined.charCodeAt(index));
    }
  }
  return Buffer.from(bytes).toString("utf8");
}

// The decoded body of the first part whose headers match `pattern`.
function part(data: string, pattern: RegExp): Buffer | null {
  for (const chunk of data.split(/\r\n--[^\r\n]+/)) {
    const split = chunk.indexOf("\r\n\r\n");
    if (split < 0) continue;
    const headers = chunk.slice(0, split);
    if (!pattern.test(headers)) continue;
    const body = chunk.slice(split + 4);
    if (/Content-Transfer-Encoding:\s*base64/i.test(headers)) return Buffer.from(body.replace(/\s+/g, ""), "base64");
    if (/Content-Transfer-Encoding:\s*quoted-printable/i.test(headers)) return Buffer.from(decodeQuotedPrintable(body));
    return Buffer.from(body);
  }
  return null;
}

function html(data: string): string {
  return part(data, /Content-Type:\s*text\/html/i)?.toString("utf8") ?? "";
}

async function sends(host: TestHost): Promise<number> {
  return commandCount(host, "send_smtp_message");
}

describe("the compose dialog", () => {
  it("replies to all with the quote and the signature, and the sent folder becomes current", async (context) => {
    const { host, page } = await open(context);
    const before = (await harness.peers.deliveries()).length;
    await openMessage(page, "Plano", "Vamos fechar o plano?");
    await reader(page, "Plano").getByRole("button", { name: "Responder a todos" }).click();
    const dialog = compose(page);
    expect(await field(dialog, "De").inputValue()).toBe("teste@example.org");
    expect(await field(dialog, "Para").inputValue()).toBe("Bia Lima <bia@x.org>");
    expect(await field(dialog, "Cc").inputValue()).toBe("Caio <caio@x.org>, dora@x.org");
    expect(await field(dialog, "Assunto").inputValue()).toBe("Re: Plano");
    await editor(dialog).click();
    await page.keyboard.press("Control+Home");
    await page.keyboard.type("Combinado.");
    await dialog.getByRole("button", { name: "Enviar" }).click();

    await poll(() => notice(page).innerText()).toBe("E-mail enviado pelo SMTP configurado.");
    expect(await dialog.count()).toBe(0);
    const sent = await delivery(before + 1);
    expect([...sent.rcptTo].sort()).toEqual(["bia@x.org", "caio@x.org", "dora@x.org"]);
    expect(sent.data).toMatch(/^To: Bia Lima <bia@x\.org>\r$/m);
    expect(sent.data).toMatch(/^Cc: Caio <caio@x\.org>, dora@x\.org\r$/m);
    // In its conversation, from the account's name, with a text part before the HTML.
    expect(sent.data).toMatch(/^From: Teste <teste@example\.org>\r$/m);
    expect(sent.data).toContain(`\r\nIn-Reply-To: ${PLAN_ID}\r\n`);
    expect(sent.data.replace(/\r\n[ \t]+/g, " ")).toContain(`\r\nReferences: <inicio@x.org> <meio@x.org> ${PLAN_ID}\r\n`);
    expect(sent.data).toMatch(/^Content-Type: multipart\/alternative;/m);
    const text = part(sent.data, /Content-Type:\s*text\/plain/i)?.toString("utf8") ?? "";
    expect(text).toMatch(/^Combinado\./);
    expect(text).toContain("> Vamos fechar o plano?\r\n> Até amanhã.");
    expect(sent.data.indexOf("text/plain")).toBeLessThan(sent.data.indexOf("text/html"));
    const body = html(sent.data);
    expect(body.indexOf("Combinado.")).toBeGreaterThanOrEqual(0);
    const quote = /Em \d{2}\/\d{2}\/2026, \d{2}:\d{2}, Bia Lima &lt;bia@x\.org&gt; escreveu:/.exec(body);
    expect(quote, body).not.toBeNull();
    expect(body).toContain("Vamos fechar o plano?<br>Até amanhã.");
    const signature = body.indexOf('<p></p><div data-signature-body="true"');
    expect(signature).toBeGreaterThan(quote!.index);
    expect(body.slice(signature)).toContain("Teste Assinado");

    const current = page.getByRole("navigation", { name: "Pastas" }).locator('[aria-current="page"]');
    await poll(() => current.innerText()).toContain("Enviados");
    await poll(() => page.getByRole("option", { name: /Re: Plano/ }).count()).toBe(1);
  });

  it("forwards the source attachments; a plain reply brings none", async (context) => {
    const { host, page } = await open(context);
    const before = (await harness.peers.deliveries()).length;
    await openMessage(page, "Dois anexos", "Seguem os arquivos.");
    await reader(page, "Dois anexos").getByRole("button", { name: "Encaminhar" }).click();
    const dialog = compose(page);
    const chips = dialog.locator(".attachment-chip .attachment-name");
    await poll(() => chips.allInnerTexts()).toEqual(["a.txt", "b.bin"]);
    expect(await field(dialog, "Para").inputValue()).toBe("");
    expect(await field(dialog, "Assunto").inputValue()).toBe("Enc: Dois anexos");
    await field(dialog, "Para").fill("caio@x.org");
    await dialog.getByRole("button", { name: "Enviar" }).click();
    await poll(() => dialog.count()).toBe(0);
    const sent = await delivery(before + 1);
    expect(sent.rcptTo).toEqual(["caio@x.org"]);
    expect(part(sent.data, /filename="?a\.txt/)?.toString()).toBe("conteudo A");
    expect(part(sent.data, /filename="?b\.bin/)?.toString("hex")).toBe("000102fafb");

    const prepared = await commandCount(host, "prepare_compose_attachments");
    await page.getByRole("navigation", { name: "Pastas" }).getByRole("button", { name: /^Caixa de entrada/ }).click();
    await openMessage(page, "Dois anexos", "Seguem os arquivos.");
    await reader(page, "Dois anexos").getByRole("button", { name: "Responder", exact: true }).click();
    await poll(() => dialog.getByText("Nenhum arquivo anexado.").count()).toBe(1);
    expect(await field(dialog, "Para").inputValue()).toBe("bia@example.org");
    expect(await commandCount(host, "prepare_compose_attachments")).toBe(prepared);
    await dialog.getByRole("button", { name: "Fechar" }).click();
    expect(await dialog.count()).toBe(0);
  });

  it("sends chosen files, one removed, a large one whole, with Bcc in the envelope only", async (context) => {
    const { page } = await open(context);
    const before = (await harness.peers.deliveries()).length;
    await page.getByRole("complementary", { name: "Barra lateral" }).getByRole("button", { name: "Novo e-mail" }).click();
    const dialog = compose(page);
    await poll(() => field(dialog, "Para").evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await editor(dialog).innerHTML()).toMatch(/^<p><\/p><div data-signature-body="true"/);
    await field(dialog, "Para").fill("dest@x.org");
    await field(dialog, "Cco").fill("oculto@x.org");
    await field(dialog, "Assunto").fill("Arquivos");
    const chooser = dialog.locator('input[type="file"]');
    await chooser.setInputFiles([
      { name: "pequeno.txt", mimeType: "text/plain", buffer: Buffer.from("pequeno") },
      { name: "extra.txt", mimeType: "text/plain", buffer: Buffer.from("extra") },
    ]);
    const large = Buffer.alloc(3 * 1024 * 1024 + 7);
    for (let index = 0; index < large.length; index++) large[index] = (index * 7 + (index >> 12)) & 0xff;
    await chooser.setInputFiles([{ name: "grande.bin", mimeType: "", buffer: large }]);
    const chips = dialog.locator(".attachment-chip");
    await poll(() => chips.count()).toBe(3);
    expect(await chips.nth(2).innerText()).toContain("3.0 MB");
    await dialog.getByRole("button", { name: "Remover extra.txt" }).click();
    await poll(() => dialog.locator(".attachment-chip .attachment-name").allInnerTexts()).toEqual(["pequeno.txt", "grande.bin"]);
    await dialog.getByRole("button", { name: "Enviar" }).click();

    await poll(() => notice(page).innerText()).toBe("E-mail enviado pelo SMTP configurado.");
    const sent = await delivery(before + 1);
    expect([...sent.rcptTo].sort()).toEqual(["dest@x.org", "oculto@x.org"]);
    expect(sent.data).not.toContain("oculto");
    expect(part(sent.data, /filename="?pequeno\.txt/)?.toString()).toBe("pequeno");
    expect(part(sent.data, /filename="?extra\.txt/)).toBeNull();
    const received = part(sent.data, /filename="?grande\.bin/);
    expect(received?.length).toBe(large.length);
    expect(received?.equals(large)).toBe(true);
    expect(sent.data).toMatch(/Content-Type: application\/octet-stream;[^\r\n]*\r?\n?[^\r\n]*grande\.bin/);
  });

  it("keeps a draft for the next new message, and keeps the text when a configuration comes back", async (context) => {
    const { host, page } = await open(context);
    await openMessage(page, "Plano", "Vamos fechar o plano?");
    const newMail = page.getByRole("complementary", { name: "Barra lateral" }).getByRole("button", { name: "Novo e-mail" });
    await newMail.click();
    const dialog = compose(page);
    await field(dialog, "Para").fill("guarda@x.org");
    await editor(dialog).click();
    await page.keyboard.press("Control+Home");
    await page.keyboard.type("Rascunho importante");
    await dialog.locator('input[type="file"]').setInputFiles([{ name: "nota.txt", mimeType: "text/plain", buffer: Buffer.from("n") }]);
    await poll(() => dialog.locator(".attachment-chip").count()).toBe(1);

    // The shell takes a configuration a command returned while the message is written.
    const flags = await commandCount(host, "set_message_important");
    await page.evaluate(() =>
      document.querySelector<HTMLButtonElement>('.reader-actions button[aria-label="Marcar importante"]')!.click(),
    );
    await poll(() => commandCount(host, "set_message_important")).toBe(flags + 1);
    await poll(() => page.locator('.reader-actions button[aria-pressed="true"]').count()).toBe(1);
    expect(await field(dialog, "Para").inputValue()).toBe("guarda@x.org");
    expect(await editor(dialog).innerText()).toContain("Rascunho importante");

    await dialog.getByRole("button", { name: "Salvar rascunho" }).click();
    await poll(() => notice(page).innerText()).toBe("Rascunho guardado até fechar o Kalvo.");
    expect(await dialog.count()).toBe(0);
    await newMail.click();
    expect(await field(dialog, "Para").inputValue()).toBe("guarda@x.org");
    expect(await editor(dialog).innerText()).toContain("Rascunho importante");
    expect((await editor(dialog).innerHTML()).split("data-signature-body").length).toBe(2);
    expect(await dialog.locator(".attachment-chip .attachment-name").allInnerTexts()).toEqual(["nota.txt"]);

    // Escape, from the editor or a field, leaves the dialog and all it holds as they are.
    await editor(dialog).click();
    await page.keyboard.press("Escape");
    await field(dialog, "Para").focus();
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(1);
    expect(await field(dialog, "Para").inputValue()).toBe("guarda@x.org");
    expect(await editor(dialog).innerText()).toContain("Rascunho importante");
    expect(await dialog.locator(".attachment-chip").count()).toBe(1);

    // Opened once: closing discards it, and the next one is empty.
    await dialog.getByRole("button", { name: "Fechar" }).click();
    expect(await dialog.count()).toBe(0);
    await newMail.click();
    expect(await field(dialog, "Para").inputValue()).toBe("");
    expect(await dialog.getByText("Nenhum arquivo anexado.").count()).toBe(1);
  });

  it("quotes hostile mail inert and contained", async (context) => {
    const { page } = await open(context);
    await openMessage(page, "Hostil", "cobre tudo");
    await reader(page, "Hostil").getByRole("button", { name: "Responder", exact: true }).click();
    const dialog = compose(page);
    const box = editor(dialog);
    await poll(() => box.innerText()).toContain("cobre tudo");
    const state = await box.evaluate((element) => {
      // The quote keeps no id of the mail: the cover is the block that holds its text.
      const block = [...element.querySelectorAll("div")].find((item) => item.textContent === "cobre tudo")!;
      const cover = block.getBoundingClientRect();
      const own = element.getBoundingClientRect();
      const hit = document.elementFromPoint(5, 5);
      return {
        active: element.querySelectorAll("script, form, input, [onerror], a[href^='javascript']").length,
        pwned: (window as unknown as { __pwned?: number }).__pwned ?? null,
        inside: cover.left >= own.left && cover.top >= own.top && cover.right <= own.right && cover.bottom <= own.bottom,
        hidden: !element.contains(hit),
      };
    });
    expect(state).toEqual({ active: 0, pwned: null, inside: true, hidden: true });
  });

  it("refuses a blank recipient, and keeps everything when the server is gone", async (context) => {
    const { host, page } = await open(context);
    await page.getByRole("complementary", { name: "Barra lateral" }).getByRole("button", { name: "Novo e-mail" }).click();
    const dialog = compose(page);
    await field(dialog, "Para").fill("   ");
    await dialog.getByRole("button", { name: "Enviar" }).click();
    await poll(() => notice(page).innerText()).toBe("Informe o destinatario.");
    expect(await sends(host)).toBe(0);

    await harness.peers.stop("smtp");
    await field(dialog, "Para").fill("dest@x.org");
    await field(dialog, "Assunto").fill("Sem servidor");
    await editor(dialog).click();
    await page.keyboard.type("Texto guardado");
    await dialog.getByRole("button", { name: "Enviar" }).click();
    await poll(() => dialog.getByRole("button", { name: "Enviar" }).isEnabled()).toBe(true);
    expect(await sends(host)).toBe(1);
    const text = await notice(page).innerText();
    expect(text).not.toBe("");
    expect(text).not.toBe("Informe o destinatario.");
    expect(await field(dialog, "Para").inputValue()).toBe("dest@x.org");
    expect(await field(dialog, "Assunto").inputValue()).toBe("Sem servidor");
    expect(await editor(dialog).innerText()).toContain("Texto guardado");
  });
});
