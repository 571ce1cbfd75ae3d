// The browser side of the suite: Debian's Chromium (its headless shell) driven by playwright-core
// (no browser is ever downloaded), one per worker; a fresh context per test with the page served
// from the test host at a loopback address where nothing listens, and the desktop layer's bridge
// relayed to the host.

import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import type { Browser, BrowserContext, Page, Request } from "playwright-core";
import type { TestHost } from "./host";
import { WAIT_LIMIT_MS } from "./patience";
import { screenshotName } from "./screenshot_name";

// Required as the CommonJS package it is: imported as a module, Node first scans the driver's two
// bundles (7 MB) for their exports, over half a second of processor time in every test file.
const { chromium } = createRequire(import.meta.url)("playwright-core") as typeof import("playwright-core");

// Playwright's routing answers every request for this origin; no socket is ever opened there.
export const ORIGIN = "http://127.0.0.1:47813";

let browser: Promise<Browser> | undefined;

function launch(): Promise<Browser> {
  browser ??= chromium.launch({
    executablePath: process.env.KALVO_CHROMIUM || "/usr/bin/chromium-headless-shell",
    headless: true,
    // Chromium's sandbox cannot run as root.
    chromiumSandbox: process.getuid?.() !== 0,
    // A closed network: nothing of Chromium's own may reach out. Playwright gives each launch a
    // fresh user-data folder of its own.
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // A message's frame stays in the page's process, as in the desktop's web view. In a process
      // of its own, a frame whose document is replaced as soon as it is made (the reader's, when
      // the body follows the preview at once) is one the driver loses track of for good.
      "--disable-features=IsolateSandboxedIframes",
    ],
  });
  return browser;
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  // Requests for anything but the page's origin, aborted before they left.
  blocked: string[];
  // Addresses the page asked to open in a new window: outside the application.
  openedOutside: string[];
  // The bridge's window operations (show, unminimize, setFocus, requestUserAttention).
  windowOps: string[];
  close(name: string): Promise<void>;
}

// In the page's world, after the bridge: carries its requests to the exposed binding and the
// answers back, as the relay world does in the desktop layer. Only the top frame of the origin.
const RELAY = `(() => {
  if (window !== window.top || location.origin !== ${JSON.stringify(ORIGIN)}) return;
  const relay = window.kalvoRelay;
  document.addEventListener("kalvo-bridge-request", (event) => {
    if (typeof event.detail !== "string") return;
    const id = JSON.parse(event.detail).id;
    relay(event.detail).then(
      (answer) => document.dispatchEvent(new CustomEvent("kalvo-bridge-reply",
        { detail: JSON.stringify({ id, ok: answer.ok, body: answer.body }) })),
      (error) => document.dispatchEvent(new CustomEvent("kalvo-bridge-reply",
        { detail: JSON.stringify({ id, ok: false, body: String(error) }) })));
  });
})();`;

// Whether the request comes from the page itself rather than a popup of it. A popup's first
// navigation is issued before its frame exists.
function fromPage(request: Request, page: Page | undefined): boolean {
  try {
    return request.frame().page() === page;
  } catch {
    return false;
  }
}

interface AssetAnswer {
  status: number;
  headers: Record<string, string>;
  body: Buffer;
}

// Every host of a run is the same program with the same page built in, so each of its files gets
// the same answer from every host: the worker keeps the first, and later page loads skip the
// host's decompressing and the base64 both ways (about 20 ms of processor time per load).
const assetAnswers = new Map<string, AssetAnswer>();

async function assetAnswer(host: TestHost, path: string): Promise<AssetAnswer> {
  const known = assetAnswers.get(path);
  if (known) return known;
  const asset = await host.request("asset", { path });
  const answer = {
    status: asset.status as number,
    headers: {
      "content-type": String(asset.contentType),
      "content-security-policy": String(asset.csp),
    },
    body: Buffer.from(String(asset.bodyBase64), "base64"),
  };
  assetAnswers.set(path, answer);
  return answer;
}

// `reachable`: origins of the test's own loopback servers that the page's requests may reach.
// `realClock`: the page keeps the browser's own timers and frames (for measuring them).
export async function openPage(
  host: TestHost,
  options: { path?: string; reachable?: string[]; realClock?: boolean } = {},
): Promise<OpenedPage> {
  const context = await (await launch()).newContext({
    locale: "pt-BR",
    timezoneId: "America/Sao_Paulo",
    viewport: { width: 1440, height: 900 },
  });
  // What Playwright waits for itself (an element to appear, to take a click) has the suite's bound.
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  const blocked: string[] = [];
  const openedOutside: string[] = [];
  const windowOps: string[] = [];
  let main: Page | undefined;

  await context.route("**/*", async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (!fromPage(request, main)) {
      openedOutside.push(request.url());
      return route.abort("blockedbyclient");
    }
    // Fetched by the driver for the page: Chromium's own rules on loopback addresses would refuse
    // a frame without an origin what the desktop's web view lets through.
    if (options.reachable?.includes(url.origin)) return route.fulfill({ response: await route.fetch() });
    if (url.origin !== ORIGIN) {
      blocked.push(request.url());
      return route.abort("blockedbyclient");
    }
    await route.fulfill(await assetAnswer(host, url.pathname));
  });

  await context.exposeBinding("kalvoRelay", async (source, detail: string) => {
    if (source.frame !== source.page.mainFrame()) return { ok: false, body: "not the page" };
    const request = JSON.parse(detail) as Record<string, unknown>;
    if (request.kind === "window") {
      windowOps.push(String(request.op));
      return { ok: true, body: "null" };
    }
    return host.invoke(String(request.command), String(request.args ?? "{}"));
  });
  const bridge = String((await host.request("bridgeScript")).script);
  await context.addInitScript({ content: `if (window === window.top) {${bridge}}` });
  await context.addInitScript({ content: RELAY });

  main = await context.newPage();
  const page = main;
  // Popups are never loaded: the shell hands such addresses to the desktop.
  page.on("popup", (popup) => void popup.close());
  host.onEvent((event, payload) => {
    void page
      .evaluate(
        ([name, json]) =>
          document.dispatchEvent(
            new CustomEvent("kalvo-bridge-event", {
              detail: JSON.stringify({ event: name, payload: json }),
            }),
          ),
        [event, payload] as const,
      )
      .catch(() => undefined); // a page that is gone hears nothing, as in the window
  });
  if (!options.realClock) await page.clock.install({ time: new Date("2026-03-02T12:00:00Z") });
  await page.goto(`${ORIGIN}${options.path ?? "/"}`);

  return {
    context,
    page,
    blocked,
    openedOutside,
    windowOps,
    async close(name: string) {
      const folder = process.env.KALVO_SCREENSHOTS;
      if (folder) {
        mkdirSync(folder, { recursive: true });
        await page
          .screenshot({ path: join(folder, screenshotName(name)) })
          .catch((error: unknown) => console.warn(`no screenshot of ${name}: ${String(error)}`));
      }
      await context.close();
    },
  };
}

let bundle: Promise<string> | undefined;

// The page's command layer as one script, so a test calls each wrapper inside the page exactly as
// a view would. It is evaluated through the driver, which the page's policy does not govern; the
// page's own scripts still come only from its origin.
export function commandLayerBundle(): Promise<string> {
  bundle ??= build({
    stdin: {
      contents: `export * from "./commands"; export * from "./events";`,
      resolveDir: fileURLToPath(new URL("../src", import.meta.url)),
      loader: "ts",
    },
    bundle: true,
    write: false,
    format: "iife",
    globalName: "kalvoCommands",
    target: "es2022",
  }).then((result) => result.outputFiles[0].text);
  return bundle;
}

export async function loadCommandLayer(page: Page): Promise<void> {
  const code = await commandLayerBundle();
  await page.evaluate(`${code}; window.kalvoCommands = kalvoCommands;`);
}
