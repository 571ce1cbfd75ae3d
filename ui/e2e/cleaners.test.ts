// The mail cleaners in the browser's own parser: hostile HTML keeps nothing outside their rules,
// and cleaning the result again changes nothing. The same table runs under jsdom in the unit run.

import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { describe, expect, it } from "vitest";
import { useHarness } from "./fixture";
import type { HostileResult } from "../src/mail/cleaner_cases";
import { ordinary_expected } from "../src/mail/cleaner_cases";

const harness = useHarness();

let bundle: Promise<string> | undefined;
function casesBundle(): Promise<string> {
  bundle ??= build({
    entryPoints: [fileURLToPath(new URL("../src/mail/cleaner_cases.ts", import.meta.url))],
    bundle: true,
    write: false,
    format: "iife",
    globalName: "kalvoCleanerCases",
    target: "es2022",
  }).then((result) => result.outputFiles[0].text);
  return bundle;
}

type Cases = { hostile_results(): HostileResult[]; ordinary_results(): [string, string][] };

describe("the mail cleaners in Chromium", () => {
  it("keeps nothing outside the rules and settles after one pass", async (context) => {
    const { page } = await harness.open(context);
    await page.evaluate(`${await casesBundle()}; window.kalvoCleanerCases = kalvoCleanerCases;`);
    const results = await page.evaluate(() =>
      (window as unknown as { kalvoCleanerCases: Cases }).kalvoCleanerCases.hostile_results(),
    );
    for (const result of results) {
      expect(result, result.name).toEqual({
        name: result.name,
        mailFaults: [],
        composeFaults: [],
        blockedFetches: [],
        allowedFetches: [],
        mailStable: true,
        composeStable: true,
      });
    }
  });

  it("follows the rules on ordinary mail", async (context) => {
    const { page } = await harness.open(context);
    await page.evaluate(`${await casesBundle()}; window.kalvoCleanerCases = kalvoCleanerCases;`);
    const results = await page.evaluate(() =>
      (window as unknown as { kalvoCleanerCases: Cases }).kalvoCleanerCases.ordinary_results(),
    );
    expect(results).toEqual(ordinary_expected());
  });
});
