// The mail cleaners in the browser's own parser: hostile HTML keeps nothing outside their rules,
// and cleaning the result again changes nothing.

import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { describe, expect, it } from "vitest";
import { useHarness } from "./fixture";

const harness = useHarness();

let bundle: Promise<string> | undefined;
function cleanersBundle(): Promise<string> {
  bundle ??= build({
    entryPoints: [fileURLToPath(new URL("../src/mail/sanitize.ts", import.meta.url))],
    bundle: true,
    write: false,
    format: "iife",
    globalName: "kalvoCleaners",
    target: "es2022",
  }).then((result) => result.outputFiles[0].text);
  return bundle;
}

const HOSTILE: [string, string][] = [
  ["a script", "<p>a</p><script>alert(1)</script>"],
  ["an event handler", '<img src="https://x.example/a.png" onerror="alert(1)" onload=alert(2)>'],
  ["a noscript breakout", '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>'],
  ["a title breakout", '<title><img src=x onerror=alert(1)></title><p>b</p>'],
  ["a style breakout", "<style>a{}</style><style>x{}@import 'y';</sty</style>le><img src=x onerror=alert(1)>"],
  ["svg in a table", "<table><svg><style><img src=x onerror=alert(1)></style></svg></table>"],
  ["math in a table", "<table><math><mi><table><mglyph><style><img src=x onerror=alert(1)>"],
  ["a comment trick", "<!--><img src=x onerror=alert(1)>--><p>c</p>"],
  ["a comment in an attribute", '<p title="<!--">--><img src=x onerror=alert(1)></p>'],
  ["a tab in the scheme", '<a href="java&#x09;script:alert(1)">x</a><img src=" java&#x0A;script:alert(1)">'],
  ["an html data image", '<img src="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">'],
  ["an iframe and object", '<iframe srcdoc="<script>alert(1)</script>"></iframe><object data="x"></object><embed src=y>'],
  ["a form", '<form action="https://x.example"><input name=a><button formaction="https://y">b</button></form>'],
  ["a template", "<template><img src=x onerror=alert(1)></template><p>d</p>"],
  ["xmp and plaintext", "<xmp><img src=x onerror=alert(1)></xmp><plaintext><img src=x onerror=alert(1)>"],
  ["noembed and noframes", "<noembed><img src=x onerror=alert(1)></noembed><noframes><img src=x onerror=alert(1)></noframes>"],
  ["css imports", "<style>@import url(https://x.example/a.css);p{color:red}</style><p>e</p>"],
  ["css javascript urls", '<p style="background:url(&quot;javascript:alert(1)&quot;)">f</p>'],
  ["css expression", '<p style="width:expression(alert(1))">g</p>'],
  ["css behavior and binding", '<p style="behavior:url(x.htc)">h</p><p style="-moz-binding:url(x#y)">i</p>'],
  ["a meta refresh and base", '<meta http-equiv="refresh" content="0;url=https://x"><base href="https://x/"><p>j</p>'],
  ["a namespace trick", '<p xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="javascript:alert(1)">k</p>'],
];

const MAIL_ELEMENTS_OUT = "script,iframe,object,embed,link,meta,base,form,input,button,textarea,select,option,video,audio,svg,math,noscript,template,xmp,noembed,noframes,plaintext";
const COMPOSE_ELEMENTS_OUT = `${MAIL_ELEMENTS_OUT.replace(",video,audio", "")},style`;

describe("the mail cleaners in Chromium", () => {
  it("keeps nothing outside the rules and settles after one pass", async (context) => {
    const { page } = await harness.open(context);
    await page.evaluate(`${await cleanersBundle()}; window.kalvoCleaners = kalvoCleaners;`);
    const results = await page.evaluate(
      ([cases, mailOut, composeOut]) => {
        const cleaners = (window as unknown as { kalvoCleaners: Record<string, (html: string) => string> }).kalvoCleaners;
        const faults = (html: string, out: string, mail: boolean) => {
          const doc = new DOMParser().parseFromString(html, "text/html");
          const found: string[] = [];
          for (const element of Array.from(doc.querySelectorAll(out))) found.push(`element ${element.localName}`);
          for (const element of Array.from(doc.querySelectorAll("*"))) {
            if (element.namespaceURI !== "http://www.w3.org/1999/xhtml") found.push(`namespace ${element.localName}`);
            for (const attribute of Array.from(element.attributes)) {
              const name = attribute.name.toLowerCase();
              const value = attribute.value.replace(/[\u0000-\u0020]+/g, "").toLowerCase();
              if (name.startsWith("on") || name === "srcdoc" || name === "formaction" || name === "action") found.push(name);
              if (mail && (name === "srcset" || name === "contenteditable")) found.push(name);
              if (value.includes("javascript:")) found.push(`${name}=${value}`);
              if (name === "src" && !/^(https?:|data:image\/)/.test(value)) found.push(`${name}=${value}`);
              if (mail && name === "style" && /expression\(|behavior:|-moz-binding|@import/.test(value)) found.push(value);
            }
          }
          for (const style of Array.from(doc.querySelectorAll("style"))) {
            if (/@import|javascript:|expression\(|behavior:|-moz-binding/i.test(style.textContent ?? "")) found.push("css");
          }
          return found;
        };
        return cases.map(([name, html]) => {
          const mail = cleaners.sanitize_mail_html(html);
          const compose = cleaners.sanitize_compose_html(html);
          return {
            name,
            mailFaults: faults(mail, mailOut, true),
            composeFaults: faults(compose, composeOut, false),
            mailStable: cleaners.sanitize_mail_html(mail) === mail,
            composeStable: cleaners.sanitize_compose_html(compose) === compose,
          };
        });
      },
      [HOSTILE, MAIL_ELEMENTS_OUT, COMPOSE_ELEMENTS_OUT] as const,
    );
    for (const result of results) {
      expect(result, result.name).toEqual({
        name: result.name,
        mailFaults: [],
        composeFaults: [],
        mailStable: true,
        composeStable: true,
      });
    }
  });

  it("follows the rules on ordinary mail", async (context) => {
    const { page } = await harness.open(context);
    await page.evaluate(`${await cleanersBundle()}; window.kalvoCleaners = kalvoCleaners;`);
    const cases: [string, "mail" | "compose", string, string][] = [
      ["a cid image loses its src", "mail", '<img src="cid:a@b" alt="x">', '<img alt="x">'],
      ["a javascript link loses its href and gets no target", "mail", '<a href="javascript:x">a</a>', "<a>a</a>"],
      ["a fragment link likewise", "mail", '<a href="#top">a</a>', "<a>a</a>"],
      ["a web link opens outside", "mail", '<a href="https://x.example/p">a</a>',
        '<a href="https://x.example/p" target="_blank" rel="noopener noreferrer">a</a>'],
      ["onclick and srcset go", "mail", '<img src="https://x.example/a.png" srcset="b 2x" onclick="x">',
        '<img src="https://x.example/a.png">'],
      ["a form goes whole", "mail", "<p>a</p><form><input><select><option>b</option></select></form>", "<p>a</p>"],
      ["a behaviour-only style goes", "mail", '<p style="behavior: url(x.htc)">a</p>', "<p>a</p>"],
      ["head styles are kept", "mail", "<html><head><style>p{color:red}</style></head><body><p>a</p></body></html>",
        "<style>p{color:red}</style><p>a</p>"],
      ["a png data image stays", "mail", '<img src="data:image/png;base64,AAAA">', '<img src="data:image/png;base64,AAAA">'],
      ["an svg data image goes from mail", "mail", '<img src="data:image/svg+xml;base64,AAAA">', "<img>"],
      ["compose drops styles but keeps video", "compose", "<style>p{}</style><video></video><p>a</p>", "<video></video><p>a</p>"],
      ["compose keeps srcset and plain styles", "compose", '<img src="https://x/a.png" srcset="b 2x" style="color:red">',
        '<img src="https://x/a.png" srcset="b 2x" style="color:red">'],
      ["compose drops a hostile style whole", "compose", '<p style="color:red;width:expression(1)">a</p>', "<p>a</p>"],
      ["compose adds rel to a blank target only", "compose", '<a href="https://x/" target="_blank">a</a><a href="https://y/">b</a>',
        '<a href="https://x/" target="_blank" rel="noopener noreferrer">a</a><a href="https://y/">b</a>'],
    ];
    const results = await page.evaluate((list) => {
      const cleaners = (window as unknown as { kalvoCleaners: Record<string, (html: string) => string> }).kalvoCleaners;
      return list.map(([name, which, html]) => [
        name,
        which === "mail" ? cleaners.sanitize_mail_html(html) : cleaners.sanitize_compose_html(html),
      ]);
    }, cases);
    expect(results).toEqual(cases.map(([name, , , cleaned]) => [name, cleaned]));
  });
});
