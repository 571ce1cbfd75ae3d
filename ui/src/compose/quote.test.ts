// @vitest-environment jsdom
// The quote of a reply or a forward through the reading frame's rules, in jsdom's parser: the
// hostile table in both states of the reader, what must not reach the page, and bodies too large
// to quote as they are. The browser suite and the real window open the same table.

import { describe, expect, it } from "vitest";
import { text_to_compose_html } from "./drafts";
import { quote_cases } from "./quote_cases";

const HOST = "http://127.0.0.9:8";

describe("the quoted original", () => {
  const cases = quote_cases(HOST, location.origin);

  it.each(cases.map((item, index) => [item.name, item.html, index + 1] as const))(
    "keeps no address of %s the reader would not ask for",
    (_name, html, row) => {
      const blocked = text_to_compose_html(html, false);
      const allowed = text_to_compose_html(html, true);
      // Blocked: no remote address of any kind is left, and the pictures show their alt text.
      expect(blocked).not.toMatch(/\/[px]-/);
      expect(blocked).toContain('<img alt="sentinela">');
      // Allowed: remote pictures only.
      expect(allowed).not.toMatch(/\/x-/);
      expect(allowed).toContain(`src="${HOST}/p-sentinel-${row}.png"`);
      for (const quote of [blocked, allowed]) {
        expect(quote).not.toMatch(/<(?:style|video|audio|iframe)\b|\s(?:id|name|srcset|poster)=/i);
        // What the editor reads back is what the quote holds.
        const parsed = document.createElement("div");
        parsed.innerHTML = quote;
        expect(parsed.innerHTML).toBe(quote);
      }
    },
  );

  it.each([
    ["an id named like the page's globals", '<div id="webkit">a</div><p id="__KALVO__">b</p>', "<div>a</div><p>b</p>"],
    ["a name on a picture and an anchor", '<img name="webkit" alt="c"><a name="__KALVO__" href="https://x.example/">d</a>',
      '<img alt="c"><a href="https://x.example/">d</a>'],
  ])("keeps from the page %s", (_name, html, quoted) => {
    expect(text_to_compose_html(html, true)).toBe(quoted);
  });

  const LARGE: [string, string][] = [
    ["one 1 MB line of text", "x".repeat(1_000_000)],
    ["one 1 MB line of markup", `<p>${"x".repeat(1_000_000)}</p>`],
    ["1 MB of inline styles", `<p style="${"color:red;".repeat(100_000)}">a</p>`],
    ["20,000 attributes", `<p ${Array.from({ length: 20_000 }, (_, i) => `data-a${i}="${i}"`).join(" ")}>Fim</p>`],
    ["a 5 MB body", `<div>${"Texto longo de mensagem. ".repeat(220_000)}</div>`],
  ];

  // jsdom's parser takes seconds over such bodies where a browser's takes a moment.
  it.each(LARGE)("quotes %s as its text under the frame's line", { timeout: 60_000 }, (_name, body) => {
    const quote = text_to_compose_html(body, true);
    expect(quote).toMatch(/^<p class="text-form-notice"><em>Esta mensagem é grande demais/);
    // The text form breaks any long run where the line may break.
    expect(quote).not.toMatch(/[^\s\u200b<>]{101}/);
  });
});
