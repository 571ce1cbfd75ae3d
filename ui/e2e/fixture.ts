// Per test: a fresh test host over a fresh data folder, and the page opened against it.

import { afterEach, beforeAll, afterAll, expect, type TestContext } from "vitest";
import { openPage, loadCommandLayer, type OpenedPage } from "./browser";
import { TestHost } from "./host";
import { WAIT_LIMIT_MS } from "./patience";
import { Peers } from "./peers";

export { WAIT_LIMIT_MS };

// Waits until what `read` answers passes the assertion that follows, within the suite's one bound.
export function poll<T>(read: () => T | Promise<T>) {
  return expect.poll(read, { timeout: WAIT_LIMIT_MS, interval: 100 });
}

export interface Harness {
  peers: Peers;
  // Starts the test's host and opens the page; both are closed after the test.
  open(
    context: TestContext,
    options?: { commandLayer?: boolean; reachable?: string[] },
  ): Promise<{ host: TestHost } & OpenedPage>;
}

// Call once per test file, at its top level. Only one test file may ask for the notification
// server on the suite's bus, which it owns the name on; a file with `privateBus` has a bus of its
// own for its peers and hosts.
export function useHarness(options: { notifications?: boolean; privateBus?: boolean } = {}): Harness {
  let peers: Peers | undefined;
  const cleanups: (() => Promise<void>)[] = [];
  beforeAll(async () => {
    peers = await Peers.start(options);
  });
  afterAll(async () => {
    await peers?.close();
  });
  afterEach(async () => {
    for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
  });
  return {
    get peers() {
      if (!peers) throw new Error("the peers are not started yet");
      return peers;
    },
    async open(context, options = {}) {
      const addresses = this.peers.addresses;
      const host = await TestHost.start({ ca: addresses.ca, google: addresses.google, bus: addresses.bus });
      cleanups.push(() => host.close());
      const opened = await openPage(host, { reachable: options.reachable });
      cleanups.push(() => opened.close(context.task.name));
      if (options.commandLayer !== false) await loadCommandLayer(opened.page);
      return { host, ...opened };
    },
  };
}

// Calls `name` of the page's command layer with `args` inside the page. Resolves with the outcome
// either way: the result, or the error as it reached the caller (a text, or an Error's name and
// message).
export type Outcome =
  | { ok: true; value: unknown }
  | { ok: false; error: string; errorObject: boolean };

export function callInPage(
  page: OpenedPage["page"],
  name: string,
  args: unknown[] = [],
): Promise<Outcome> {
  return page.evaluate(
    async ([fn, list]) => {
      const layer = (window as unknown as { kalvoCommands: Record<string, (...a: unknown[]) => Promise<unknown>> })
        .kalvoCommands;
      try {
        return { ok: true as const, value: await layer[fn](...list) };
      } catch (error) {
        if (error instanceof Error) return { ok: false as const, error: error.message, errorObject: true };
        return { ok: false as const, error: String(error), errorObject: typeof error !== "string" };
      }
    },
    [name, args] as const,
  );
}
