// An account's signature: its defaults, the clamps of its numbers, its HTML for the preview, the
// compose editor and every sent message, and the cleaning of the text block's HTML.

import { escape_markup_text, sanitize_compose_html } from "../mail/sanitize";
import type { SignatureConfig } from "../records";

export const DEFAULT_SIGNATURE_NAME = "Assinatura principal";
export const DEFAULT_SIGNATURE_HTML = "<p>Atenciosamente,<br><strong>Velto</strong></p>";
export const DEFAULT_SIGNATURE_FONT = "Segoe UI";
export const DEFAULT_SIGNATURE_COLOR = "#1f2937";
export const DEFAULT_SIGNATURE_SIZE = "14";
export const DEFAULT_LOGO_WIDTH = "180";
// The owner of a signature made while no account exists.
export const NO_ACCOUNT_ID = "default";

export const SIGNATURE_FONTS: readonly string[] = [
  "Segoe UI",
  "Arial",
  "Calibri",
  "Verdana",
  "Tahoma",
  "Georgia",
  "Times New Roman",
];
export const SIGNATURE_SIZES: readonly string[] = ["10", "11", "12", "14", "16", "18", "20", "24", "28", "32"];

export const LOGO_MIN = 20;
export const LOGO_MAX = 1200;
export const OFFSET_LIMIT = 600;
const FONT_SIZE_MIN = 8;
const FONT_SIZE_MAX = 72;

// A version 4 UUID; getRandomValues works outside secure contexts too.
function new_signature_id(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function default_signature(account_id: string): SignatureConfig {
  return {
    id: new_signature_id(),
    accountId: account_id || NO_ACCOUNT_ID,
    name: DEFAULT_SIGNATURE_NAME,
    html: DEFAULT_SIGNATURE_HTML,
    fontFamily: DEFAULT_SIGNATURE_FONT,
    color: DEFAULT_SIGNATURE_COLOR,
    size: DEFAULT_SIGNATURE_SIZE,
    logoPath: "",
    logoWidth: DEFAULT_LOGO_WIDTH,
    logoHeight: "",
    logoOffsetX: "0",
    logoOffsetY: "0",
    bodyOffsetX: "0",
    bodyOffsetY: "0",
  };
}

export function normalize_signature(
  signature: SignatureConfig | null | undefined,
  account_id: string,
): SignatureConfig {
  if (!signature) return default_signature(account_id);
  return {
    ...signature,
    accountId: signature.accountId || account_id,
    logoWidth: clamp_logo_width(signature.logoWidth),
    logoHeight: clamp_logo_height(signature.logoHeight),
    logoOffsetX: clamp_offset(signature.logoOffsetX),
    logoOffsetY: clamp_offset(signature.logoOffsetY),
    bodyOffsetX: clamp_offset(signature.bodyOffsetX),
    bodyOffsetY: clamp_offset(signature.bodyOffsetY),
  };
}

function limit(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(high, value));
}

// The digits of `text` as a number in low..high, as text; `fallback` when there are none.
function clamp_digits(text: string, low: number, high: number, fallback: string): string {
  const digits = (text ?? "").replace(/\D/g, "");
  if (!digits) return fallback;
  return String(limit(Number(digits), low, high));
}

export function clamp_logo_width(text: string): string {
  return clamp_digits(text, LOGO_MIN, LOGO_MAX, DEFAULT_LOGO_WIDTH);
}

// An empty height means the image keeps its proportion.
export function clamp_logo_height(text: string): string {
  return clamp_digits(text, LOGO_MIN, LOGO_MAX, "");
}

export function parse_offset(text: string): number {
  const match = /-?\d+/.exec((text ?? "").trim());
  if (!match) return 0;
  const value = Number(match[0]);
  // Adding 0 turns -0 into 0.
  return value + 0;
}

export function clamp_offset(text: string): string {
  return String(limit(parse_offset(text), -OFFSET_LIMIT, OFFSET_LIMIT) + 0);
}

export function clamp_font_size(text: string): string {
  return clamp_digits(text, FONT_SIZE_MIN, FONT_SIZE_MAX, DEFAULT_SIGNATURE_SIZE);
}

// A value placed inside a style attribute. The characters that could end the declaration, open a
// block or start an escape go before escaping, so the entities the escaping writes stay whole.
export function css_text(text: string): string {
  return escape_markup_text((text ?? "").replace(/[;{}\\`]/g, ""));
}

export function logo_image_html(source: string, width: string, alt: string, height: string): string {
  const src = (source ?? "").trim();
  if (!src) return "";
  const w = clamp_logo_width(width);
  const h = clamp_logo_height(height);
  const height_attribute = h ? ` height="${h}"` : "";
  const height_style = h ? `${h}px` : "auto";
  return (
    `<img src="${escape_markup_text(src)}" alt="${escape_markup_text(alt ?? "")}" width="${w}"${height_attribute}` +
    ` style="display:block;width:${w}px;height:${height_style};max-width:100%;margin-bottom:10px;object-fit:contain;">`
  );
}

function or_default(value: string, fallback: string): string {
  return (value ?? "").trim() ? value : fallback;
}

export function render_signature_html(signature: SignatureConfig | null | undefined): string {
  if (!signature) return "";
  const font = css_text(or_default(signature.fontFamily, DEFAULT_SIGNATURE_FONT));
  const colour = css_text(or_default(signature.color, DEFAULT_SIGNATURE_COLOR));
  const size = clamp_font_size(signature.size);
  const body =
    `<div data-signature-body="true" style="display:inline-block;position:relative;` +
    `left:${clamp_offset(signature.bodyOffsetX)}px;top:${clamp_offset(signature.bodyOffsetY)}px;` +
    `vertical-align:top;max-width:100%;font-family:${font};color:${colour};font-size:${size}px;line-height:1.4;">` +
    // Saved signatures are clean already; this pass keeps a hand-edited file from putting active
    // markup into an editor of the page.
    `${clean_signature_html(signature.html)}</div>`;
  const logo = logo_image_html(signature.logoPath, signature.logoWidth, "", signature.logoHeight);
  if (!logo) return body;
  return (
    `<div data-signature-root="true" style="display:inline-block;max-width:100%;vertical-align:top;white-space:normal;">` +
    `<div data-signature-logo="true" style="display:inline-block;position:relative;` +
    `left:${clamp_offset(signature.logoOffsetX)}px;top:${clamp_offset(signature.logoOffsetY)}px;` +
    `vertical-align:top;max-width:100%;">${logo}</div>${body}</div>`
  );
}

// Elements that count as content even without any text.
const CONTENT_ELEMENTS = "img,table,hr,ul,ol,li,blockquote";

export function clean_signature_html(html: string): string {
  const cleaned = sanitize_compose_html(html ?? "");
  if (!cleaned.trim()) return "";
  if (typeof DOMParser !== "function") return cleaned;
  // A parsed document is inert: nothing in it loads or runs.
  const doc = new DOMParser().parseFromString("", "text/html");
  const wrapper = doc.createElement("div");
  wrapper.innerHTML = cleaned;
  const text = (wrapper.textContent ?? "").replace(/\u00a0/g, " ").trim();
  if (!text && !wrapper.querySelector(CONTENT_ELEMENTS)) return "";
  return wrapper.innerHTML;
}
