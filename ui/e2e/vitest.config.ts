import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The browser suite: Vitest in Node drives Chromium through playwright-core. Each worker keeps one
// browser for the files it runs (no isolation between files), each test gets a fresh context, a
// fresh data folder and a fresh test host.
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Waits on the page and the peers, which a busy machine slows down.
    expect: { poll: { timeout: 10_000 } },
    pool: "forks",
    poolOptions: { forks: { isolate: false, maxForks: 2, minForks: 1 } },
  },
});
