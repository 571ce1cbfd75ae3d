// The cleaners of mail HTML: one for the sandboxed reading frame, one for HTML that enters an
// editor of the page itself (quoted replies, signatures), and the style-sheet cleaner both use.
// Mail is hostile: each cleaner repeats its pass on its own output until the text no longer
// changes, so nothing that parses differently a second time survives.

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
const MAIL_IMAGE = /^(?:https?:|data:image\/(?:png|gif|jpe?g|webp);base64,)/i;
const COMPOSE_IMAGE = /^(?:https?:|data:image\/)/i;
const DANGEROUS_STYLE = /javascript:|expression\s*\(|behavior\s*:|-moz-binding/i;
const HTML_NAMESPACE = "http://www.w3.org/1999/xhtml";
const MAX_PASSES = 6;

// Scheme checks read the value as a browser resolves it: without blanks and control characters.
function scheme_text(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.trim().replace(/[\u0000-\u0020\u007f]+/g, "").toLowerCase();
}

function parser(): DOMParser | null {
  return typeof DOMParser === "function" ? new DOMParser() : null;
}

function remove_all(root: Document, names: readonly string[]): void {
  for (const element of Array.from(root.querySelectorAll(names.join(",")))) element.remove();
}

function remove_comments_and_foreign(doc: Document): void {
  const walker = doc.createTreeWalker(doc.documentElement, 0x80 | 0x1 /* comments, elements */);
  const doomed: Node[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === 8) doomed.push(node);
    else if ((node as Element).namespaceURI !== HTML_NAMESPACE) doomed.push(node);
  }
  for (const node of doomed) node.parentNode?.removeChild(node);
}

function clean_mail_tree(doc: Document): string {
  remove_all(doc, MAIL_REMOVED);
  remove_all(doc, REPARSED);
  remove_comments_and_foreign(doc);
  for (const style of Array.from(doc.querySelectorAll("style"))) {
    style.textContent = clean_mail_css(style.textContent ?? "");
  }
  for (const element of Array.from(doc.querySelectorAll("*"))) {
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const value = scheme_text(attribute.value);
      const removed =
        name.startsWith("on") ||
        ["srcdoc", "srcset", "action", "formaction", "contenteditable"].includes(name) ||
        value.startsWith("javascript:") ||
        (name === "href" && !SAFE_LINK.test(value)) ||
        (name === "src" && !MAIL_IMAGE.test(value));
      if (removed) {
        element.removeAttribute(attribute.name);
      } else if (name === "style") {
        const css = clean_mail_css(attribute.value);
        if (css.trim() === "") element.removeAttribute(attribute.name);
        else element.setAttribute(attribute.name, css);
      }
    }
    if (element.localName === "a" && element.hasAttribute("href")) {
      element.setAttribute("target", "_blank");
      element.setAttribute("rel", "noopener noreferrer");
    }
  }
  return doc.head.innerHTML + doc.body.innerHTML;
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
  return doc.body.innerHTML;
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

export function sanitize_mail_html(html: string): string {
  return until_stable(html, clean_mail_tree);
}

export function sanitize_compose_html(html: string): string {
  return until_stable(html, clean_compose_tree);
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
