import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { WAIT_LIMIT_MS } from "./patience";

// The browser suite: Vitest in Node drives Chromium through playwright-core. Each worker keeps one
// browser for the files it runs (no isolation between files), each test gets a fresh context, a
// fresh data folder and a fresh test host.
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    // Above the bound of any one wait, so that a wait that gives up says what it waited for.
    testTimeout: 2 * WAIT_LIMIT_MS,
    hookTimeout: 2 * WAIT_LIMIT_MS,
    expect: { poll: { timeout: WAIT_LIMIT_MS } },
    pool: "forks",
    poolOptions: { forks: { isolate: false, maxForks: 2, minForks: 1 } },
  },
});
