// What the compose dialog opens with: the drafts of a reply, a reply to all and a forward, their
// subjects, the quoted message, and the recipient lists they are made from.

import { is_valid_email_address, normalize_email_address } from "../accounts/providers";
import { plain_text_over_budget, text_form_html } from "../mail/document";
import { clean_quoted_html, escape_markup_text, MAIL_BUDGET, split_recipient_list, type MailBudget } from "../mail/sanitize";
import { extract_address } from "../menus/folders";
import type { AppConfig, CachedMessage, OutgoingAttachment } from "../records";
import { format_long_date } from "../shell/config";
import * as texts from "../texts";
import { named_recipient, named_recipient_list, reply_threading } from "./replies";

export { split_recipient_list };

export interface ComposeDraft {
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  body?: string;
  sourceMessageId?: string;
  reuseSourceAttachments?: boolean;
  // A reply's place in its conversation (replies.ts).
  inReplyTo?: string;
  references?: string;
  // A draft kept by "Salvar rascunho": its body already holds the signature, and its files come
  // back as they were.
  keptAttachments?: OutgoingAttachment[];
}

// A draft kept in the shell's memory until the next new message of its account.
export interface KeptDraft {
  accountId: string;
  draft: ComposeDraft;
}

export function parse_recipient_list(text: string): string[] {
  const seen = new Set<string>();
  const result: string[] = [];
  for (const entry of split_recipient_list(text)) {
    const address = extract_address(entry);
    if (!is_valid_email_address(address)) continue;
    const key = normalize_email_address(address);
    if (seen.has(key)) continue;
    seen.add(key);
    result.push(address);
  }
  return result;
}

function prefixed_subject(subject: string, prefix: string): string {
  if (subject.trim().toLowerCase().startsWith(prefix.toLowerCase().trim())) return subject;
  return `${prefix}${subject || texts.NO_SUBJECT}`;
}

export function reply_subject(subject: string): string {
  return prefixed_subject(subject, "Re: ");
}

export function forward_subject(subject: string): string {
  return prefixed_subject(subject, "Enc: ");
}

const TAG_START = /<\/?[a-z]/i;

// Whether the text holds a tag: "<", an optional "/", a letter, anything, ">". Read in one pass:
// the first opening is the one with the most text after it.
function holds_tag(text: string): boolean {
  const start = TAG_START.exec(text);
  return start !== null && text.indexOf(">", start.index + start[0].length) >= 0;
}

// The frame's budget, with a shorter text form: the quote is laid out in the page itself, where
// every character of it is part of an editor.
const QUOTE_BUDGET: MailBudget = { ...MAIL_BUDGET, textLength: 50_000 };

// The quoted original as the editor shows it: mail through the reading frame's rules, with its
// remote pictures only when the reader allowed them (`remoteImages`), and any body over the
// frame's budget as its text form, so that no quote holds the page.
export function text_to_compose_html(text: string, remoteImages = false): string {
  if (text.trim() === "") return "<p></p>";
  if (text.length > QUOTE_BUDGET.sourceLength) return text_form_html(text, "large", QUOTE_BUDGET);
  if (holds_tag(text)) {
    const cleaned = clean_quoted_html(text, { remoteImages, budget: QUOTE_BUDGET });
    return cleaned.textForm ? text_form_html(text, cleaned.textForm, QUOTE_BUDGET, cleaned.text) : cleaned.html;
  }
  if (plain_text_over_budget(text, QUOTE_BUDGET)) return text_form_html(text, "large", QUOTE_BUDGET);
  return escape_markup_text(text).replace(/\r?\n/g, "<br />");
}

// `remoteImages`: whether the reader allowed this message's remote pictures.
export function quote_message(message: CachedMessage, remoteImages = false): string {
  const date = escape_markup_text(format_long_date(message.receivedAt));
  const from = escape_markup_text(message.fromAddr);
  const source = message.body || message.bodyPreview || "";
  return (
    "<p><br></p>" +
    `<div class="compose-quoted-meta">${texts.quoted_header(date, from)}</div>` +
    `<blockquote>${text_to_compose_html(source, remoteImages)}</blockquote>`
  );
}

function source_attachments(message: CachedMessage): Pick<ComposeDraft, "sourceMessageId" | "reuseSourceAttachments"> {
  return { sourceMessageId: message.id, reuseSourceAttachments: message.hasAttachments };
}

// Each builder takes whether the reader allowed the message's remote pictures.
export function reply_draft(message: CachedMessage, remoteImages = false): ComposeDraft {
  return {
    to: extract_address(message.fromAddr),
    subject: reply_subject(message.subject),
    body: quote_message(message, remoteImages),
    ...reply_threading(message),
  };
}

export function reply_all_draft(message: CachedMessage, config: AppConfig, remoteImages = false): ComposeDraft {
  const account = config.accounts.find((item) => item.id === message.accountId);
  const own = account ? normalize_email_address(account.email) : "";
  const senderKey = normalize_email_address(extract_address(message.fromAddr));
  const key = (entry: string) => normalize_email_address(extract_address(entry));
  const others = named_recipient_list(message.toAddr).filter((entry) => key(entry) !== own);
  const base = {
    subject: reply_subject(message.subject),
    body: quote_message(message, remoteImages),
    ...source_attachments(message),
    ...reply_threading(message),
  };
  if (own !== "" && own === senderKey) return { ...base, to: others.join(", ") };
  const cc = others.filter((entry) => key(entry) !== senderKey);
  return { ...base, to: named_recipient(message.fromAddr), cc: cc.join(", ") };
}

export function forward_draft(message: CachedMessage, remoteImages = false): ComposeDraft {
  return {
    subject: forward_subject(message.subject),
    body: quote_message(message, remoteImages),
    ...source_attachments(message),
  };
}
