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

// Whether `a` lists after `b`: the search's order is the newest first, then the greater id.
function lists_after(a: CachedMessage, b: CachedMessage): boolean {
  return a.receivedAt < b.receivedAt || (a.receivedAt === b.receivedAt && a.id < b.id);
}

// Whether the first pages read again, `head`, reach down to what is loaded: when they do not,
// more new mail lies between their last row and the loaded list's first, and the next page must
// be read before they are merged. A last page that is not full is the end of the list.
export function reaches_loaded(loaded: CachedMessage[], head: CachedMessage[], lastPageFull: boolean): boolean {
  if (!lastPageFull || loaded.length === 0 || head.length === 0) return true;
  return !lists_after(loaded[0], head[head.length - 1]);
}

// The first pages read again into what is loaded. Their messages replace their namesakes, bodies
// kept; loaded messages inside the span they cover that they no longer hold are gone. Those
// beyond their span stay where they are, so further pages and a selection far down survive, and
// the next page's offset (the loaded count) still lines up with the search. A last page that is
// not full ends the whole list.
export function merge_first_page(
  loaded: CachedMessage[],
  head: CachedMessage[],
  lastPageFull = head.length === PAGE_SIZE,
): CachedMessage[] {
  const merged = merge_message_bodies(loaded, head);
  if (!lastPageFull) return merged;
  const last = head[head.length - 1];
  const known = new Set(head.map((message) => message.id));
  return [...merged, ...loaded.filter((message) => !known.has(message.id) && lists_after(message, last))];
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
