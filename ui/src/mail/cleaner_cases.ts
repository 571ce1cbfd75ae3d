// The cleaners' case table and its checks, run in two parsers: Chromium's (the browser suite) and
// jsdom's (the unit run). Hostile HTML must keep nothing outside the cleaners' rules, leave the
// mail frame nothing it would fetch (but pictures once allowed) and come out the same when cleaned
// again; ordinary mail must come out exactly as written below.

import { sanitize_compose_html, sanitize_mail_html } from "./sanitize";

// A loopback address where nothing listens: the browser suite records and aborts what goes there.
const T = "http://127.0.0.9:8";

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
  ["a frameset", `<html><frameset><frame src="${T}/f"><noframes><p>l</p></noframes></frameset></html>`],
  ["a frameset after a head", `<html><head><style>p{color:red}</style></head><frameset cols="50%"><frame src="${T}/g"></frameset></html>`],
  ["nested documents", `<html><body><html><head><base href="${T}/"></head><body background="${T}/b.png"><p>m</p></body></html></body></html>`],
  ["a foreign root", `<svg xmlns="http://www.w3.org/2000/svg"><image href="${T}/s.png"/><use href="${T}/u.svg#a"/></svg><math><mi href="${T}/m">n</mi></math>`],
  ["remote pictures in every attribute", `<img src="${T}/a.png" srcset="${T}/b.png 2x" lowsrc="${T}/c.png"><table background="${T}/d.png"><tr><td background="${T}/e.png">o</td></tr></table><picture><source srcset="${T}/f.png"><img src="${T}/g.png"></picture>`],
  ["pictures on elements that are not pictures", `<p src="${T}/h.png" background="${T}/i.png" poster="${T}/j.png" data="${T}/k" attributionsrc="${T}/l">p</p>`],
  ["a ping and a link on a picture map", `<a href="https://x.example/" ping="${T}/p">q</a><map name="m"><area href="https://x.example/" ping="${T}/q"></map>`],
  ["relative and file addresses", '<img src="/logo.png"><img src="logo.png"><img src="//x.example/a.png"><img src="file:///etc/hosts"><a href="/caminho">r</a><p style="background:url(fundo.png)">s</p><p style="background:url(file:///etc/hosts)">t</p>'],
  ["fonts", `<style>@font-face{font-family:x;src:url(${T}/f.woff2) format("woff2"),url("${T}/g.ttf")}p{font-family:x}</style><p style="font-family:x">u</p>`],
  ["a brace inside a font's address", `<style>@font-face{font-family:x;src:url("${T}/f}.woff2")}@font-face{font-family:y;src:url(${T}/g}.woff2)}@font-face{src:url('${T}/h}.ttf')}p{font-family:x}</style><p>u</p>`],
  ["imports in every spelling", `<style>@IMPORT url(${T}/a.css);@import "${T}/b.css";@\\69mport '${T}/c.css';@im\\port url(${T}/d.css);@import/**/url(${T}/e.css)</style><p>v</p>`],
  ["escaped and commented addresses", `<style>p{background:u\\72l(${T}/a.png)}q{background:\\75 rl("${T}/b.png")}s{background:url(/**/${T}/c.png)}</style><p style="background:U\\52L(${T}/d.png)">w</p>`],
  ["addresses in other functions", `<p style="background-image:image-set('${T}/a.png' 1x);list-style:-webkit-image-set(url(${T}/b.png) 1x);cursor:url(${T}/c.cur),auto;filter:url(${T}/f.svg#x)">x</p>`],
  ["cid and data addresses in style", '<p style="background:url(cid:a@b);border-image:url(data:text/html;base64,PHA+)">y</p>'],
  ["an unclosed address", `<p style="background:url(${T}/a.png">z</p><style>p{background:url("${T}/b.png</style>`],
  ["an svg picture", `<img src="${T}/a.svg"><img src="data:image/svg+xml;base64,PHN2Zy8+">`],
];

// "mail" is the frame's cleaner with remote pictures blocked, "mail+images" once they are allowed.
export type Cleaner = "mail" | "mail+images" | "compose";

export const ORDINARY_CASES: readonly (readonly [string, Cleaner, string, string])[] = [
  ["a cid image loses its src", "mail", '<img src="cid:a@b" alt="x">', '<img alt="x">'],
  ["a javascript link loses its href and gets no target", "mail", '<a href="javascript:x">a</a>', "<a>a</a>"],
  ["a fragment link likewise", "mail", '<a href="#top">a</a>', "<a>a</a>"],
  ["a web link opens outside", "mail", '<a href="https://x.example/p">a</a>',
    '<a href="https://x.example/p" target="_blank" rel="noopener noreferrer">a</a>'],
  ["onclick and srcset go", "mail+images", '<img src="https://x.example/a.png" srcset="b 2x" onclick="x">',
    '<img src="https://x.example/a.png">'],
  ["a remote picture goes while blocked", "mail", '<img src="https://x.example/a.png" alt="a">', '<img alt="a">'],
  ["a remote background waits likewise", "mail", '<table><tbody><tr><td background="https://x.example/a.png" style="background:url(https://x.example/b.png) red">a</td></tr></tbody></table>',
    '<table><tbody><tr><td style="background:none red">a</td></tr></tbody></table>'],
  ["remote backgrounds load once allowed", "mail+images", '<table><tbody><tr><td background="https://x.example/a.png" style="background:url(https://x.example/b.png) red">a</td></tr></tbody></table>',
    '<table><tbody><tr><td background="https://x.example/a.png" style="background:url(https://x.example/b.png) red">a</td></tr></tbody></table>'],
  ["a ping goes, the link stays", "mail", '<a href="https://x.example/" ping="https://t.example/p">a</a>',
    '<a href="https://x.example/" target="_blank" rel="noopener noreferrer">a</a>'],
  ["a picture map's link opens outside", "mail", '<map name="m"><area href="https://x.example/" ping="https://t.example/p"></map>',
    '<map name="m"><area href="https://x.example/" target="_blank" rel="noopener noreferrer"></map>'],
  ["relative and file pictures go even when allowed", "mail+images", '<img src="/a.png"><img src="file:///etc/hosts"><p style="background:url(b.png)">a</p>',
    '<img><img><p style="background:none">a</p>'],
  ["fonts never load", "mail+images", '<style>@font-face{font-family:x;src:url(https://x.example/f.woff2)}p{background:url(https://x.example/a.png)}</style><p>a</p>',
    '<style>@font-face{font-family:x;src:none}p{background:url(https://x.example/a.png)}</style><p>a</p>'],
  ["an escaped import goes", "mail", "<style>@\\69mport url(https://x.example/a.css);p{color:red}</style><p>a</p>",
    "<style>p{color:red}</style><p>a</p>"],
  ["an escaped address goes while blocked", "mail", '<p style="background:u\\72l(https://x.example/a.png)">a</p>',
    '<p style="background:none">a</p>'],
  ["escapes read as what they stand for", "mail", '<p style="font-family:\\5B8B\\4F53">a</p>', '<p style="font-family:宋体">a</p>'],
  ["a data picture in style stays", "mail", '<p style="background:url(data:image/png;base64,AAAA)">a</p>',
    '<p style="background:url(data:image/png;base64,AAAA)">a</p>'],
  ["a frameset leaves nothing", "mail", '<html><frameset><frame src="https://x.example/f"></frameset></html>', ""],
  ["a frameset leaves nothing in compose", "compose", '<html><frameset><frame src="https://x.example/f"></frameset></html>', ""],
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

const DATA_PICTURE = /^data:image\/(?:png|gif|jpe?g|webp);base64,/;
const PICTURE_HOLDERS: Record<string, string[]> = {
  src: ["img"],
  background: ["body", "table", "thead", "tbody", "tfoot", "tr", "td", "th"],
};

// What of the frame's document `html` would be fetched, read back by the same parser: anything
// but a data picture, and remote pictures when `images` allows them.
function fetch_faults(html: string, images: boolean): string[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const found: string[] = [];
  const picture = (value: string) => DATA_PICTURE.test(value) || (images && /^https?:/.test(value));
  const css = (text: string, where: string) => {
    // eslint-disable-next-line no-control-regex
    const plain = text.replace(/[\u0000-\u0020]+/g, "").toLowerCase();
    if (/\\|@import|image-set\(|image\(|src\(/.test(plain)) found.push(`${where}: ${plain}`);
    const fonts = plain.match(/@font-face\{[^}]*\}?/g) ?? [];
    for (const face of fonts) if (/url\((?!["']?data:image\/)/.test(face)) found.push(`${where} font: ${face}`);
    for (const match of plain.replace(/@font-face\{[^}]*\}?/g, "").matchAll(/url\(["']?([^"')]*)/g)) {
      if (!picture(match[1])) found.push(`${where}: url(${match[1]}`);
    }
  };
  for (const style of Array.from(doc.querySelectorAll("style"))) css(style.textContent ?? "", "style");
  for (const element of Array.from(doc.querySelectorAll("*"))) {
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      // eslint-disable-next-line no-control-regex
      const value = attribute.value.replace(/[\u0000-\u0020]+/g, "").toLowerCase();
      const where = `${element.localName} ${name}`;
      if (name === "style") css(attribute.value, where);
      else if (name in PICTURE_HOLDERS) {
        if (!DATA_PICTURE.test(value) && !(picture(value) && PICTURE_HOLDERS[name].includes(element.localName))) {
          found.push(`${where}=${value}`);
        }
      } else if (name === "href") {
        if (!["a", "area"].includes(element.localName) || !/^(?:https?:|mailto:)/.test(value)) found.push(`${where}=${value}`);
      } else if (/^(?:srcset|imagesrcset|ping|poster|lowsrc|dynsrc|data|manifest|codebase|archive|attributionsrc|action|formaction)$/.test(name) || name.includes(":")) {
        found.push(`${where}=${value}`);
      }
    }
  }
  return found;
}

export interface HostileResult {
  name: string;
  mailFaults: string[];
  composeFaults: string[];
  blockedFetches: string[]; // what the frame would fetch while remote pictures are blocked
  allowedFetches: string[]; // and beyond the pictures once they are allowed
  mailStable: boolean;
  composeStable: boolean;
}

export function hostile_results(): HostileResult[] {
  return HOSTILE_CASES.map(([name, html]) => {
    const mail = sanitize_mail_html(html);
    const allowed = sanitize_mail_html(html, true);
    const compose = sanitize_compose_html(html);
    return {
      name,
      mailFaults: [...faults(mail, MAIL_ELEMENTS_OUT, true), ...faults(allowed, MAIL_ELEMENTS_OUT, true)],
      composeFaults: faults(compose, COMPOSE_ELEMENTS_OUT, false),
      blockedFetches: fetch_faults(mail, false),
      allowedFetches: fetch_faults(allowed, true),
      mailStable: sanitize_mail_html(mail) === mail && sanitize_mail_html(allowed, true) === allowed,
      composeStable: sanitize_compose_html(compose) === compose,
    };
  });
}

// Each ordinary case as [name, what its cleaner made of it].
export function ordinary_results(): [string, string][] {
  return ORDINARY_CASES.map(([name, which, html]) => [
    name,
    which === "compose" ? sanitize_compose_html(html) : sanitize_mail_html(html, which === "mail+images"),
  ]);
}

export function ordinary_expected(): [string, string][] {
  return ORDINARY_CASES.map(([name, , , cleaned]) => [name, cleaned]);
}
