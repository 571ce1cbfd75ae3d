import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { SCENARIO_LIMIT_MS, WAIT_LIMIT_MS } from "./patience";

// The browser suite: Vitest in Node drives Chromium through playwright-core. Each worker keeps one
// browser for the files it runs (no isolation between files), each test gets a fresh context, a
// fresh data folder and a fresh test host.
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    // Far above the bound of any one wait, so that a wait that gives up says what it waited for
    // and a slow machine alone never ends a test.
    testTimeout: SCENARIO_LIMIT_MS,
    hookTimeout: SCENARIO_LIMIT_MS,
    // A worker ends once its browser and peers are closed, which on a loaded machine takes longer
    // than Vitest's default allows.
    teardownTimeout: WAIT_LIMIT_MS,
    expect: { poll: { timeout: WAIT_LIMIT_MS } },
    pool: "forks",
    poolOptions: { forks: { isolate: false, maxForks: 2, minForks: 1 } },
  },
});
