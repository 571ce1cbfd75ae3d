// A message body as the document of its sandboxed frame, and the small formats of the list and
// the reading pane.

import * as texts from "../texts";
import {
  clean_mail_html,
  escape_markup_text,
  longest_run,
  MAIL_BUDGET,
  mail_text_form,
  type MailBudget,
  type MailText,
  type TextFormReason,
} from "./sanitize";

export { escape_markup_text };

// The frame's policy while remote images are blocked, and once the reader has allowed them. Only
// pictures are ever let through: no font, style sheet or anything else comes from the web.
export const BLOCKED_IMAGES_POLICY =
  "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'; object-src 'none'; script-src 'none'";
export const ALLOWED_IMAGES_POLICY =
  "default-src 'none'; img-src https: http: data:; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'; object-src 'none'; script-src 'none'";

export type DocumentMode = "dark" | "light";

const RENDER_CACHE_LIMIT = 100;
// The documents' length together, in UTF-16 code units: a hundred large newsletters would
// otherwise hold a hundred megabytes for a page that shows one of them at a time.
export const RENDER_CACHE_LENGTH_LIMIT = 4 * 1_048_576;
const renderCache = new Map<string, string>();
let renderCacheLength = 0;

// FNV-1a over the UTF-16 code units of the text, unsigned.
export function fnv1a32(text: string): number {
  let hash = 2166136261;
  for (let index = 0; index < text.length; index++) {
    hash ^= text.charCodeAt(index);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

// The allowed flag is part of the key: the same body allowed and blocked are two documents.
export function render_key(messageId: string, text: string, mode: DocumentMode, remoteAllowed = false): string {
  const key = `${messageId}:${mode}:${text.length}:${fnv1a32(text)}`;
  return remoteAllowed ? `${key}:remote` : key;
}

export function render_cache_size(): number {
  return renderCache.size;
}

export function render_cache_length(): number {
  return renderCacheLength;
}

export function render_cache_has(key: string): boolean {
  return renderCache.has(key);
}

export function clear_render_cache(): void {
  renderCache.clear();
  renderCacheLength = 0;
}

export function render_mail_document(messageId: string, text: string, dark: boolean, remoteAllowed = false): string {
  const mode: DocumentMode = dark ? "dark" : "light";
  const key = render_key(messageId, text, mode, remoteAllowed);
  const cached = renderCache.get(key);
  if (cached !== undefined) {
    renderCache.delete(key);
    renderCache.set(key, cached);
    return cached;
  }
  const built = build_document(text, mode, remoteAllowed);
  renderCache.set(key, built);
  renderCacheLength += built.length;
  while (renderCache.size > RENDER_CACHE_LIMIT || renderCacheLength > RENDER_CACHE_LENGTH_LIMIT) {
    const [oldest, document] = renderCache.entries().next().value as [string, string];
    renderCache.delete(oldest);
    renderCacheLength -= document.length;
  }
  return built;
}

function document_style(mode: DocumentMode): string {
  const paper = mode === "dark" ? "#f8fbfc" : "#ffffff";
  return [
    ":root { color-scheme: light; }",
    `html, body { width: 100%; max-width: 100%; margin: 0; min-height: 100%; overflow-x: hidden; background: ${paper}; color: #1d2730; }`,
    "body { box-sizing: border-box; padding: 24px; overflow-wrap: anywhere; word-break: break-word; font: 14px/1.6 Arial, sans-serif; }",
    "*, *::before, *::after { box-sizing: border-box; }",
    "img { max-width: 100% !important; height: auto !important; object-fit: contain; }",
    "table { width: 100% !important; max-width: 100% !important; table-layout: fixed; }",
    "td, th { max-width: 100%; overflow-wrap: anywhere; word-break: break-word; }",
    "pre, code { max-width: 100%; white-space: pre-wrap; overflow-wrap: anywhere; }",
    "div, section, article, main { max-width: 100%; }",
    "a { color: #1659c0; }",
    ".plain-text { white-space: normal; }",
  ].join("\n");
}

function build_document(text: string, mode: DocumentMode, remoteAllowed: boolean): string {
  const policy = remoteAllowed ? ALLOWED_IMAGES_POLICY : BLOCKED_IMAGES_POLICY;
  return (
    "<!doctype html><html><head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${policy}">` +
    `<style>${document_style(mode)}</style>` +
    `</head><body>${mail_body_to_html(text, remoteAllowed)}</body></html>`
  );
}

// `budget`: what the frame may be given to lay out (tests hand in small ones).
export function mail_body_to_html(text: string, remoteImages = false, budget = MAIL_BUDGET): string {
  if (text.trim() === "" || is_stylesheet_only(text)) return "<p></p>";
  if (looks_like_mail_html(text)) {
    const cleaned = clean_mail_html(text, { remoteImages, budget });
    return cleaned.textForm ? text_form_html(text, cleaned.textForm, budget) : cleaned.html;
  }
  if (plain_text_over_budget(text, budget)) return text_form_html(text, "large", budget);
  return `<div class="plain-text">${escape_markup_text(text).replace(/\r?\n/g, "<br />")}</div>`;
}

// Whether a plain text body is more than its lines may cost: too long, too many lines, or a run
// without white space too long to break anywhere but between characters.
export function plain_text_over_budget(text: string, budget = MAIL_BUDGET): boolean {
  return (
    text.length > budget.sourceLength ||
    line_count_over(text, budget.elements) ||
    longest_run(text, budget.runLength).longest > budget.runLength
  );
}

function line_count_over(text: string, limit: number): boolean {
  let lines = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) if (++lines > limit) return true;
  return false;
}

// A body shown as its bare text, under a line that says why: one text node whose line breaks the
// style keeps, so that even the longest text costs the layout little. A run of more than a
// thousand characters without white space is given a zero-width space every hundred, where the
// line may break: a shorter piece than a line, so that the line breaker seldom has to break
// between any two characters. `known`: the
// text form, when the caller has read it already.
export function text_form_html(
  body: string,
  reason: TextFormReason,
  budget: MailBudget = MAIL_BUDGET,
  known?: MailText,
): string {
  const { text, cut } =
    known ??
    (looks_like_mail_html(body)
      ? mail_text_form(body, budget)
      : { text: body.slice(0, budget.textLength), cut: body.length > budget.textLength });
  const line = reason === "failed" ? texts.MAIL_TEXT_FORM_FAILED : cut ? texts.MAIL_TEXT_FORM_CUT : texts.MAIL_TEXT_FORM_LARGE;
  const breakable = text.replace(/[^\s\u200b]{1001,}/g, (run) => run.replace(/.{100}(?=.)/gsu, "$&\u200b"));
  return (
    `<p class="text-form-notice"><em>${escape_markup_text(line)}</em></p>` +
    `<div class="plain-text text-form" style="white-space: pre-wrap">${escape_markup_text(breakable)}</div>`
  );
}

const HTML_MARKER = /<(?:!doctype|html|head|body|div|p|table|span|style|img|br)\b/i;

export function looks_like_mail_html(text: string): boolean {
  return HTML_MARKER.test(text);
}

const STYLESHEET_START = /^(?:@(?:media|font-face|supports|keyframes)\b|[.#][\w-]+)[\s,{:#.[\]='"-]*?\{/i;
const STYLESHEET_END = /\}\s*$/;
const MARKUP_TAG = /<(?:html|body|div|p|table|span|style)\b/i;

export function is_stylesheet_only(text: string): boolean {
  const trimmed = text.trim();
  return STYLESHEET_START.test(trimmed) && STYLESHEET_END.test(trimmed) && !MARKUP_TAG.test(trimmed);
}

// Whether a message refers to pictures on the web, which the frame shows only once allowed.
export function has_remote_images(text: string): boolean {
  if (!looks_like_mail_html(text) || is_stylesheet_only(text)) return false;
  return clean_mail_html(text, { remoteImages: false }).remoteImages;
}

const LIST_DATE = new Intl.DateTimeFormat("pt-BR", {
  day: "2-digit",
  month: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
});

export function format_list_date(receivedAt: string): string {
  const time = Date.parse(receivedAt);
  if (Number.isNaN(time)) return receivedAt;
  return LIST_DATE.format(new Date(time));
}

export function format_attachment_size(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}
