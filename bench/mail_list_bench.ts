// The message list in the browser with 10,000 cached messages, against a bare list of the same
// rows in plain DOM (every row in the document, none virtual).
//
//   cd ui && KALVO_TESTHOST=../build-bench/tests/testhost/kalvo_testhost \
//     KALVO_TEST_PEERS=../build-bench/tests/testhost/kalvo_test_peers \
//     KALVO_MAIL_LIST_SEED=../build-bench/bench/bench_mail_list_seed \
//     node_modules/.bin/vite-node --config e2e/vitest.config.ts ../bench/mail_list_bench.ts \
//     [messages=10000] [rounds=5] [rows-a-frame=2]
//
// The page runs in Debian's Chromium against the test host, as in the browser suite, but on the
// browser's own clock. The messages are the database benchmarks' synthetic mail
// (bench_mail_list_seed). Measured, in the page's own time from navigation start or from the
// action:
// - scrolling through every row from the top at a fixed pace (rows a frame), the verdict: the
//   list on a freshly opened page of the program, which loads its pages as the scroll nears their
//   end and so may hold the scroll at the end of what it has, against the bare list alone in a
//   document of its own (no program under it, its rows fetched before the clock starts), in
//   rounds whose order alternates, paired by round; goal (exit status 2 when missed): the
//   median ratio at most 1.5;
// - page open to the first rows painted, for both lists (the bare one fetches every row, as a
//   list without paging must);
// - a click on a row to its body painted in the reading frame, near the top and at row 9,000;
// - paging through every row, and the frame intervals while scrolling, for both lists.

import { spawnSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { openPage, ORIGIN } from "../ui/e2e/browser";
import { TestHost } from "../ui/e2e/host";
import { Peers } from "../ui/e2e/peers";
import { FOLDERS, seed } from "../ui/e2e/shell_support";

const messages = Number(process.argv[2] ?? 10_000);
const rounds = Number(process.argv[3] ?? 5);
const rowsAFrame = Number(process.argv[4] ?? 2);
const ROW_HEIGHT = 112;
const GOAL = 1.5;
// The bare list's document: the program's style sheet and nothing else, at the program's address
// so that its bridge can fetch the rows.
const BARE_PATH = "/bench-bare-list.html";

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
  if (window !== window.top || location.pathname === ${JSON.stringify(BARE_PATH)}) return;
  const seen = () => document.querySelector("[role=option]");
  const observer = new MutationObserver(() => {
    if (!seen()) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.kalvoFirstRows = performance.now(); }, 0));
  });
  observer.observe(document, { childList: true, subtree: true });
})();`;

interface Scroll {
  ms: number; // from the first step to the end of the last row in view
  intervals: number[]; // between frames
}

// Scrolls the element that `selector` names from its top to the end of `total` rows, `step`
// pixels a frame from where it stands. A list that has not loaded its rows yet holds the scroll
// at the end of what it has, as it would hold a person's; the time runs on until every row has
// been reached.
async function scroll_through(page: Page, selector: string, total: number, step: number): Promise<Scroll> {
  return page.evaluate(
    async ([css, count, pixels]) => {
      const element = document.querySelector(css) as HTMLElement;
      const rows = () => Number(element.querySelector("[aria-setsize]")?.getAttribute("aria-setsize") ?? count);
      const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
      element.scrollTop = 0;
      await frame();
      const intervals: number[] = [];
      const started = await frame();
      let last = started;
      while (rows() < count || element.scrollTop + element.clientHeight < element.scrollHeight - 1) {
        element.scrollTop += pixels;
        const now = await frame();
        intervals.push(now - last);
        last = now;
        if (now - started > 600_000) throw new Error(`the scroll stopped at ${element.scrollTop} px`);
      }
      return { ms: last - started, intervals };
    },
    [selector, total, step] as const,
  );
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

// The bare list's whole document: a style sheet and an empty body.
function bare_document(styleSheet: string): string {
  return `<!doctype html><html lang="pt-BR"><head><meta charset="UTF-8" /><link rel="stylesheet" href="${styleSheet}" /></head><body></body></html>`;
}

// The bare list: every row as plain DOM in a scroller of the message list's size and place, with
// the same row markup and styles, fetched in the search's largest pages. Gives the time to its
// first rows painted, from navigation start, and the part of it spent building and painting.
async function bare_list(
  page: Page,
  count: number,
  place: { left: number; top: number; width: number; height: number },
): Promise<{ open: number; render: number }> {
  return page.evaluate(
    async ([limit, box, height]) => {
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
      const started = performance.now();
      const scroller = document.createElement("div");
      scroller.className = "bare-list";
      Object.assign(scroller.style, {
        position: "fixed",
        left: `${box.left}px`,
        top: `${box.top}px`,
        width: `${box.width}px`,
        height: `${box.height}px`,
        overflowY: "auto",
        background: "var(--panel)",
      });
      for (const message of rows) {
        const row = document.createElement("div");
        row.className = "message-row";
        row.style.position = "relative";
        row.style.height = `${height}px`;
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
    },
    [count, place, ROW_HEIGHT] as const,
  );
}

async function main() {
  const seeder = process.env.KALVO_MAIL_LIST_SEED;
  if (!seeder) throw new Error("KALVO_MAIL_LIST_SEED names no bench_mail_list_seed");
  const peers = await Peers.start();
  const host = await TestHost.start({ ca: peers.addresses.ca, google: peers.addresses.google });
  const opened = await openPage(host, { realClock: true });
  const { page, context } = opened;
  let within = false;
  try {
    const seeded = spawnSync(seeder, [join(host.dataHome, "Kalvo", "cache.sqlite"), String(messages)], {
      stdio: "inherit",
    });
    if (seeded.status !== 0) throw new Error("the seeder failed");
    await seed(host, page, [{ id: "bench-account", email: "me@example.com", displayName: "Eu", folders: FOLDERS }]);
    await context.addInitScript({ content: FIRST_ROWS });

    // The program's style sheet and the list's place, for the bare list's document.
    await page.goto(`${ORIGIN}/`);
    await page.locator("[role=option]").first().waitFor();
    const styleSheet = await page.evaluate(
      () => (document.querySelector('link[rel="stylesheet"]') as HTMLLinkElement).getAttribute("href") ?? "",
    );
    const place = await page.locator("[role=listbox]").evaluate((element) => {
      const box = element.getBoundingClientRect();
      return { left: box.left, top: box.top, width: box.width, height: box.height };
    });
    await page.route(`${ORIGIN}${BARE_PATH}`, (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: bare_document(styleSheet) }),
    );

    const step = rowsAFrame * ROW_HEIGHT;
    const open: number[] = [];
    const bareOpen: number[] = [];
    const bareRender: number[] = [];
    const virtualScroll: number[] = [];
    const bareScroll: number[] = [];
    const ratios: number[] = [];
    const virtualFrames: number[] = [];
    const bareFrames: number[] = [];
    const virtual_round = async () => {
      await page.goto(`${ORIGIN}/`);
      await page.waitForFunction(() => typeof (window as unknown as { kalvoFirstRows?: number }).kalvoFirstRows === "number");
      open.push(await page.evaluate(() => (window as unknown as { kalvoFirstRows: number }).kalvoFirstRows));
      const scroll = await scroll_through(page, "[role=listbox]", messages, step);
      virtualScroll.push(scroll.ms);
      virtualFrames.push(...scroll.intervals);
      return scroll.ms;
    };
    const bare_round = async () => {
      await page.goto(`${ORIGIN}${BARE_PATH}`);
      const bare = await bare_list(page, messages, place);
      bareOpen.push(bare.open);
      bareRender.push(bare.render);
      const scroll = await scroll_through(page, ".bare-list", messages, step);
      bareScroll.push(scroll.ms);
      bareFrames.push(...scroll.intervals);
      return scroll.ms;
    };
    for (let round = 0; round < rounds; round++) {
      let virtual: number;
      let bare: number;
      if (round % 2) {
        virtual = await virtual_round();
        bare = await bare_round();
      } else {
        bare = await bare_round();
        virtual = await virtual_round();
      }
      ratios.push(virtual / bare);
      console.log(`round ${round + 1}: scrolling through, virtual ${virtual.toFixed(0)} ms, bare ${bare.toFixed(0)} ms`);
    }

    await page.goto(`${ORIGIN}/`);
    await page.locator("[role=option]").first().waitFor();
    const nearTop: number[] = [];
    for (let index = 1; index <= 2 * rounds; index++) nearTop.push(await click_to_body(page, index));
    const paging = await load_every_page(page, messages);
    const far: number[] = [];
    for (let index = 0; index < rounds; index++) far.push(await click_to_body(page, 8_999 + (index % 2)));

    const virtualStats = frame_stats(virtualFrames);
    const bareStats = frame_stats(bareFrames);
    const ms = (value: number) => `${value.toFixed(1)} ms`;
    const sorted = [...ratios].sort((a, b) => a - b);
    within = median(ratios) <= GOAL;
    console.log(`messages: ${messages}, rounds: ${rounds}, ${rowsAFrame} rows a frame (medians)`);
    console.log(`scrolling through every row, virtual:    ${ms(median(virtualScroll))} (from a fresh page, loading as it goes)`);
    console.log(`scrolling through every row, bare:       ${ms(median(bareScroll))} (every row in its own document)`);
    console.log(
      `  ratio virtual / bare, paired:          ${sorted[0].toFixed(3)} / ${median(ratios).toFixed(3)} / ` +
        `${sorted[sorted.length - 1].toFixed(3)} (goal <= ${GOAL}: ${within ? "met" : "missed"})`,
    );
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
  } finally {
    await opened.close("mail_list_bench");
    await host.close();
    await peers.close();
  }
  process.exit(within ? 0 : 2);
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
