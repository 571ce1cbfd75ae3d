// The signature editor's choices over the configuration: which signature an account edits, the
// configuration a save hands over, and the markup the ribbon inserts.

import { escape_markup_text } from "../mail/sanitize";
import type { AppConfig, SignatureConfig } from "../records";
import * as texts from "../texts";
import {
  clamp_logo_height,
  clamp_logo_width,
  clamp_offset,
  clean_signature_html,
  default_signature,
  NO_ACCOUNT_ID,
  normalize_signature,
} from "./signature";

// The first signature of the account, else a new one (not stored until saved).
export function account_signature(config: AppConfig, account_id: string): SignatureConfig {
  const owner = account_id || NO_ACCOUNT_ID;
  const stored = config.signatures.find((signature) => signature.accountId === owner);
  return stored ? normalize_signature(stored, owner) : default_signature(owner);
}

// The configuration to save: a copy holding the cleaned, clamped record in place of the one with
// its id (or appended), with the owning account pointing at it.
export function config_with_signature(
  config: AppConfig,
  signature: SignatureConfig,
  account_id: string,
): AppConfig {
  const next = structuredClone(config);
  const record: SignatureConfig = {
    ...signature,
    accountId: account_id || signature.accountId,
    html: clean_signature_html(signature.html),
    logoWidth: clamp_logo_width(signature.logoWidth),
    logoHeight: clamp_logo_height(signature.logoHeight),
    logoOffsetX: clamp_offset(signature.logoOffsetX),
    logoOffsetY: clamp_offset(signature.logoOffsetY),
    bodyOffsetX: clamp_offset(signature.bodyOffsetX),
    bodyOffsetY: clamp_offset(signature.bodyOffsetY),
  };
  const index = next.signatures.findIndex((stored) => stored.id === record.id);
  if (index >= 0) next.signatures[index] = record;
  else next.signatures.push(record);
  for (const account of next.accounts) if (account.id === record.accountId) account.signatureId = record.id;
  return next;
}

// An offset while it is typed: an optional leading "-", then the digits.
export function typed_offset(text: string): string {
  return (text.trimStart().startsWith("-") ? "-" : "") + text.replace(/\D/g, "");
}

export function typed_digits(text: string): string {
  return text.replace(/\D/g, "");
}

export function link_html(answer: string): string {
  const address = escape_markup_text(answer.trim());
  return `<a href="${address}" target="_blank" rel="noreferrer">${address}</a>`;
}

const CELL = "border:1px solid #cbd5e1;padding:8px 10px;";

export function table_html(): string {
  const cell = (text: string) => `<td style="${CELL}">${text}</td>`;
  return (
    `<table style="border-collapse:collapse;width:100%;max-width:520px;margin:8px 0;"><tbody>` +
    `<tr>${cell(texts.SIGNATURE_TABLE_HEAD_1)}${cell(texts.SIGNATURE_TABLE_HEAD_2)}</tr>` +
    `<tr>${cell(texts.SIGNATURE_TABLE_VALUE)}${cell(texts.SIGNATURE_TABLE_VALUE)}</tr>` +
    `</tbody></table>`
  );
}

export const DIVIDER_HTML = '<hr style="border:none;border-top:1px solid #cbd5e1;margin:12px 0;">';
