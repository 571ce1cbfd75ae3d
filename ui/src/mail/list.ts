// The message list's pure rules: the rendered range, paging, the visible filter and the account
// a message belongs to.

import type { CachedMessage, MailAccount } from "../records";
import { find_email_address, split_recipient_list } from "./sanitize";

export const ROW_HEIGHT = 112;
export const OVERSCAN = 5;
export const PAGE_SIZE = 50;
export const LOAD_MORE_DISTANCE = 4 * ROW_HEIGHT;
export const DEFAULT_VIEWPORT = 600;

export interface RowRange {
  start: number;
  end: number; // excluded
}

export function visible_range(count: number, offset: number, height: number): RowRange {
  const viewport = height > 0 ? height : DEFAULT_VIEWPORT;
  return {
    start: Math.max(0, Math.floor(offset / ROW_HEIGHT) - OVERSCAN),
    end: Math.min(count, Math.ceil((offset + viewport) / ROW_HEIGHT) + OVERSCAN),
  };
}

export function wants_more(
  count: number,
  offset: number,
  height: number,
  hasMore: boolean,
  loadingMore: boolean,
): boolean {
  const viewport = height > 0 ? height : DEFAULT_VIEWPORT;
  return hasMore && !loadingMore && count * ROW_HEIGHT - offset - viewport < LOAD_MORE_DISTANCE;
}

export function merge_message_bodies(previous: CachedMessage[], next: CachedMessage[]): CachedMessage[] {
  if (previous.length === 0 || next.length === 0) return next;
  const bodies = new Map<string, string>();
  for (const message of previous) if (message.body) bodies.set(message.id, message.body);
  return next.map((message) => {
    if (message.body) return message;
    const body = bodies.get(message.id);
    return body ? { ...message, body } : message;
  });
}

// A further page: only the ids not loaded yet, bodies kept.
export function append_page(loaded: CachedMessage[], page: CachedMessage[]): CachedMessage[] {
  const known = new Set(loaded.map((message) => message.id));
  const fresh = merge_message_bodies(loaded, page).filter((message) => {
    if (known.has(message.id)) return false;
    known.add(message.id);
    return true;
  });
  return [...loaded, ...fresh];
}

export function visible_messages(
  loaded: CachedMessage[],
  account: MailAccount | undefined,
  folder: string,
  query: string,
): CachedMessage[] {
  return loaded.filter(
    (message) => (!account || message.accountId === account.id) && (query !== "" || message.folder === folder),
  );
}

// By id first; then by the address the message was sent from (sent mail) or to: an exact
// address match before the looser containment test.
export function find_message_account(
  message: CachedMessage,
  accounts: readonly MailAccount[],
): MailAccount | undefined {
  const byId = accounts.find((account) => account.id === message.accountId);
  if (byId) return byId;
  const text = (message.folder === "sent" ? message.fromAddr : message.toAddr).toLowerCase();
  const email = (account: MailAccount) => account.email.trim().toLowerCase();
  const addresses = split_recipient_list(text).map(find_email_address).filter(Boolean);
  const exact = accounts.find((account) => email(account) !== "" && addresses.includes(email(account)));
  if (exact) return exact;
  return accounts.find((account) => email(account) !== "" && text.includes(email(account)));
}

export function needs_message_refresh(message: CachedMessage | undefined, account: MailAccount | undefined): boolean {
  if (!message || !account) return false;
  const body = message.body ?? "";
  return body.trim() === "" || /cid:|x-attachment-id:/i.test(body);
}
