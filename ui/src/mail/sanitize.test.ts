// @vitest-environment jsdom
// The cleaners' table in jsdom's parser; the browser suite runs the same table in Chromium. Beside
// it, what the frame makes of mail the cleaner will not lay out.

import { afterEach, describe, expect, it, vi } from "vitest";
import { hostile_results, ordinary_expected, ordinary_results } from "./cleaner_cases";
import { has_remote_images, mail_body_to_html, render_mail_document } from "./document";
import type { MailBudget } from "./sanitize";

// The hostile table is cleaned four times over in a slow parser: time for a busy machine.
const TABLE_TIME_MS = 60_000;
// Small budgets, so that the cases stay small: the browser suite opens mail at the real ones.
const BUDGET: MailBudget = {
  sourceLength: 4000,
  elements: 50,
  attributes: 120,
  attributesPerElement: 10,
  styleLength: 300,
  textLength: 500,
  runLength: 300,
};

describe("the mail cleaners in jsdom", () => {
  it("keep nothing outside the rules of hostile mail and settle after one pass", () => {
    for (const result of hostile_results()) {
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
  }, TABLE_TIME_MS);

  it("follow the rules on ordinary mail", () => {
    expect(ordinary_results()).toEqual(ordinary_expected());
  });
});

describe("the text form", () => {
  it("tells whether a message has pictures on the web", () => {
    expect(has_remote_images('<p>a</p><img src="https://x.example/a.png">')).toBe(true);
    expect(has_remote_images('<div style="background:url(http://x.example/a.png)">a</div>')).toBe(true);
    expect(has_remote_images('<p>a</p><img src="data:image/png;base64,AAAA"><img src="/a.png">')).toBe(false);
    expect(has_remote_images("<style>@font-face{src:url(https://x.example/f.woff)}</style><p>a</p>")).toBe(false);
  });

  const LARGE = "Esta mensagem é grande demais para ser exibida com formatação: mostrando só o texto.";
  const CUT = "Esta mensagem é grande demais para ser exibida com formatação: mostrando só o início do texto.";
  const FAILED = "Não foi possível exibir a formatação desta mensagem: mostrando só o texto.";
  const form = (line: string, text: string) =>
    `<p class="text-form-notice"><em>${line}</em></p>` +
    `<div class="plain-text text-form" style="white-space: pre-wrap">${text}</div>`;

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["too many elements", "<p>a &lt; b</p>".repeat(BUDGET.elements + 1), form(LARGE, "a &lt; b\n".repeat(BUDGET.elements).concat("a &lt; b"))],
    ["too many attributes on one element", `<p ${Array.from({ length: 11 }, (_, i) => `a${i}="1"`).join(" ")}>a</p>`, form(LARGE, "a")],
    ["too many attributes in all", "<p a=1 b=2 c=3>a</p>".repeat(41), form(LARGE, "a\n".repeat(40).concat("a"))],
    ["too much style", `<style>${".a{color:red}".repeat(30)}</style><p>a</p>`, form(LARGE, "a")],
    ["a body over the size", `<div>${"a".repeat(BUDGET.sourceLength)}</div>`, form(CUT, "a".repeat(BUDGET.textLength))],
    ["a plain body of too many lines", "linha\n".repeat(BUDGET.elements + 1), form(LARGE, "linha\n".repeat(BUDGET.elements + 1))],
    ["one unbroken line of markup", `<p>${"a".repeat(301)}</p>`, form(LARGE, "a".repeat(301))],
    ["an unbroken line split across elements", `<p><b>${"a".repeat(150)}</b>${"a".repeat(151)}</p>`, form(LARGE, "a".repeat(301))],
    ["one unbroken plain line", `${"a".repeat(301)} b`, form(LARGE, `${"a".repeat(301)} b`)],
  ])("shows %s as its text under a line that says so", (_name, body, html) => {
    expect(mail_body_to_html(body, false, BUDGET)).toBe(html);
  });

  it("gives the text form of a megabyte without a blank a place to break every hundred characters", () => {
    const html = mail_body_to_html("x".repeat(1_000_000));
    expect(html).toMatch(/^<p class="text-form-notice">/);
    const text = /<div[^>]*>([^<]*)<\/div>$/.exec(html)![1];
    expect(text.replace(/\u200b/g, "")).toBe("x".repeat(200_000));
    expect(text.split("\u200b").map((run) => run.length)).toEqual(Array(2000).fill(100));
  });

    it("keeps a body within the budgets as its document", () => {
    const body = "<p>a</p>".repeat(BUDGET.elements - 10);
    expect(mail_body_to_html(body, false, BUDGET)).toBe(body);
  });

  it("shows the text when the parser fails, and never throws", () => {
    vi.stubGlobal(
      "DOMParser",
      class {
        parseFromString(): Document {
          throw new Error("parser gone");
        }
      },
    );
    expect(mail_body_to_html("<p>Olá <b>mundo</b></p><style>p{}</style>")).toBe(form(FAILED, "Olá mundo"));
    expect(render_mail_document("quebrada", "<div>x</div>", false)).toContain(FAILED);
  });
});

