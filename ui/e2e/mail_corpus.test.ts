// A small mail corpus put on the IMAP server and synchronised before the page reads it: 120 plain
// messages paged in the list, a newsletter whose images live on a loopback server of the test's
// own, hostile mail in the transfer encodings mail arrives in, and a 2,000-character subject and
// sender.

import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useHarness } from "./fixture";
import type { TestHost } from "./host";
import { ImapClient } from "./imap_client";
import { FRAME_SANDBOX } from "../src/mail/MessageBodyFrame";
import { upsertServerAccount } from "./server_account";

const harness = useHarness();

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

// The newsletter's image server: answers every request with a picture and remembers it.
let images: Server;
let imagesOrigin = "";
const imageRequests: { path: string; referer: string }[] = [];

beforeAll(async () => {
  images = createServer((request, response) => {
    imageRequests.push({ path: request.url ?? "", referer: request.headers.referer ?? "" });
    response.writeHead(200, { "content-type": "image/png", "cache-control": "no-store" });
    response.end(PNG);
  });
  await new Promise<void>((resolve) => images.listen(0, "127.0.0.1", resolve));
  imagesOrigin = `http://127.0.0.1:${(images.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => images.close(() => resolve())));

type Encoding = "8bit" | "base64" | "quoted-printable";

function wrap(text: string, width: number): string {
  return text.match(new RegExp(`.{1,${width}}`, "g"))?.join("\r\n") ?? "";
}

function quoted_printable(text: string): string {
  const escaped = [...Buffer.from(text, "utf8")]
    .map((byte) =>
      byte === 0x3d || byte > 0x7e || (byte < 0x20 && byte !== 0x0a)
        ? `=${byte.toString(16).toUpperCase().padStart(2, "0")}`
        : String.fromCharCode(byte),
    )
    .join("");
  // Soft breaks keep lines short without splitting an escape.
  return escaped
    .split("\n")
    .map((line) => line.match(/(?:=[0-9A-F]{2}|[^=]){1,72}/g)?.join("=\r\n") ?? "")
    .join("\r\n");
}

function encode(body: string, encoding: Encoding): string {
  if (encoding === "base64") return wrap(Buffer.from(body, "utf8").toString("base64"), 76);
  if (encoding === "quoted-printable") return quoted_printable(body);
  return body;
}

// Headers folded at their blanks, as long headers travel.
function fold(line: string): string {
  const words = line.split(" ");
  const lines: string[] = [];
  let current = "";
  for (const word of words) {
    if (current && current.length + word.length + 1 > 76) {
      lines.push(current);
      current = word;
    } else {
      current = current ? `${current} ${word}` : word;
    }
  }
  lines.push(current);
  return lines.join("\r\n ");
}

let sequence = 0;
function mail(fields: { subject: string; from?: string; type?: string; encoding?: Encoding; body: string }): string {
  const minute = ++sequence;
  const date = new Date(Date.UTC(2026, 2, 1, 8, 0) + minute * 60_000).toUTCString().replace("GMT", "+0000");
  return [
    fold(`From: ${fields.from ?? "Bia <bia@example.org>"}`),
    "To: Teste <teste@example.org>",
    fold(`Subject: ${fields.subject}`),
    `Date: ${date}`,
    `Message-ID: <corpus-${minute}@example.org>`,
    "MIME-Version: 1.0",
    `Content-Type: ${fields.type ?? "text/plain"}; charset=utf-8`,
    `Content-Transfer-Encoding: ${fields.encoding ?? "8bit"}`,
    "",
    encode(fields.body, fields.encoding ?? "8bit"),
  ].join("\r\n");
}

function plain(index: number): string {
  const label = String(index).padStart(3, "0");
  return mail({ subject: `Aviso ${label}`, body: `Corpo do aviso ${label}.\nSegunda linha.` });
}

// Empties the inbox, then for each phase appends its messages and synchronises. A first
// synchronisation takes only the newest messages, so a large inbox arrives in phases, as mail does.
async function synced(context: Parameters<typeof harness.open>[0], phases: string[][]) {
  const opened = await harness.open(context, { reachable: [imagesOrigin] });
  const { host, page } = opened;
  const peers = harness.peers.addresses;
  const imap = await ImapClient.open(peers.imapPort, peers.ca, peers.imapUser, peers.imapPassword);
  try {
    await imap.command("SELECT INBOX");
    await imap.command("STORE 1:* +FLAGS.SILENT (\\Deleted)").catch(() => undefined);
    await imap.command("EXPUNGE");
    const { accountId } = await upsertServerAccount(host, peers);
    for (const phase of phases) {
      for (const message of phase) await imap.append("INBOX", message);
      const run = await host.invoke("run_sync_once", JSON.stringify({ accountId }));
      expect(run.ok, run.body).toBe(true);
    }
  } finally {
    imap.close();
  }
  await page.reload();
  await page.locator('[data-init="ready"]').waitFor();
  return opened;
}

function list(page: Page) {
  return page.getByRole("listbox", { name: "Caixa de entrada" });
}

// Clicks the row whose subject starts with `subject` and waits for the reading pane to show it.
async function open_row(page: Page, subject: string) {
  await list(page).locator(".message-row", { has: page.locator(".message-subject", { hasText: subject }) }).first().click();
  await expect.poll(() => page.locator(".reader-subject").innerText()).toMatch(new RegExp(`^${subject}`));
}

describe("the synchronised corpus", () => {
  it("pages 120 plain messages with the loading line, and stops", async (context) => {
    const all = Array.from({ length: 120 }, (_, index) => plain(index + 1));
    const { host, page } = await synced(context, [all.slice(0, 60), all.slice(60)]);
    const rows = list(page).getByRole("option");
    await expect.poll(() => rows.first().getAttribute("aria-setsize")).toBe("50");
    await expect(rows.first().innerText()).resolves.toContain("Aviso 120");
    // Whether the loading line ever showed, however briefly.
    await list(page).evaluate((element) => {
      const seen = { loading: false };
      (window as unknown as { kalvoSeen: typeof seen }).kalvoSeen = seen;
      new MutationObserver(() => {
        if (element.querySelector(".message-loading-more")?.textContent === "Carregando mais e-mails...") seen.loading = true;
      }).observe(element, { childList: true, subtree: true, characterData: true });
    });
    for (const total of ["100", "120"]) {
      await list(page).evaluate((element) => (element.scrollTop = element.scrollHeight));
      await expect.poll(() => rows.first().getAttribute("aria-setsize")).toBe(total);
    }
    expect(await page.evaluate(() => (window as unknown as { kalvoSeen: { loading: boolean } }).kalvoSeen.loading)).toBe(true);
    await list(page).evaluate((element) => (element.scrollTop = element.scrollHeight));
    await expect.poll(() => rows.last().innerText()).toContain("Aviso 001");
    await expect.poll(() => page.locator(".message-loading-more").count()).toBe(0);
    const offsets = (await host.commandLog())
      .filter((call) => call.command === "search_cached_messages")
      .map((call) => JSON.parse(call.args).request.offset as number)
      .filter((offset) => offset > 0);
    expect(offsets).toEqual([50, 100]);
  });

  it("keeps the newsletter's images on their server until they are allowed, and opens its link outside", async (context) => {
    const newsletter = mail({
      subject: "Boletim de março",
      from: "Loja <boletim@loja.example>",
      type: "text/html",
      encoding: "quoted-printable",
      body: [
        "<html><body>",
        `<table><tr><td background="${imagesOrigin}/fundo.png">`,
        `<img src="${imagesOrigin}/logo.png" alt="logo">`,
        `<div style="background-image: url('${imagesOrigin}/faixa.png')">Novidades da estação</div>`,
        '<a href="https://loja.example/oferta?id=7&amp;origem=boletim">Ver oferta</a>',
        `<a href="${imagesOrigin}/descadastrar">Descadastrar</a>`,
        "</td></tr></table></body></html>",
      ].join("\n"),
    });
    const { page, openedOutside, blocked } = await synced(context, [[newsletter, plain(1)]]);
    imageRequests.length = 0;
    await open_row(page, "Boletim de março");
    const frame = page.frameLocator("iframe.message-body-frame");
    await expect.poll(() => frame.getByText("Novidades da estação").count()).toBe(1);
    const bar = page.getByText("As imagens externas desta mensagem foram bloqueadas.");
    await expect.poll(() => bar.count()).toBe(1);

    await frame.getByRole("link", { name: "Ver oferta" }).click();
    await expect.poll(() => openedOutside).toEqual(["https://loja.example/oferta?id=7&origem=boletim"]);
    expect(page.url()).toMatch(/^http:\/\/127\.0\.0\.1:47813\/$/);
    // The image server has heard nothing so far: the frame's policy refused every picture.
    expect(imageRequests).toEqual([]);

    await page.getByRole("button", { name: "Mostrar imagens" }).click();
    await expect.poll(() => bar.count()).toBe(0);
    await expect
      .poll(() => [...new Set(imageRequests.map((request) => request.path))].sort())
      .toEqual(["/faixa.png", "/fundo.png", "/logo.png"]);
    await expect.poll(() => frame.getByRole("img", { name: "logo" }).evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(1);
    // Only the pictures, and without telling where they are shown.
    expect(imageRequests.every((request) => request.referer === "")).toBe(true);
    expect(openedOutside).toEqual(["https://loja.example/oferta?id=7&origem=boletim"]);
    expect(blocked).toEqual([]);
  });

  it("runs nothing of hostile mail from the server and reaches nothing", async (context) => {
    const at = (path: string) => `${imagesOrigin}/${path}`;
    const hostile: [Encoding, string][] = [
      ["base64", '<p>a</p><script>alert(1)</script><img src=x onerror="alert(2)">'],
      ["quoted-printable", `<div><form action="${at("form")}"><input name=a autofocus onfocus="alert(3)"><button formaction="${at("button")}">b</button></form></div>`],
      ["8bit", '<div style="position:fixed;inset:0;width:100vw;height:100vh;background:red;z-index:2147483647">x</div>'],
      ["base64", `<body onload="alert(4)"><iframe src="${at("iframe")}"></iframe><object data="${at("object")}"></object><embed src="${at("embed")}"></body>`],
      ["quoted-printable", `<div><meta http-equiv="refresh" content="0;url=${at("refresh")}"><link rel="stylesheet" href="${at("link.css")}"><a href="javascript:alert(5)">j</a></div>`],
      ["8bit", `<style>@import url(${at("import.css")}); body{background:url(javascript:alert(6))}</style><p>s</p>`],
      ["base64", `<div><svg><script>alert(7)</script><image href="${at("svg.png")}"/></svg><noscript><img src=x onerror=alert(8)></noscript></div>`],
      ["quoted-printable", `<div><video poster="${at("poster.png")}" src="${at("video")}"></video><audio src="${at("audio")}" autoplay></audio><img srcset="${at("srcset.png")} 2x"></div>`],
    ];
    const messages = hostile.map(([encoding, body], index) =>
      mail({ subject: `Hostil ${index + 1}`, type: "text/html", encoding, body }),
    );
    const { host, page, blocked, openedOutside } = await synced(context, [messages]);
    imageRequests.length = 0;
    const dialogs: string[] = [];
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    const own = new Set(["search_cached_messages", "mark_message_read", "refresh_message_content", "list_message_attachments"]);
    const others = async () => (await host.commandLog()).map((call) => call.command).filter((command) => !own.has(command));
    const before = await others();
    for (let index = 1; index <= hostile.length; index++) {
      await open_row(page, `Hostil ${index}`);
      // The body came through: the frame holds a document of its own.
      await expect.poll(async () => ((await page.locator("iframe.message-body-frame").getAttribute("srcdoc")) ?? "").length).toBeGreaterThan(100);
      const corners = await page.evaluate(() =>
        [[2, 2], [innerWidth - 3, 2], [2, innerHeight - 3], [innerWidth - 3, innerHeight - 3]].map(
          ([x, y]) => document.elementFromPoint(x, y)?.tagName ?? "",
        ),
      );
      expect(corners.filter((tag) => tag === "IFRAME"), `Hostil ${index}`).toEqual([]);
    }
    // The last document has loaded whatever it would load; the earlier ones had the time since.
    const frame = await (await page.locator("iframe.message-body-frame").elementHandle())!.contentFrame();
    await frame!.waitForLoadState("load");
    expect(dialogs).toEqual([]);
    expect(imageRequests).toEqual([]);
    expect(blocked).toEqual([]);
    expect(openedOutside).toEqual([]);
    expect((await others()).slice(before.length)).toEqual([]);
    expect(page.url()).toMatch(/^http:\/\/127\.0\.0\.1:47813\/$/);
  });

  it("cuts a 2,000-character subject and sender short in the row and wraps them in the header", async (context) => {
    const subject = Array.from({ length: 150 }, (_, index) => `Assunto${String(index).padStart(4, "0")}longo`).join(" ").slice(0, 2000);
    const name = Array.from({ length: 150 }, (_, index) => `Remetente${String(index).padStart(4, "0")}xyz`).join(" ").slice(0, 2000);
    expect([subject.length, name.length]).toEqual([2000, 2000]);
    const { page } = await synced(context, [[plain(1), mail({ subject, from: `${name} <longo@example.org>`, body: "Oi." })]]);
    const row = list(page).getByRole("option").first();
    for (const part of [".message-subject", ".message-from"]) {
      const [scroll, client, overflow] = await row.locator(part).evaluate((element) => [
        element.scrollWidth,
        element.clientWidth,
        getComputedStyle(element).textOverflow,
      ]);
      expect(scroll, part).toBeGreaterThan(client as number);
      expect(overflow, part).toBe("ellipsis");
    }
    await open_row(page, "Assunto0000longo");
    const heading = page.locator(".reader-subject");
    await expect(heading.innerText()).resolves.toBe(subject);
    const reader = page.locator(".reader");
    const [readerWidth, readerScroll] = await reader.evaluate((element) => [element.clientWidth, element.scrollWidth]);
    expect(readerScroll).toBeLessThanOrEqual(readerWidth);
    expect((await heading.boundingBox())!.height).toBeGreaterThan(200);
    const sender = page.locator(".reader-sender");
    await expect(sender.innerText()).resolves.toContain(name);
    expect((await sender.boundingBox())!.height).toBeGreaterThan(60);
  });
});

describe("the suite's browser", () => {
  it("reads message frames whose document is replaced as soon as they are made", async (context) => {
    const { page } = await harness.open(context);
    const count = 6;
    await page.evaluate(
      ([sandbox, count]) => {
        for (let index = 0; index < count; index++) {
          const frame = document.createElement("iframe");
          frame.className = "replaced-frame";
          frame.sandbox.value = sandbox;
          frame.srcdoc = "<p>Prévia</p>";
          document.body.append(frame);
          setTimeout(() => (frame.srcdoc = `<a href="https://loja.example/${index}">Ver oferta ${index}</a>`), index * 5);
        }
      },
      [FRAME_SANDBOX, count] as const,
    );
    for (let index = 0; index < count; index++) {
      const frame = page.locator("iframe.replaced-frame").nth(index).contentFrame();
      await expect(frame.getByRole("link", { name: `Ver oferta ${index}` }).getAttribute("href")).resolves.toBe(
        `https://loja.example/${index}`,
      );
    }
  });
});
