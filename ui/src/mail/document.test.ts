import { beforeEach, describe, expect, it } from "vitest";
import {
  clear_render_cache,
  fnv1a32,
  format_attachment_size,
  format_list_date,
  is_stylesheet_only,
  looks_like_mail_html,
  mail_body_to_html,
  render_cache_has,
  render_cache_length,
  render_cache_size,
  RENDER_CACHE_LENGTH_LIMIT,
  render_key,
  render_mail_document,
} from "./document";
import { clean_mail_css, escape_markup_text, sanitize_compose_html, sanitize_mail_html } from "./sanitize";

describe("the document key", () => {
  it.each([
    ["empty", "", 2166136261],
    ["one letter", "a", 3826002220],
    ["a word", "foobar", 3214735720],
    ["a letter beyond ASCII", "ç", 1644911750],
    ["a surrogate pair, hashed unit by unit", "😀", 3409036472],
  ])("hashes %s", (_name, text, hash) => {
    expect(fnv1a32(text)).toBe(hash);
  });

  it("joins id, mode, length in code units and hash", () => {
    expect(render_key("m1", "😀", "dark")).toBe("m1:dark:2:3409036472");
    expect(render_key("m1", "a", "light")).toBe("m1:light:1:3826002220");
    expect(render_key("m1", "a", "light", true)).not.toBe(render_key("m1", "a", "light"));
  });
});

describe("the render cache", () => {
  beforeEach(clear_render_cache);

  it("returns the cached document and drops the least recently used of 101", () => {
    const first = render_mail_document("m0", "corpo 0", false);
    for (let index = 1; index < 100; index++) render_mail_document(`m${index}`, `corpo ${index}`, false);
    expect(render_mail_document("m0", "corpo 0", false)).toBe(first); // m0 is now the newest
    render_mail_document("m100", "corpo 100", false);
    expect(render_cache_size()).toBe(100);
    expect(render_cache_has(render_key("m0", "corpo 0", "light"))).toBe(true);
    expect(render_cache_has(render_key("m1", "corpo 1", "light"))).toBe(false);
  });

  // Megabytes of text to build: more than the default time on a busy machine, all of it work.
  it("keeps large documents within its length bound, the newest first", { timeout: 60_000 }, () => {
    // Plain text of 800,000 code units each, inside the frame's budget: shown whole, not as text form.
    const large = (index: number) => `${index} `.padEnd(9, "x").concat(" ").repeat(80_000);
    const keys = Array.from({ length: 6 }, (_, index) => render_key(`m${index}`, large(index), "light"));
    const documents = keys.map((_, index) => render_mail_document(`m${index}`, large(index), false));
    expect(documents.every((document) => document.length > 800_000)).toBe(true);
    expect(render_cache_size()).toBeLessThan(6);
    expect(render_cache_length()).toBeLessThanOrEqual(RENDER_CACHE_LENGTH_LIMIT);
    expect(render_cache_has(keys[5])).toBe(true);
    expect(render_cache_has(keys[0])).toBe(false);
    // What it counts is what it holds.
    expect(render_cache_length()).toBe(
      documents.filter((_, index) => render_cache_has(keys[index])).reduce((sum, document) => sum + document.length, 0),
    );
    // A document returned again from the cache is the same text.
    expect(render_mail_document("m5", large(5), false)).toBe(documents[5]);
  });

  it("builds the frame document with its policy and paper", () => {
    const light = render_mail_document("m", "oi", false);
    const dark = render_mail_document("m", "oi", true);
    expect(light.startsWith('<!doctype html><html><head><meta charset="utf-8">')).toBe(true);
    expect(light).toContain("img-src data:;");
    expect(light).toContain("script-src 'none'");
    expect(light).toContain("background: #ffffff; color: #1d2730;");
    expect(dark).toContain("background: #f8fbfc; color: #1d2730;");
    expect(render_mail_document("m", "oi", false, true)).toContain("img-src https: http: data:;");
  });

  it("lets nothing from the web into a blocked frame, and only pictures into an allowed one", () => {
    const policy = (document: string) => /content="([^"]*)"/.exec(document)?.[1] ?? "";
    const blocked = policy(render_mail_document("m", "oi", false));
    const allowed = policy(render_mail_document("m", "oi", false, true));
    expect(blocked).not.toMatch(/https?:/);
    expect(allowed.split(";").filter((directive) => /https?:/.test(directive)).map((d) => d.trim())).toEqual([
      "img-src https: http: data:",
    ]);
  });
});

describe("the body as HTML", () => {
  it.each([
    ["two plain lines", "a < b\r\nfim", '<div class="plain-text">a &lt; b<br />fim</div>'],
    ["a blank body", "  \n ", "<p></p>"],
    ["a class rule only", ".x { color: red; }", "<p></p>"],
    ["an at-rule sheet", "@media { .a { color: red } }  ", "<p></p>"],
    ["quotes in text", `"it's"`, '<div class="plain-text">&quot;it&#39;s&quot;</div>'],
  ])("shows %s", (_name, text, html) => {
    expect(mail_body_to_html(text)).toBe(html);
  });

  it.each([
    ["<DIV>x</DIV>", true],
    ["<br/>", true],
    ["<p>", true],
    ["<pre>x</pre>", false],
    ["<divx>", false],
    ["a <b>c</b>", false],
    ["<!DOCTYPE html>", true],
  ])("takes %s as HTML: %s", (text, html) => {
    expect(looks_like_mail_html(text)).toBe(html);
  });

  it.each([
    [".a{color:red}", true],
    ["#id-2 { x: y }", true],
    ["#id, .b { x: y }", false],
    ["@font-face { font-family: x }", true],
    [".a { x } <div>", false],
    ["a { color: red }", false],
    [".a { color: red", false],
    ["@mediax { }", false],
  ])("takes %s as a style sheet only: %s", (text, sheet) => {
    expect(is_stylesheet_only(text)).toBe(sheet);
  });

  it("escapes the five characters, ampersand first", () => {
    expect(escape_markup_text(`&<>"'`)).toBe("&amp;&lt;&gt;&quot;&#39;");
    expect(escape_markup_text("&lt;")).toBe("&amp;lt;");
  });

  it("escapes mail and compose HTML when there is no parser", () => {
    expect(sanitize_mail_html("<img src=x onerror=alert(1)>")).toBe("&lt;img src=x onerror=alert(1)&gt;");
    expect(sanitize_compose_html("<b>x</b>")).toBe("&lt;b&gt;x&lt;/b&gt;");
  });

  it.each([
    ["@import url(x.css); a{}", " a{}"],
    ["a{} @IMPORT 'x'", "a{} "],
    ["a{background:url( ' javascript:alert(1) ' )}", "a{background:}"],
    ["a{background:url(javascript:x)}", "a{background:}"],
    ["a{width:expression (alert(1));}", "a{width:);}"],
    ["a{behavior : url(x.htc); color:red}", "a{; color:red}"],
    ["a{-moz-binding:url(x.xml#y)}", "a{}"],
    ["a{color:red}", "a{color:red}"],
  ])("cleans the style sheet %s", (css, cleaned) => {
    expect(clean_mail_css(css)).toBe(cleaned);
  });
});

describe("the formats", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5347737, "5.1 MB"],
  ])("sizes %d bytes as %s", (bytes, text) => {
    expect(format_attachment_size(bytes)).toBe(text);
  });

  it.each([
    ["2026-03-02T15:04:00Z", "02/03, 12:04"],
    ["2026-12-31T23:59:00-03:00", "31/12, 23:59"],
    ["ontem à tarde", "ontem à tarde"],
    ["", ""],
  ])("dates %s as %s", (stored, shown) => {
    expect(format_list_date(stored)).toBe(shown);
  });
});
