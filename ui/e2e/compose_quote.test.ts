// The quote of a reply or a forward in the page itself: hostile originals of every address form
// ask for nothing while the reader blocks their pictures and for remote pictures only once it
// allowed them; no quoted element takes a name of the page's globals; and large originals fill
// the editor at once while the page keeps answering.

import { describe, expect, it } from "vitest";
import type { Page, Request } from "playwright-core";
import { ORIGIN } from "./browser";
import { useHarness, WAIT_LIMIT_MS } from "./fixture";
import { seed } from "./shell_support";
import { quote_cases, unwanted_requests } from "../src/compose/quote_cases";

const harness = useHarness();

const ANA = [{ id: "ana", email: "ana@example.com", displayName: "Ana Souza" }];
// A loopback address where nothing listens: the suite records and aborts what goes there.
const HOST = "http://127.0.0.9:8";

function message(index: number, body: string): Record<string, unknown> {
  const label = String(index).padStart(3, "0");
  return {
    id: `ana:inbox:${label}`,
    accountId: "ana",
    folder: "inbox",
    fromAddr: `remetente${label}@example.org`,
    toAddr: "ana@example.com",
    ccAddr: "",
    subject: `Mensagem ${label}`,
    bodyPreview: body,
    body: null,
    rawHeaders: "",
    receivedAt: new Date(Date.UTC(2026, 1, 28, 12, 0) - index * 60_000).toISOString(),
    isRead: true,
    isImportant: false,
    category: null,
    hasAttachments: false,
  };
}

async function open_with(context: Parameters<typeof harness.open>[0], bodies: string[]) {
  const opened = await harness.open(context);
  await opened.host.seedMessages(bodies.map((body, index) => message(index + 1, body)));
  await seed(opened.host, opened.page, ANA);
  await expect.poll(() => opened.page.locator(".reader-subject").innerText()).toBe("Mensagem 001");
  return opened;
}

// Selects the row of message `index` (1 for the newest), scrolling the virtual list to it.
async function openRow(page: Page, index: number) {
  const label = String(index).padStart(3, "0");
  const list = page.getByRole("listbox", { name: "Caixa de entrada" });
  await list.evaluate((element, top) => (element.scrollTop = top), (index - 1) * 112);
  await list.getByRole("option", { name: new RegExp(`Mensagem ${label}`) }).click();
  await expect.poll(() => page.locator(".reader-subject").innerText()).toBe(`Mensagem ${label}`);
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Novo e-mail" });
const editor = (page: Page) => dialog(page).getByRole("textbox", { name: "Mensagem" });

// Every request of the page and its frames but the page's own files.
function recordRequests(page: Page): string[] {
  const asked: string[] = [];
  page.on("request", (request: Request) => {
    const url = request.url();
    if (/^(?:about|data):/.test(url)) return;
    if (url.startsWith(`${ORIGIN}/`) && /^\/(?:$|index\.html|assets\/|favicon)/.test(new URL(url).pathname)) return;
    asked.push(url);
  });
  return asked;
}

// Until whatever the editor's content asks for has been asked: every element's style is computed
// and laid out, then a picture of the page's own origin is asked for after it, and its request
// is seen here.
async function editorSettled(page: Page, asked: string[], probe: string) {
  await editor(page).evaluate(async (element, address) => {
    for (const item of [element, ...element.querySelectorAll("*")]) {
      const style = getComputedStyle(item);
      void [style.backgroundImage, style.borderImageSource, style.listStyleImage, style.cursor, style.maskImage];
    }
    void element.getBoundingClientRect();
    await new Promise<void>((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
    new Image().src = address;
  }, `${ORIGIN}/${probe}`);
  await expect.poll(() => asked.includes(`${ORIGIN}/${probe}`)).toBe(true);
}

describe("the quoted original", () => {
  const cases = quote_cases(HOST, ORIGIN);

  it.for([false, true])(
    "asks for nothing the reader would not, with pictures allowed: %s",
    { timeout: 10 * WAIT_LIMIT_MS },
    async (allowed, context) => {
      const { page } = await open_with(context, cases.map((item) => item.html));
      const asked = recordRequests(page);
      const unwanted: Record<string, string[]> = {};
      let probes = 0;
      for (const [index, item] of cases.entries()) {
        await openRow(page, index + 1);
        if (allowed) {
          await page.getByRole("button", { name: "Mostrar imagens" }).click();
          await expect.poll(() => page.locator(".remote-images-bar").count()).toBe(0);
        }
        for (const action of ["Responder", "Encaminhar"]) {
          const from = asked.length;
          await page.locator(".reader").getByRole("button", { name: action, exact: true }).click();
          await expect.poll(() => editor(page).innerText()).toContain(`Linha ${index + 1}:`);
          const probe = `probe-${++probes}.png`;
          await editorSettled(page, asked, probe);
          const sentinel = `${HOST}/p-sentinel-${index + 1}.png`;
          // Once allowed, the editor's own copy of the picture is asked for too.
          if (allowed) await expect.poll(() => asked.slice(from).includes(sentinel)).toBe(true);
          const wrong = unwanted_requests(
            asked.slice(from).filter((url) => !url.startsWith(`${ORIGIN}/probe-`)),
            allowed,
          );
          if (wrong.length > 0) unwanted[`${item.name} (${action})`] = wrong;
          await dialog(page).getByRole("button", { name: "Fechar" }).click();
          await expect.poll(() => dialog(page).count()).toBe(0);
        }
      }
      expect(unwanted).toEqual({});
    },
  );

  it("names none of the page's globals after an element of the mail", async (context) => {
    const { page } = await open_with(context, [
      '<div id="webkit">a</div><p id="__KALVO__">b</p><img name="kalvoRelay" alt="c"><a name="location" href="https://x.example/">d</a>',
    ]);
    const globals = () =>
      page.evaluate(() => {
        const scope = window as unknown as Record<string, unknown>;
        const named = (value: unknown) => value instanceof Element;
        return {
          webkit: named(scope.webkit),
          kalvo: named(scope.__KALVO__),
          relay: named((document as unknown as Record<string, unknown>).kalvoRelay),
          location: named((document as unknown as Record<string, unknown>).location),
        };
      });
    const before = await globals();
    await page.locator(".reader").getByRole("button", { name: "Responder", exact: true }).click();
    await expect.poll(() => editor(page).innerText()).toContain("a");
    expect(await globals()).toEqual(before);
    expect(before).toEqual({ webkit: false, kalvo: false, relay: false, location: false });
  });
});

describe("large originals", () => {
  const LARGE: [string, string][] = [
    ["one 1 MB line", `<p>${"x".repeat(1_000_000)}</p>`],
    ["1 MB of inline styles", `<div>${`<p style="${"color:red;".repeat(200)}">a</p>`.repeat(500)}</div>`],
    ["20,000 attributes", `<p ${Array.from({ length: 20_000 }, (_, i) => `data-a${i}="${i}"`).join(" ")}>Fim</p>`],
    ["a 5 MB body", `<div>${"Texto longo de mensagem. ".repeat(220_000)}</div>`],
  ];
  // What "Responder" to a filled editor, and a question to the page meanwhile, may take: many
  // times what it takes on two loaded cores, and a fraction of what a quote laid out whole takes.
  const BOUND_MS = 15_000;

  it("fills the editor with the text form soon, and the page answers meanwhile", { timeout: 10 * WAIT_LIMIT_MS }, async (context) => {
    const { page } = await open_with(context, [
      "<p>Primeira</p>",
      ...LARGE.map(([, html]) => html),
    ]);
    const times: Record<string, number[]> = {};
    for (const [index, [name]] of LARGE.entries()) {
      await openRow(page, index + 2);
      await page.frameLocator("iframe.message-body-frame").locator(".text-form-notice").waitFor();
      // From the click on "Responder" to a filled editor, in the page; then how soon the page
      // answers the next question.
      const started = Date.now();
      const filled = await page.evaluate(async () => {
        const begun = performance.now();
        const button = [...document.querySelectorAll<HTMLButtonElement>(".reader button")].find(
          (candidate) => candidate.title === "Responder",
        )!;
        button.click();
        await new Promise<void>((resolve) => {
          const check = () => {
            const box = document.querySelector(".compose-editor");
            if (box && box.querySelector(".text-form-notice")) return resolve(), true;
            return false;
          };
          if (check()) return;
          const observer = new MutationObserver(() => check() && observer.disconnect());
          observer.observe(document.body, { childList: true, subtree: true });
        });
        return performance.now() - begun;
      });
      await page.evaluate(() => document.title);
      const answered = Date.now() - started;
      times[name] = [Math.round(filled), answered];
      expect(await editor(page).innerText(), name).toMatch(/grande demais/);
      await dialog(page).getByRole("button", { name: "Fechar" }).click({ timeout: BOUND_MS });
      await expect.poll(() => dialog(page).count()).toBe(0);
    }
    console.log(`"Responder" to a filled editor and to the page's next answer, ms: ${JSON.stringify(times)}`);
    for (const [name, [filled, answered]] of Object.entries(times)) {
      expect(filled, name).toBeLessThan(BOUND_MS);
      expect(answered, name).toBeLessThan(BOUND_MS);
    }
  });
});
