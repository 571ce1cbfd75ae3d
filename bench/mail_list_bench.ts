// The message list in the browser with 10,000 cached messages, against a bare list of the same
// rows in plain DOM (every row in the document, none virtual).
//
//   cd ui && KALVO_TESTHOST=../build-bench/tests/testhost/kalvo_testhost \
//     KALVO_TEST_PEERS=../build-bench/tests/testhost/kalvo_test_peers \
//     KALVO_MAIL_LIST_SEED=../build-bench/bench/bench_mail_list_seed \
//     node_modules/.bin/vite-node --config e2e/vitest.config.ts ../bench/mail_list_bench.ts [messages=10000] [rounds=5]
//
// The page runs in Debian's Chromium against the test host, as in the browser suite, but on the
// browser's own clock. The messages are the database benchmarks' synthetic mail
// (bench_mail_list_seed). Measured, in the page's own time from navigation start or from the
// action:
// - page open to the first rows painted, for both lists (the bare one fetches every row, as a
//   list without paging must);
// - a click on a row to its body painted in the reading frame, near the top and at row 9,000;
// - paging through every row, and the frame intervals while scrolling through all of them at two
//   rows a frame, for both lists.

import { spawnSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { openPage } from "../ui/e2e/browser";
import { TestHost } from "../ui/e2e/host";
import { Peers } from "../ui/e2e/peers";
import { FOLDERS, seed } from "../ui/e2e/shell_support";

const messages = Number(process.argv[2] ?? 10_000);
const rounds = Number(process.argv[3] ?? 5);

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

interface FrameStats {
  frames: number;
  mean: number;
  p50: number;
  p95: number;
  p99: number;
  max: number;
  over33: number;
}

function frame_stats(intervals: number[]): FrameStats {
  return {
    frames: intervals.length,
    mean: intervals.reduce((a, b) => a + b, 0) / intervals.length,
    p50: quantile(intervals, 0.5),
    p95: quantile(intervals, 0.95),
    p99: quantile(intervals, 0.99),
    max: Math.max(...intervals),
    over33: intervals.filter((value) => value > 33.4).length,
  };
}

// Until the first row of the message list is painted, from navigation start.
const FIRST_ROWS = `(() => {
  if (window !== window.top) return;
  const seen = () => document.querySelector("[role=option]");
  const observer = new MutationObserver(() => {
    if (!seen()) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.kalvoFirstRows = performance.now(); }, 0));
  });
  observer.observe(document, { childList: true, subtree: true });
})();`;

// Scrolls `element` from the top to its end, two rows a frame, and gives the frame intervals.
async function scroll_through(page: Page, selector: string): Promise<number[]> {
  return page.evaluate(async (css) => {
    const element = document.querySelector(css) as HTMLElement;
    element.scrollTop = 0;
    const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
    await frame();
    const intervals: number[] = [];
    let last = await frame();
    while (element.scrollTop + element.clientHeight < element.scrollHeight - 1) {
      element.scrollTop += 224;
      const now = await frame();
      intervals.push(now - last);
      last = now;
    }
    return intervals;
  }, selector);
}

async function click_to_body(page: Page, index: number): Promise<number> {
  return page.evaluate(async (row) => {
    const list = document.querySelector("[role=listbox]") as HTMLElement;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    list.scrollTop = Math.max(0, (row - 1) * 112);
    await frame();
    await frame();
    const target = [...list.querySelectorAll("[role=option]")].find(
      (option) => option.getAttribute("aria-posinset") === String(row + 1),
    ) as HTMLElement;
    if (!target) throw new Error(`row ${row} is not rendered`);
    const loaded = new Promise<void>((resolve) => {
      const onLoad = (event: Event) => {
        if (!(event.target as Element).classList?.contains("message-body-frame")) return;
        document.removeEventListener("load", onLoad, true);
        resolve();
      };
      document.addEventListener("load", onLoad, true);
    });
    const started = performance.now();
    target.click();
    await loaded;
    // Painted: the frame after the document has loaded.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return performance.now() - started;
  }, index);
}

// Scrolls to the end until every page is loaded; gives the time it took.
async function load_every_page(page: Page, total: number): Promise<number> {
  return page.evaluate(async (count) => {
    const element = document.querySelector("[role=listbox]") as HTMLElement;
    const size = () => Number(element.querySelector("[role=option]")?.getAttribute("aria-setsize"));
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const started = performance.now();
    for (let last = size(); last < count; last = size()) {
      element.scrollTop = element.scrollHeight;
      const waited = performance.now();
      while (size() === last && performance.now() - waited < 10_000) await frame();
      if (size() === last) throw new Error(`paging stopped at ${last}`);
    }
    return performance.now() - started;
  }, total);
}

// The bare list: every row as plain DOM in a scroller of the message list's size, with the same
// row markup and styles, fetched in the search's largest pages. Gives the time to its first rows
// painted, from navigation start, and the part of it spent building and painting.
async function bare_list(page: Page, count: number): Promise<{ open: number; render: number }> {
  return page.evaluate(async (limit) => {
    const bridge = (window as unknown as { kalvoBridge: { invoke(c: string, a: unknown): Promise<unknown> } }).kalvoBridge;
    // The search answers at most 100 rows a call.
    const rows: { fromAddr: string; receivedAt: string; subject: string; bodyPreview: string }[] = [];
    for (let offset = 0; offset < limit; offset += 100) {
      const page = (await bridge.invoke("search_cached_messages", {
        request: { accountId: "bench-account", folder: "inbox", query: "", includeBody: false, limit: 100, offset },
      })) as typeof rows;
      rows.push(...page);
      if (page.length < 100) break;
    }
    if (rows.length !== limit) throw new Error(`the bare list got ${rows.length} rows`);
    const place = (document.querySelector("[role=listbox]") as HTMLElement).getBoundingClientRect();
    const started = performance.now();
    const scroller = document.createElement("div");
    scroller.className = "bare-list";
    Object.assign(scroller.style, {
      position: "fixed",
      left: `${place.left}px`,
      top: `${place.top}px`,
      width: `${place.width}px`,
      height: `${place.height}px`,
      overflowY: "auto",
      background: "var(--panel)",
      zIndex: "1000",
    });
    for (const message of rows) {
      const row = document.createElement("div");
      row.className = "message-row";
      row.style.position = "relative";
      for (const [name, text] of [
        ["message-from ellipsis", message.fromAddr],
        ["message-date", message.receivedAt],
        ["message-subject ellipsis", message.subject],
        ["message-preview ellipsis", message.bodyPreview],
      ]) {
        const cell = document.createElement("span");
        cell.className = name;
        cell.textContent = text;
        row.append(cell);
      }
      scroller.append(row);
    }
    document.body.append(scroller);
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const now = performance.now();
    return { open: now, render: now - started };
  }, count);
}

async function main() {
  const seeder = process.env.KALVO_MAIL_LIST_SEED;
  if (!seeder) throw new Error("KALVO_MAIL_LIST_SEED names no bench_mail_list_seed");
  const peers = await Peers.start();
  const host = await TestHost.start({ ca: peers.addresses.ca, google: peers.addresses.google });
  const opened = await openPage(host, { realClock: true });
  const { page, context } = opened;
  try {
    const seeded = spawnSync(seeder, [join(host.dataHome, "Kalvo", "cache.sqlite"), String(messages)], {
      stdio: "inherit",
    });
    if (seeded.status !== 0) throw new Error("the seeder failed");
    await seed(host, page, [{ id: "bench-account", email: "me@example.com", displayName: "Eu", folders: FOLDERS }]);
    await context.addInitScript({ content: FIRST_ROWS });

    const open: number[] = [];
    const bareOpen: number[] = [];
    const bareRender: number[] = [];
    for (let round = 0; round < rounds; round++) {
      await page.reload();
      await page.waitForFunction(() => typeof (window as unknown as { kalvoFirstRows?: number }).kalvoFirstRows === "number");
      open.push(await page.evaluate(() => (window as unknown as { kalvoFirstRows: number }).kalvoFirstRows));
      await page.reload();
      await page.locator('[data-init="ready"]').waitFor();
      await page.locator("[role=option]").first().waitFor();
      const bare = await bare_list(page, messages);
      bareOpen.push(bare.open);
      bareRender.push(bare.render);
    }
    const bareFrames = await scroll_through(page, ".bare-list");

    await page.reload();
    await page.locator("[role=option]").first().waitFor();
    const nearTop: number[] = [];
    for (let index = 1; index <= 2 * rounds; index++) nearTop.push(await click_to_body(page, index));
    const paging = await load_every_page(page, messages);
    const far: number[] = [];
    for (let index = 0; index < rounds; index++) far.push(await click_to_body(page, 8_999 + (index % 2)));
    const virtualFrames = await scroll_through(page, "[role=listbox]");

    const virtualStats = frame_stats(virtualFrames);
    const bareStats = frame_stats(bareFrames);
    const ms = (value: number) => `${value.toFixed(1)} ms`;
    console.log(`messages: ${messages}, rounds: ${rounds} (medians)`);
    console.log(`page open to first rows, virtual list:   ${ms(median(open))}`);
    console.log(`page open to first rows, bare list:      ${ms(median(bareOpen))} (building and painting ${ms(median(bareRender))})`);
    console.log(`  ratio bare / virtual:                  ${(median(bareOpen) / median(open)).toFixed(2)}`);
    console.log(`click to body painted, near the top:     ${ms(median(nearTop))}`);
    console.log(`click to body painted, row 9,000:        ${ms(median(far))}`);
    console.log(`paging through every row (pages of 50):  ${ms(paging)}`);
    for (const [name, stats] of [["virtual", virtualStats], ["bare", bareStats]] as const) {
      console.log(
        `scroll frames, ${name.padEnd(7)}: ${stats.frames} frames, mean ${ms(stats.mean)}, p50 ${ms(stats.p50)}, ` +
          `p95 ${ms(stats.p95)}, p99 ${ms(stats.p99)}, max ${ms(stats.max)}, over 33 ms: ${stats.over33}`,
      );
    }
    console.log(`  ratio bare / virtual, mean frame:      ${(bareStats.mean / virtualStats.mean).toFixed(2)}`);
    console.log(`  ratio bare / virtual, p95 frame:       ${(bareStats.p95 / virtualStats.p95).toFixed(2)}`);
  } finally {
    await opened.close("mail_list_bench");
    await host.close();
    await peers.close();
  }
  process.exit(0);
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
