import { describe, expect, it } from "vitest";
import type { CachedMessage, MailAccount } from "../records";
import {
  append_page,
  find_message_account,
  merge_first_page,
  reaches_loaded,
  merge_message_bodies,
  needs_message_refresh,
  visible_messages,
  visible_range,
  wants_more,
} from "./list";

function message(id: string, fields: Partial<CachedMessage> = {}): CachedMessage {
  return {
    id,
    accountId: "a1",
    folder: "inbox",
    fromAddr: "x@y.com",
    toAddr: "ana@x.com",
    ccAddr: "",
    subject: id,
    bodyPreview: "",
    rawHeaders: "",
    receivedAt: "2026-03-02T12:00:00Z",
    isRead: false,
    isImportant: false,
    hasAttachments: false,
    ...fields,
  };
}

function account(id: string, email: string): MailAccount {
  return { id, email } as MailAccount;
}

describe("the virtual range", () => {
  it.each([
    ["10,000 rows at offset 112,000", 10000, 112000, 600, 995, 1011],
    ["the top", 10000, 0, 600, 0, 11],
    ["an unmeasured viewport counts as 600", 10000, 0, 0, 0, 11],
    ["the end", 120, 120 * 112 - 600, 600, 109, 120],
    ["a short list", 3, 0, 600, 0, 3],
  ])("renders %s", (_name, count, offset, height, start, end) => {
    expect(visible_range(count, offset, height)).toEqual({ start, end });
  });

  it.each([
    ["within 448 px of the end", 50, 50 * 112 - 600 - 447, true, false, true],
    ["exactly 448 px from the end", 50, 50 * 112 - 600 - 448, true, false, false],
    ["while a page is loading", 50, 50 * 112 - 600, true, true, false],
    ["with no more pages", 50, 50 * 112 - 600, false, false, false],
  ])("asks for more %s: %s", (_name, count, offset, hasMore, loading, wanted) => {
    expect(wants_more(count, offset, 600, hasMore, loading)).toBe(wanted);
  });
});

describe("the loaded messages", () => {
  it("keeps bodies the new list lacks", () => {
    const old = [message("a", { body: "corpo a" }), message("b", { body: "corpo b" })];
    const fresh = [message("a"), message("b", { body: "novo" }), message("c")];
    expect(merge_message_bodies(old, fresh).map((m) => m.body)).toEqual(["corpo a", "novo", undefined]);
    expect(merge_message_bodies([], fresh)).toBe(fresh);
    expect(merge_message_bodies(old, [])).toEqual([]);
  });

  it("lists an id in two pages once", () => {
    const first = [message("a", { body: "x" }), message("b")];
    expect(append_page(first, [message("b"), message("c"), message("c")]).map((m) => m.id)).toEqual(["a", "b", "c"]);
  });

  it("shows the active account's mail of the folder, all folders while searching", () => {
    const loaded = [message("a"), message("b", { folder: "sent" }), message("c", { accountId: "a2" })];
    const a1 = account("a1", "ana@x.com");
    expect(visible_messages(loaded, a1, "inbox", "").map((m) => m.id)).toEqual(["a"]);
    expect(visible_messages(loaded, a1, "inbox", "q").map((m) => m.id)).toEqual(["a", "b"]);
    expect(visible_messages(loaded, undefined, "inbox", "").map((m) => m.id)).toEqual(["a", "c"]);
  });
});

describe("the first page read again", () => {
  // Newest first: index 0 is the newest of the loaded ones, received at minute 500 - index.
  const at = (minute: number) => new Date(Date.UTC(2026, 2, 2, 0, minute)).toISOString();
  const inbox = (count: number, from = 0) =>
    Array.from({ length: count }, (_, index) => message(`m${from + index}`, { receivedAt: at(500 - from - index) }));
  const ids = (list: CachedMessage[]) => list.map((m) => m.id);
  const same = (count: number) => Array.from({ length: count }, (_, index) => message(`m${99 - index}`, { receivedAt: at(1) }));

  it.each([
    // [name, loaded, page, expected ids]
    ["new mail on top keeps the further pages", inbox(100), [message("new", { receivedAt: at(600) }), ...inbox(49)],
      ["new", ...ids(inbox(100))]],
    ["a message gone from the page's span leaves", inbox(100), [...inbox(10), ...inbox(40, 11)],
      [...ids(inbox(10)), ...ids(inbox(89, 11))]],
    ["nothing new changes nothing", inbox(120), inbox(50), ids(inbox(120))],
    ["a page that is not full is the whole list", inbox(100), inbox(20), ids(inbox(20))],
    // At one time the greater id lists first: m99, m98 ... m40, and "n" before them all.
    ["at the same time, by id", same(60), [message("n", { receivedAt: at(1) }), ...same(49)], ["n", ...ids(same(60))]],
  ])("%s", (_name, loaded, page, expected) => {
    expect(ids(merge_first_page(loaded, page))).toEqual(expected);
  });

  it("reads on while a full page of new mail has not reached the loaded list, then keeps every page", () => {
    // 60 new messages above 100 loaded: the first page alone holds only new mail.
    const fresh = Array.from({ length: 60 }, (_, index) => message(`n${index}`, { receivedAt: at(600 - index) }));
    const loaded = inbox(100);
    const pages = [...fresh, ...inbox(40)];
    expect(reaches_loaded(loaded, fresh.slice(0, 50), true)).toBe(false);
    expect(reaches_loaded(loaded, pages, true)).toBe(true);
    expect(reaches_loaded(loaded, fresh.slice(0, 30), false)).toBe(true);
    expect(reaches_loaded([], fresh.slice(0, 50), true)).toBe(true);
    expect(ids(merge_first_page(loaded, pages, true))).toEqual([...ids(fresh), ...ids(inbox(100))]);
    // The same mail merged a page at a time would have lost n50 to n59 between the pages.
    expect(ids(merge_first_page(loaded, fresh.slice(0, 50)))).not.toContain("n50");
  });

  it("takes the page's version of a message and keeps loaded bodies", () => {
    const loaded = inbox(60).map((m, index) => (index === 3 ? { ...m, body: "corpo" } : m));
    const page = inbox(50).map((m) => ({ ...m, isRead: true }));
    const merged = merge_first_page(loaded, page);
    expect(merged[3]).toMatchObject({ isRead: true, body: "corpo" });
    expect(merged[55].isRead).toBe(false);
  });
});

describe("the account of a message", () => {
  const accounts = [account("j", "jimbob@x.com"), account("b", " Bob@X.com "), account("s", "sent@x.com")];
  it.each([
    ["by id", message("m", { accountId: "s" }), "s"],
    ["an exact address before a containing one", message("m", { accountId: "?", toAddr: "Bob <bob@x.com>" }), "b"],
    ["the address of a quoted name with a comma", message("m", { accountId: "?", toAddr: '"bob@x.com, Equipe" <sent@x.com>' }), "s"],
    ["the containing address as the fallback", message("m", { accountId: "?", toAddr: "jimbob@x.com.br" }), "j"],
    ["a sent message by its sender", message("m", { accountId: "?", folder: "sent", fromAddr: "sent@x.com", toAddr: "bob@x.com" }), "s"],
    ["none", message("m", { accountId: "?", toAddr: "ze@y.com" }), undefined],
  ])("finds it %s", (_name, item, id) => {
    expect(find_message_account(item, accounts)?.id).toBe(id);
  });

  it.each([
    ["a blank body", message("m", { body: " " }), true],
    ["a cid image", message("m", { body: '<img src="CID:x">' }), true],
    ["an attachment id", message("m", { body: "X-Attachment-Id: 1" }), true],
    ["a whole body", message("m", { body: "oi" }), false],
  ])("refreshes %s: %s", (_name, item, wanted) => {
    expect(needs_message_refresh(item, accounts[0])).toBe(wanted);
    expect(needs_message_refresh(item, undefined)).toBe(false);
  });
});
