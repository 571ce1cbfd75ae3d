import { describe, expect, it } from "vitest";
import type { CachedMessage, MailAccount } from "../records";
import {
  append_page,
  find_message_account,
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
