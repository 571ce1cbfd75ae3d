// The cleaners' case table and its checks, run in two parsers: Chromium's (the browser suite) and
// jsdom's (the unit run). Hostile HTML must keep nothing outside the cleaners' rules and come out
// the same when cleaned again; ordinary mail must come out exactly as written below.

import { sanitize_compose_html, sanitize_mail_html } from "./sanitize";

export const HOSTILE_CASES: readonly (readonly [string, string])[] = [
  ["a script", "<p>a</p><script>alert(1)</script>"],
  ["an event handler", '<img src="https://x.example/a.png" onerror="alert(1)" onload=alert(2)>'],
  ["a noscript breakout", '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>'],
  ["a title breakout", "<title><img src=x onerror=alert(1)></title><p>b</p>"],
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

export const ORDINARY_CASES: readonly (readonly [string, "mail" | "compose", string, string])[] = [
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

const MAIL_ELEMENTS_OUT =
  "script,iframe,object,embed,link,meta,base,form,input,button,textarea,select,option,video,audio,svg,math," +
  "noscript,template,xmp,noembed,noframes,plaintext";
const COMPOSE_ELEMENTS_OUT = `${MAIL_ELEMENTS_OUT.replace(",video,audio", "")},style`;

// What of `html`, read back by the same parser, lies outside the rules of one cleaner.
function faults(html: string, out: string, mail: boolean): string[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const found: string[] = [];
  for (const element of Array.from(doc.querySelectorAll(out))) found.push(`element ${element.localName}`);
  for (const element of Array.from(doc.querySelectorAll("*"))) {
    if (element.namespaceURI !== "http://www.w3.org/1999/xhtml") found.push(`namespace ${element.localName}`);
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      // eslint-disable-next-line no-control-regex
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
}

export interface HostileResult {
  name: string;
  mailFaults: string[];
  composeFaults: string[];
  mailStable: boolean;
  composeStable: boolean;
}

export function hostile_results(): HostileResult[] {
  return HOSTILE_CASES.map(([name, html]) => {
    const mail = sanitize_mail_html(html);
    const compose = sanitize_compose_html(html);
    return {
      name,
      mailFaults: faults(mail, MAIL_ELEMENTS_OUT, true),
      composeFaults: faults(compose, COMPOSE_ELEMENTS_OUT, false),
      mailStable: sanitize_mail_html(mail) === mail,
      composeStable: sanitize_compose_html(compose) === compose,
    };
  });
}

// Each ordinary case as [name, what its cleaner made of it].
export function ordinary_results(): [string, string][] {
  return ORDINARY_CASES.map(([name, which, html]) => [
    name,
    which === "mail" ? sanitize_mail_html(html) : sanitize_compose_html(html),
  ]);
}

export function ordinary_expected(): [string, string][] {
  return ORDINARY_CASES.map(([name, , , cleaned]) => [name, cleaned]);
}
