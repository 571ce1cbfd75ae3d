// What the compose dialog opens with: the drafts of a reply, a reply to all and a forward, their
// subjects, the quoted message, and the recipient lists they are made from.

import { is_valid_email_address, normalize_email_address } from "../accounts/providers";
import { escape_markup_text, sanitize_compose_html, split_recipient_list } from "../mail/sanitize";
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

const TAG = /<\/?[a-z][\s\S]*>/i;

export function text_to_compose_html(text: string): string {
  if (text.trim() === "") return "<p></p>";
  if (TAG.test(text)) return sanitize_compose_html(text);
  return escape_markup_text(text).replace(/\r?\n/g, "<br />");
}

export function quote_message(message: CachedMessage): string {
  const date = escape_markup_text(format_long_date(message.receivedAt));
  const from = escape_markup_text(message.fromAddr);
  const source = message.body || message.bodyPreview || "";
  return (
    "<p><br></p>" +
    `<div class="compose-quoted-meta">${texts.quoted_header(date, from)}</div>` +
    `<blockquote>${text_to_compose_html(source)}</blockquote>`
  );
}

function source_attachments(message: CachedMessage): Pick<ComposeDraft, "sourceMessageId" | "reuseSourceAttachments"> {
  return { sourceMessageId: message.id, reuseSourceAttachments: message.hasAttachments };
}

export function reply_draft(message: CachedMessage): ComposeDraft {
  return {
    to: extract_address(message.fromAddr),
    subject: reply_subject(message.subject),
    body: quote_message(message),
    ...reply_threading(message),
  };
}

export function reply_all_draft(message: CachedMessage, config: AppConfig): ComposeDraft {
  const account = config.accounts.find((item) => item.id === message.accountId);
  const own = account ? normalize_email_address(account.email) : "";
  const senderKey = normalize_email_address(extract_address(message.fromAddr));
  const key = (entry: string) => normalize_email_address(extract_address(entry));
  const others = named_recipient_list(message.toAddr).filter((entry) => key(entry) !== own);
  const base = {
    subject: reply_subject(message.subject),
    body: quote_message(message),
    ...source_attachments(message),
    ...reply_threading(message),
  };
  if (own !== "" && own === senderKey) return { ...base, to: others.join(", ") };
  const cc = others.filter((entry) => key(entry) !== senderKey);
  return { ...base, to: named_recipient(message.fromAddr), cc: cc.join(", ") };
}

export function forward_draft(message: CachedMessage): ComposeDraft {
  return { subject: forward_subject(message.subject), body: quote_message(message), ...source_attachments(message) };
}
