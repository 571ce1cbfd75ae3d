// The screenshots' file names: any test title gives a name a file system takes.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { screenshotName } from "./screenshot_name";

const folder = mkdtempSync(join(tmpdir(), "kalvo-screenshots-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

describe("screenshot names", () => {
  it("keeps a short title as it reads", () => {
    expect(screenshotName("cancels a run after its first progress line")).toBe(
      "cancels_a_run_after_its_first_progress_line.png",
    );
    expect(screenshotName("ação: \"Mover\" / Chefe")).toBe("a_o_Mover_Chefe.png");
  });

  it("cuts a long title to a name that can be written, distinct from its neighbours", () => {
    const long = "a title that goes on and on ".repeat(20);
    const names = [long, `${long}one`, `${long}two`, "ç".repeat(300)].map(screenshotName);
    expect(new Set(names).size).toBe(names.length);
    for (const name of names) {
      writeFileSync(join(folder, name), "");
      expect(Buffer.byteLength(name)).toBeLessThanOrEqual(124);
      expect(name).toMatch(/^[A-Za-z0-9_-]+\.png$/);
    }
    expect(names[1].startsWith(long.replace(/ /g, "_").slice(0, 100))).toBe(true);
    expect(screenshotName(long)).toBe(names[0]);
  });
});
