// The cleaners of mail HTML: the mail cleaner, for the sandboxed reading frame and for the quoted
// original that a reply or a forward puts into the editor of the page itself, the lighter one for
// the person's own signatures, and the style-sheet cleaner they use. Mail is hostile: the frame's
// cleaner and the signatures' repeat their pass on their own output until the text no longer
// changes, so nothing that parses differently a second time survives. The mail cleaner leaves
// nothing that would fetch or send anything by itself: remote content is asked for only when the
// reader allows the pictures of that message, and then only pictures.

export function escape_markup_text(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const CSS_PATTERNS: readonly RegExp[] = [
  /@import[^;]*(?:;|$)/gi,
  /url\(\s*(["']?)\s*javascript:[\s\S]*?\1\s*\)/gi,
  /expression\s*\([^)]*\)/gi,
  /behavior\s*:[^;}]*/gi,
  /-moz-binding\s*:[^;}]*/gi,
];

export function clean_mail_css(css: string): string {
  let result = css;
  for (const pattern of CSS_PATTERNS) result = result.replace(pattern, "");
  return result;
}

const MAIL_REMOVED = [
  "script", "iframe", "object", "embed", "link", "meta", "base", "form", "input", "button",
  "textarea", "select", "option", "video", "audio", "svg", "math",
];
const COMPOSE_REMOVED = [
  "script", "style", "iframe", "object", "embed", "link", "meta", "base", "form", "input",
  "button", "textarea", "select", "option", "svg", "math",
];
// Elements whose content the parser reads differently from how it is written back.
const REPARSED = ["noscript", "template", "xmp", "noembed", "noframes", "plaintext", "frameset", "frame"];

const SAFE_LINK = /^(?:https?:|mailto:)/i;
const REMOTE = /^https?:/i;
const DATA_IMAGE = /^data:image\/(?:png|gif|jpe?g|webp);base64,/i;
const COMPOSE_IMAGE = /^(?:https?:|data:image\/)/i;
const DANGEROUS_STYLE = /javascript:|expression\s*\(|behavior\s*:|-moz-binding/i;
const HTML_NAMESPACE = "http://www.w3.org/1999/xhtml";
const MAX_PASSES = 6;

// Attributes that make the frame fetch something, or send something on a click, whatever their
// element: none of them is kept in mail. Image addresses (src, background) follow their own rule.
const MAIL_FETCHING_ATTRIBUTES = new Set([
  "srcdoc", "srcset", "imagesrcset", "action", "formaction", "contenteditable", "ping", "poster",
  "lowsrc", "dynsrc", "manifest", "codebase", "archive", "data", "attributionsrc", "profile", "icon",
]);
// The attributes that address a picture, and the elements whose pictures may load once allowed.
const MAIL_IMAGE_ATTRIBUTES: ReadonlyMap<string, ReadonlySet<string>> = new Map([
  ["src", new Set(["img"])],
  ["background", new Set(["body", "table", "thead", "tbody", "tfoot", "tr", "td", "th"])],
]);
const LINK_ELEMENTS = new Set(["a", "area"]);

// What a mail document may cost the frame before it is shown as text instead: beyond these the
// layout of the reading pane, which shares the page's thread, would hold the whole window.
export interface MailBudget {
  sourceLength: number;
  elements: number;
  attributes: number;
  attributesPerElement: number;
  styleLength: number;
  textLength: number;
  runLength: number;
}

export const MAIL_BUDGET: MailBudget = {
  sourceLength: 1_048_576, // UTF-16 code units of the body
  elements: 10_000,
  attributes: 40_000,
  attributesPerElement: 100,
  styleLength: 262_144, // code units of CSS, style elements and attributes together
  textLength: 200_000, // code units of text shown in the text form
  // The longest run of text with no white space in it. A line breaker finds no place to break such
  // a run but between any two characters, and one run of a megabyte holds the layout for minutes.
  runLength: 20_000,
};

// The length of the longest run of non-white-space characters of `text`, counted on from `carry`
// (the run that ended the text before it) and stopped as soon as it passes `limit`.
export function longest_run(text: string, limit: number, carry = 0): { longest: number; trailing: number } {
  let run = carry;
  let longest = carry;
  for (let index = 0; index < text.length; index++) {
    const code = text.charCodeAt(index);
    // Where a line may break: ASCII blanks and controls, and the Unicode spaces (the no-break
    // space, U+00A0, is not one of them).
    if (code <= 0x20 || (code >= 0x2000 && code <= 0x200b) || code === 0x3000 || code === 0x1680) {
      run = 0;
    } else if (++run > longest) {
      longest = run;
      if (longest > limit) break;
    }
  }
  return { longest, trailing: run };
}

// A tag with room for more attributes than `limit`: from "<" and a letter up to the next "<" or ">".
// Read before any parser sees the text, since a parser takes time that grows with the square of
// the attributes of one element (each is compared with the others to drop repeated names), and one
// element of 20,000 attributes holds the page for seconds. Counting stops at the next "<" or ">",
// so the whole scan stays linear.
function long_tags(limit: number): RegExp {
  return new RegExp(`<[a-zA-Z][^<>]{${Math.max(1, limit * 2)},}`, "g");
}

// Whether a tag of `html` holds more attributes than `limit`, counting the names that follow white
// space outside quoted values.
export function tag_attributes_over(html: string, limit: number): boolean {
  for (const match of html.matchAll(long_tags(limit))) {
    const names = match[0].replace(/"[^"]*"|'[^']*'/g, "").match(/\s+[^\s=/]/g)?.length ?? 0;
    if (names > limit) return true;
  }
  return false;
}

// Scheme checks read the value as a browser resolves it: without blanks and control characters.
function scheme_text(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.trim().replace(/[\u0000-\u0020\u007f]+/g, "").toLowerCase();
}

// Whether `value` (as `scheme_text` gives it) is a picture on the web: http or https, and not the
// page's own origin, whatever spelling of it the address uses.
function remote_address(value: string): boolean {
  if (!REMOTE.test(value)) return false;
  if (typeof location === "undefined" || !/^https?:$/.test(location.protocol)) return true;
  try {
    return new URL(value).origin !== location.origin;
  } catch {
    return false;
  }
}

function parser(): DOMParser | null {
  return typeof DOMParser === "function" ? new DOMParser() : null;
}

function remove_all(root: Document, names: readonly string[]): void {
  for (const element of Array.from(root.querySelectorAll(names.join(",")))) element.remove();
}

function remove_comments_and_foreign(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;
  const walker = doc.createTreeWalker(root, 0x80 | 0x1 /* comments, elements */);
  const doomed: Node[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === 8) doomed.push(node);
    else if ((node as Element).namespaceURI !== HTML_NAMESPACE) doomed.push(node);
  }
  for (const node of doomed) node.parentNode?.removeChild(node);
}

// CSS as the browser reads it, with nothing left that it would read differently: comments go,
// escapes are replaced by what they stand for and every remaining backslash goes, so that no
// spelling of a function or at-rule name ("u\72l(", "@\69mport") survives the patterns below.
function plain_css(css: string): string {
  return css
    .replace(/\/\*[\s\S]*?(?:\*\/|$)/g, " ")
    .replace(/\\([0-9a-f]{1,6})[ \t\r\n\f]?/gi, (_match, hex: string) => {
      const code = parseInt(hex, 16);
      const valid = code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
      return valid ? String.fromCodePoint(code) : "\ufffd";
    })
    .replace(/\\([^\r\n\f])/g, "$1")
    .replace(/\\/g, "");
}

const CSS_URL = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^\s"'()]*))\s*\)/gi;
// Functions that fetch without url(): image sets take bare strings.
const CSS_FETCHING_FUNCTION = /(?:image-set|image|src|url)\(/gi;
// A font face runs to the brace that closes it: a brace inside a string or an address is part of
// the address, not the end of the block.
const CSS_FONT_FACE = /@font-face\s*\{(?:url\([^)]*\)?|"[^"]*"?|'[^']*'?|[^}"'])*\}?/gi;

export interface CssCleaning {
  css: string;
  remoteImages: boolean; // whether it refers to a picture on the web
}

// Every address of `css` that would be fetched goes, but pictures given as data, and remote
// pictures while `remoteImages` allows them. Fonts never load.
function neutralise_css_addresses(css: string, remoteImages: boolean): CssCleaning {
  let remote = false;
  const addresses = (text: string, images: boolean) =>
    text
      .replace(CSS_URL, (match, double?: string, single?: string, bare?: string) => {
        const target = scheme_text(double ?? single ?? bare ?? "");
        if (DATA_IMAGE.test(target)) return match;
        if (!remote_address(target)) return "none";
        if (images) remote = true;
        return images && remoteImages ? match : "none";
      })
      .replace(CSS_FETCHING_FUNCTION, (match) => (/^url\(/i.test(match) ? match : "none("));
  let result = "";
  let last = 0;
  for (const face of css.matchAll(CSS_FONT_FACE)) {
    result += addresses(css.slice(last, face.index), true) + addresses(face[0], false);
    last = face.index + face[0].length;
  }
  result += addresses(css.slice(last), true);
  // What is left of url( after the addresses above has no closing of its own: it cannot be kept.
  result = result.replace(/url\((?!\s*(?:"[^"]*"|'[^']*'|[^\s"'()]*)\s*\))/gi, "none(");
  return { css: result, remoteImages: remote };
}

// The style sheet of a mail frame: the cleaning every editor gets, then no address that loads.
export function clean_frame_css(css: string, remoteImages: boolean): CssCleaning {
  return neutralise_css_addresses(clean_mail_css(plain_css(css)), remoteImages);
}

class OverBudget extends Error {}

interface MailPass {
  budget: MailBudget;
  remoteImages: boolean; // allowed to load
  foundRemote: boolean; // found, allowed or not
  styleLength: number;
  // The result goes into an editor of the page itself rather than into a document of its own.
  editor: boolean;
}

// The run check over every text of the document in order: a run split across elements is laid out
// as one.
function check_runs(doc: Document, budget: MailBudget): void {
  const root = doc.body ?? doc.documentElement;
  if (!root) return;
  const walker = doc.createTreeWalker(root, 0x4 /* text */);
  let carry = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const { longest, trailing } = longest_run(node.nodeValue ?? "", budget.runLength, carry);
    if (longest > budget.runLength) throw new OverBudget();
    carry = trailing;
  }
}

// Markup of the mail that would reach beyond the quote once it is part of the page: style
// elements style the whole page, and an id or a name becomes a property of the page's window and
// document, shadowing the page's own globals while the editor is open.
const EDITOR_REMOVED = ["style"];
const EDITOR_ATTRIBUTES = new Set(["id", "name"]);

function clean_mail_tree(doc: Document, pass: MailPass): string {
  const budget = pass.budget;
  if (doc.getElementsByTagName("*").length > budget.elements) throw new OverBudget();
  check_runs(doc, budget);
  remove_all(doc, MAIL_REMOVED);
  if (pass.editor) remove_all(doc, EDITOR_REMOVED);
  remove_all(doc, REPARSED);
  remove_comments_and_foreign(doc);
  const css = (text: string) => {
    pass.styleLength += text.length;
    if (pass.styleLength > budget.styleLength) throw new OverBudget();
    const cleaned = clean_frame_css(text, pass.remoteImages);
    if (cleaned.remoteImages) pass.foundRemote = true;
    return cleaned.css;
  };
  for (const style of Array.from(doc.querySelectorAll("style"))) {
    style.textContent = css(style.textContent ?? "");
  }
  let attributes = 0;
  for (const element of Array.from(doc.querySelectorAll("*"))) {
    const list = Array.from(element.attributes);
    attributes += list.length;
    if (list.length > budget.attributesPerElement || attributes > budget.attributes) {
      throw new OverBudget();
    }
    const link = LINK_ELEMENTS.has(element.localName);
    for (const attribute of list) {
      const name = attribute.name.toLowerCase();
      const value = scheme_text(attribute.value);
      let removed =
        name.startsWith("on") ||
        name.includes(":") ||
        MAIL_FETCHING_ATTRIBUTES.has(name) ||
        (pass.editor && EDITOR_ATTRIBUTES.has(name)) ||
        value.startsWith("javascript:") ||
        (name === "href" && (!link || !SAFE_LINK.test(value)));
      const holders = MAIL_IMAGE_ATTRIBUTES.get(name);
      if (!removed && holders && !DATA_IMAGE.test(value)) {
        const picture = remote_address(value) && holders.has(element.localName);
        if (picture) pass.foundRemote = true;
        removed = !(picture && pass.remoteImages);
      }
      if (removed) {
        element.removeAttribute(attribute.name);
      } else if (name === "style") {
        const cleaned = css(attribute.value);
        if (cleaned.trim() === "") element.removeAttribute(attribute.name);
        else element.setAttribute(attribute.name, cleaned);
      }
    }
    if (pass.editor) {
      // A link in the editor opens nothing; what was opened in a new window keeps no opener.
      if (element.getAttribute("target") === "_blank") element.setAttribute("rel", "noopener noreferrer");
    } else if (link && element.hasAttribute("href")) {
      element.setAttribute("target", "_blank");
      element.setAttribute("rel", "noopener noreferrer");
    }
  }
  if (pass.editor) return doc.body?.innerHTML ?? "";
  // A frameset document has no body, and a document may lack a head: what is left is what exists.
  return (doc.head?.innerHTML ?? "") + (doc.body?.innerHTML ?? "");
}

function clean_compose_tree(doc: Document): string {
  remove_all(doc, COMPOSE_REMOVED);
  remove_all(doc, REPARSED);
  remove_comments_and_foreign(doc);
  for (const element of Array.from(doc.querySelectorAll("*"))) {
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const value = scheme_text(attribute.value);
      const removed =
        name.startsWith("on") ||
        ["srcdoc", "formaction", "action"].includes(name) ||
        value.startsWith("javascript:") ||
        (name === "style" && DANGEROUS_STYLE.test(attribute.value)) ||
        (name === "href" && !SAFE_LINK.test(value)) ||
        (name === "src" && !COMPOSE_IMAGE.test(value));
      if (removed) element.removeAttribute(attribute.name);
    }
    if (element.getAttribute("target") === "_blank") element.setAttribute("rel", "noopener noreferrer");
  }
  return doc.body?.innerHTML ?? "";
}

// Runs `clean` until its output reads back as itself; a text that never settles is escaped.
function until_stable(text: string, clean: (doc: Document) => string): string {
  const html = parser();
  if (!html) return escape_markup_text(text);
  let current = text;
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const next = clean(html.parseFromString(current, "text/html"));
    if (next === current) return next;
    current = next;
  }
  return escape_markup_text(text);
}

// Why a mail body is shown as its text rather than as the document it is.
export type TextFormReason = "large" | "failed";

export interface MailCleaning {
  html: string;
  remoteImages: boolean; // whether the mail refers to pictures on the web, shown or not
  textForm?: TextFormReason; // set when `html` is not the document but only its text
  text?: MailText; // the text form, when it was read from the document already parsed
}

// The cleaned document of a mail body, with its remote pictures kept only when `remoteImages`.
// It never throws: a body that is too large to lay out, or that cannot be cleaned at all, comes
// back as its text form.
export function clean_mail_html(
  html: string,
  options: { remoteImages: boolean; budget?: MailBudget },
): MailCleaning {
  const budget = options.budget ?? MAIL_BUDGET;
  const pass: MailPass = { budget, remoteImages: options.remoteImages, foundRemote: false, styleLength: 0, editor: false };
  try {
    if (html.length > budget.sourceLength || tag_attributes_over(html, budget.attributesPerElement)) {
      throw new OverBudget();
    }
    const cleaned = until_stable(html, (doc) => {
      pass.styleLength = 0;
      return clean_mail_tree(doc, pass);
    });
    return { html: cleaned, remoteImages: pass.foundRemote };
  } catch (error) {
    const reason: TextFormReason = error instanceof OverBudget ? "large" : "failed";
    return { html: "", remoteImages: false, textForm: reason };
  }
}

// The quoted original of a reply or a forward, cleaned by the frame's rules with the reader's state
// for that message (`remoteImages`), and then of what only a document of its own may hold. It is
// parsed and written once: the frame's budget bounds the work, and what the rules leave reads back
// as itself (comments, foreign content and the elements a parser reads differently are gone). It
// never throws: beyond the budget, or without a parser, it comes back as the text form.
export function clean_quoted_html(
  html: string,
  options: { remoteImages: boolean; budget?: MailBudget },
): MailCleaning {
  const budget = options.budget ?? MAIL_BUDGET;
  const pass: MailPass = { budget, remoteImages: options.remoteImages, foundRemote: false, styleLength: 0, editor: true };
  let doc: Document | undefined;
  try {
    if (html.length > budget.sourceLength || tag_attributes_over(html, budget.attributesPerElement)) {
      throw new OverBudget();
    }
    const html_parser = parser();
    if (!html_parser) return { html: "", remoteImages: false, textForm: "failed" };
    doc = html_parser.parseFromString(html, "text/html");
    const cleaned = clean_mail_tree(doc, pass);
    return { html: cleaned, remoteImages: pass.foundRemote };
  } catch (error) {
    const reason: TextFormReason = error instanceof OverBudget ? "large" : "failed";
    // A document over the budget is read for its text as it stands: what the cleaning removed
    // before it stopped holds no text that the text form shows.
    let text: MailText | undefined;
    try {
      if (doc && reason === "large") text = text_form_of(document_text(doc, budget.textLength), budget.textLength, false);
    } catch {
      text = undefined;
    }
    return { html: "", remoteImages: false, textForm: reason, text };
  }
}

export function sanitize_mail_html(html: string, remoteImages = false): string {
  return clean_mail_html(html, { remoteImages }).html;
}

export function sanitize_compose_html(html: string): string {
  return until_stable(html, clean_compose_tree);
}

const TEXT_SKIPPED = "head,style,script,noscript,template,title,svg,math,xmp,noembed,noframes";
const TEXT_BREAKS = new Set([
  "address", "article", "aside", "blockquote", "br", "dd", "div", "dl", "dt", "figure", "footer",
  "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p", "pre",
  "section", "table", "tr", "ul",
]);

export interface MailText {
  text: string;
  cut: boolean; // whether the text went on beyond what is given
}

// The readable text of a mail body, at most `limit` code units of it, lines kept at the block
// boundaries. Only the start of a very large body is read. Without a parser, or when the parser
// fails, the markup is stripped by pattern: the text is shown escaped either way.
export function mail_text_form(html: string, budget = MAIL_BUDGET): MailText {
  const source = html.slice(0, budget.sourceLength);
  let text: string;
  try {
    // The text needs no attributes: a tag long enough to hold too many is read as its bare name.
    const tags = source.replace(long_tags(budget.attributesPerElement), (tag) => /^<[^\s/]*/.exec(tag)![0]);
    const doc = parser()?.parseFromString(tags, "text/html");
    if (!doc) throw new Error("no document");
    text = document_text(doc, budget.textLength);
  } catch {
    text = source.replace(/<(?:style|script)\b[\s\S]*?<\/(?:style|script)\s*>/gi, "").replace(/<[^>]*>?/g, "");
  }
  return text_form_of(text, budget.textLength, html.length > source.length);
}

function text_form_of(found: string, limit: number, sourceCut: boolean): MailText {
  const text = found.replace(/\n{3,}/g, "\n\n").trim();
  return { text: text.slice(0, limit), cut: text.length > limit || sourceCut };
}

// The text of a parsed mail document, up to a little more than `limit` code units of it.
function document_text(doc: Document, limit: number): string {
  const root = doc.body ?? doc.documentElement;
  if (!root) throw new Error("no document");
  for (const skipped of Array.from(root.querySelectorAll(TEXT_SKIPPED))) skipped.remove();
  // Pieces joined once: reading the end of a growing string would copy it at every step.
  const pieces: string[] = [];
  let length = 0;
  let atBreak = true;
  const walker = doc.createTreeWalker(root, 0x1 | 0x4 /* elements, text */);
  for (let node = walker.nextNode(); node && length <= limit; node = walker.nextNode()) {
    const piece: string = node.nodeType === 3 ? (node.nodeValue ?? "") : TEXT_BREAKS.has((node as Element).localName) && !atBreak ? "\n" : "";
    if (!piece) continue;
    pieces.push(piece);
    length += piece.length;
    atBreak = piece.endsWith("\n");
  }
  return pieces.join("");
}

// One recipient field split at commas and semicolons outside quotes and angle brackets.
export function split_recipient_list(text: string): string[] {
  const parts: string[] = [];
  let current = "";
  let quoted = false;
  let angle = 0;
  for (const char of text) {
    if (char === '"') quoted = !quoted;
    else if (!quoted && char === "<") angle++;
    else if (!quoted && char === ">") angle = Math.max(0, angle - 1);
    if (!quoted && angle === 0 && (char === "," || char === ";")) {
      if (current.trim()) parts.push(current.trim());
      current = "";
      continue;
    }
    current += char;
  }
  if (current.trim()) parts.push(current.trim());
  return parts;
}

// The bare address of "Name <a@b>" or "a@b", in lower case; empty when there is none.
export function find_email_address(text: string): string {
  const angled = /<([^<>\s]+@[^<>\s]+)>/.exec(text);
  if (angled) return angled[1].toLowerCase();
  const bare = /[^\s<>"',;]+@[^\s<>"',;]+/.exec(text);
  return bare ? bare[0].toLowerCase() : "";
}
