// What a reply keeps of the message it answers: its place in the conversation (In-Reply-To and
// References, RFC 5322 section 3.6.4) and the names of the people it goes back to.

import { is_valid_email_address, normalize_email_address } from "../accounts/providers";
import { split_recipient_list } from "../mail/sanitize";
import { extract_address } from "../menus/folders";
import type { CachedMessage } from "../records";

export interface ReplyThreading {
  inReplyTo?: string;
  references?: string;
}

// The first field of that name in a header block, its folded lines joined.
function header_field(raw: string, name: string): string {
  const lower = name.toLowerCase();
  for (const line of raw.replace(/\r?\n[ \t]+/g, " ").split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon > 0 && line.slice(0, colon).trim().toLowerCase() === lower) return line.slice(colon + 1);
  }
  return "";
}

function message_ids(text: string): string[] {
  return text.match(/<[^<>\s]+@[^<>\s]+>/g) ?? [];
}

// The answered message's Message-ID as In-Reply-To; its References (or, without them, its one
// In-Reply-To) followed by that Message-ID as References. A message without headers gives none.
export function reply_threading(message: CachedMessage): ReplyThreading {
  const raw = message.rawHeaders ?? "";
  const id = message_ids(header_field(raw, "Message-ID"))[0];
  let chain = message_ids(header_field(raw, "References"));
  if (chain.length === 0) {
    const parent = message_ids(header_field(raw, "In-Reply-To"));
    if (parent.length === 1) chain = parent;
  }
  if (!id) return chain.length > 0 ? { references: chain.join(" ") } : {};
  return { inReplyTo: id, references: [...chain.filter((item) => item !== id), id].join(" ") };
}

// A recipient as written in the answered message, "Name <address>", or the bare address when it
// had no name or one the send would split or misread (a comma, a semicolon, a quote, a bracket).
export function named_recipient(entry: string): string {
  const address = extract_address(entry);
  const open = entry.indexOf("<");
  if (open < 0) return address;
  let name = entry.slice(0, open).trim();
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).trim();
  // eslint-disable-next-line no-control-regex
  if (name === "" || /[,;"<>\\\u0000-\u001f\u007f]/.test(name)) return address;
  return `${name} <${address}>`;
}

// The valid recipients of a list, each once by its normalised address, with their names kept.
export function named_recipient_list(text: string): string[] {
  const seen = new Set<string>();
  const result: string[] = [];
  for (const entry of split_recipient_list(text)) {
    const address = extract_address(entry);
    if (!is_valid_email_address(address)) continue;
    const key = normalize_email_address(address);
    if (seen.has(key)) continue;
    seen.add(key);
    result.push(named_recipient(entry));
  }
  return result;
}
