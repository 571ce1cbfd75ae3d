// @vitest-environment jsdom
// The cleaners' table in jsdom's parser; the browser suite runs the same table in Chromium.

import { describe, expect, it } from "vitest";
import { hostile_results, ordinary_expected, ordinary_results } from "./cleaner_cases";

describe("the mail cleaners in jsdom", () => {
  it("keep nothing outside the rules of hostile mail and settle after one pass", () => {
    for (const result of hostile_results()) {
      expect(result, result.name).toEqual({
        name: result.name,
        mailFaults: [],
        composeFaults: [],
        mailStable: true,
        composeStable: true,
      });
    }
  });

  it("follow the rules on ordinary mail", () => {
    expect(ordinary_results()).toEqual(ordinary_expected());
  });
});
