import { describe, expect, it, vi } from "vitest";
import type { CachedMessage, NotificationConfig } from "../records";
import { ANNOUNCED_KEY, load_announced_ids, store_announced_ids } from "./announced";
import { NewMailNotices } from "./new_mail";
import { truncate_notification_line } from "./notification_text";
import { mail_notification_request, normalize_notification_action } from "./notifications";

const EMOJI = "\u{1F600}"; // two UTF-16 units
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const well_formed = (text: string) => !LONE_SURROGATE.test(text);

describe("truncate_notification_line", () => {
  const cases: [string, string, number, string][] = [
    ["130 characters become 119 and the dots", "a".repeat(130), 120, `${"a".repeat(119)}...`],
    ["a text at the limit stays", "b".repeat(120), 120, "b".repeat(120)],
    ["white space runs become one space", "  Olá\n\t mundo \u00a0 ", 140, "Olá mundo"],
    ["the default limit is 140", "c".repeat(141), undefined as unknown as number, `${"c".repeat(139)}...`],
    // 118 units, then an emoji over units 119 and 120: the cut at 119 would split it.
    ["an emoji at the cut is left out whole", `${"d".repeat(118)}${EMOJI}${"e".repeat(10)}`, 120, `${"d".repeat(118)}...`],
    ["an emoji before the cut is kept", `${"d".repeat(117)}${EMOJI}${"e".repeat(10)}`, 120, `${"d".repeat(117)}${EMOJI}...`],
  ];
  for (const [name, text, limit, expected] of cases) {
    it(name, () => {
      expect(limit === undefined ? truncate_notification_line(text) : truncate_notification_line(text, limit)).toBe(expected);
    });
  }

  it("never leaves a lone surrogate in a cut subject of emoji", () => {
    for (let limit = 3; limit < 40; limit++) {
      const line = truncate_notification_line(EMOJI.repeat(500), limit);
      expect(well_formed(line), `limit ${limit}`).toBe(true);
      expect(line.length).toBeLessThanOrEqual(limit + 2);
    }
  });
});

describe("the native notification request", () => {
  it("cuts each text at its limit and names an unknown sender", () => {
    const request = mail_notification_request("   ", EMOJI.repeat(500), {
      accountId: "ana",
      messageId: "ana:inbox:1",
      preview: "p".repeat(300),
      showPreview: true,
    });
    expect(request).toEqual({
      from: "Remetente desconhecido",
      subject: `${EMOJI.repeat(89)}...`,
      preview: `${"p".repeat(219)}...`,
      accountId: "ana",
      messageId: "ana:inbox:1",
      folderId: "inbox",
    });
    expect(well_formed(request.subject)).toBe(true);
    expect(mail_notification_request("x".repeat(130), "", { showPreview: false, preview: "oi" })).toMatchObject({
      from: `${"x".repeat(119)}...`,
      subject: "Novo e-mail",
      preview: "",
      accountId: null,
      messageId: null,
    });
  });

  it("reads an action payload, keeping only known actions and non-blank ids", () => {
    const cases: [unknown, object][] = [
      [{ action: "delete", accountId: "ana", messageId: "m1", folderId: "inbox" }, { action: "delete", accountId: "ana", messageId: "m1", folderId: "inbox" }],
      [{ action: "archive", accountId: " ", messageId: 7 }, { action: "open", accountId: null, messageId: null, folderId: null }],
      ["flag", { action: "open", accountId: null, messageId: null, folderId: null }],
      [null, { action: "open", accountId: null, messageId: null, folderId: null }],
    ];
    for (const [payload, expected] of cases) expect(normalize_notification_action(payload)).toEqual(expected);
  });
});

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

describe("the announced ids", () => {
  it("keeps the newest 1500 in storage and every one in memory", () => {
    const storage = new MemoryStorage();
    const ids = new Set(Array.from({ length: 1501 }, (_, i) => `m${i + 1}`));
    store_announced_ids(storage, ids);
    const stored = JSON.parse(storage.getItem(ANNOUNCED_KEY)!) as string[];
    expect(stored.length).toBe(1500);
    expect(stored[0]).toBe("m2");
    expect(stored.at(-1)).toBe("m1501");
    expect(ids.has("m1")).toBe(true);
    expect(load_announced_ids(storage).has("m1")).toBe(false);
  });

  it("reads only an array of non-blank texts", () => {
    const cases: [string | null, string[]][] = [
      [null, []],
      ["not json", []],
      ['{"a":1}', []],
      ['["a", "", " ", 3, null, "b"]', ["a", "b"]],
    ];
    for (const [text, expected] of cases) {
      const storage = new MemoryStorage();
      if (text !== null) storage.setItem(ANNOUNCED_KEY, text);
      expect([...load_announced_ids(storage)]).toEqual(expected);
    }
    const refusing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); } };
    expect(load_announced_ids(refusing).size).toBe(0);
    expect(() => store_announced_ids(refusing, new Set(["a"]))).not.toThrow();
  });
});

function message(id: string, fields: Partial<CachedMessage> = {}): CachedMessage {
  return {
    id,
    accountId: "ana",
    folder: "inbox",
    fromAddr: "bia@example.org",
    toAddr: "ana@example.com",
    ccAddr: "",
    subject: `Assunto ${id}`,
    bodyPreview: "",
    rawHeaders: "",
    receivedAt: "2026-03-02T12:00:00Z",
    isRead: false,
    isImportant: false,
    hasAttachments: false,
    ...fields,
  };
}

const DEFAULTS: NotificationConfig = { enabled: true, deliveryStyle: "desktop", showPreview: true, onlyUnread: true };

function notices(answer = true) {
  const shown: string[] = [];
  const texts: string[] = [];
  const storage = new MemoryStorage();
  const announced = new Set<string>();
  const subject = new NewMailNotices({
    storage,
    announced,
    show: async (m) => {
      shown.push(m.id);
      return answer;
    },
    notice: (text) => texts.push(text),
  });
  return { subject, shown, texts, storage, announced };
}

describe("the new-mail notices", () => {
  it("seeds the first answer after the accounts change, even when the settings change first", async () => {
    const { subject, shown, announced } = notices();
    subject.settingsChanged(DEFAULTS);
    subject.inboxChanged([], true);
    // Start-up: the configuration brings the accounts and other notification settings at once.
    subject.enabledAccountsChanged();
    subject.settingsChanged({ ...DEFAULTS, showPreview: false, onlyUnread: false });
    subject.inboxChanged([message("a"), message("b", { isRead: true }), message("c")], true);
    await Promise.resolve();
    expect(shown).toEqual([]);
    expect([...announced]).toEqual(["a", "b", "c"]);

    subject.inboxChanged([message("d"), message("a")], true);
    subject.arrived(message("d"));
    await Promise.resolve();
    expect(shown).toEqual(["d"]);
  });

  it("announces newest first, skips read, local, other folders and switched-off settings", async () => {
    const { subject, shown, storage } = notices();
    subject.settingsChanged(DEFAULTS);
    subject.inboxChanged([], true);
    subject.notify([
      message("old", { receivedAt: "2026-03-01T10:00:00Z" }),
      message("new", { receivedAt: "2026-03-02T10:00:00Z" }),
      message("read", { isRead: true }),
      message("mine", { accountId: "LOCAL" }),
      message("sent", { folder: "sent" }),
    ]);
    await Promise.resolve();
    expect(shown).toEqual(["new", "old"]);
    expect(JSON.parse(storage.getItem(ANNOUNCED_KEY)!)).toEqual(["new", "old"]);

    subject.settingsChanged({ ...DEFAULTS, deliveryStyle: "none" });
    subject.arrived(message("quiet"));
    await Promise.resolve();
    expect(shown).toEqual(["new", "old"]);
  });

  it("shows a message read or flagged in the page at once, in place, announcing nothing", async () => {
    const { subject, shown } = notices();
    subject.settingsChanged(DEFAULTS);
    subject.inboxChanged([message("a"), message("b"), message("c", { isRead: true })], true);
    subject.messageChanged({ id: "b", isRead: true });
    subject.messageChanged({ id: "a", isImportant: true });
    subject.messageChanged({ ...message("c", { isRead: true }), body: "corpo" });
    subject.messageChanged({ id: "elsewhere", isRead: true });
    expect(subject.unifiedInbox.map((m) => [m.id, m.isRead, m.isImportant, m.body ?? null])).toEqual([
      ["a", false, true, null],
      ["b", true, false, null],
      ["c", true, false, "corpo"],
    ]);
    await Promise.resolve();
    expect(shown).toEqual([]);
  });

  it("shows the permission notice once per change of the accounts", async () => {
    const { subject, texts } = notices(false);
    subject.settingsChanged(DEFAULTS);
    subject.inboxChanged([], true);
    subject.notify([message("a"), message("b")]);
    subject.arrived(message("c"));
    await vi.waitFor(() => expect(texts.length).toBe(1));
    expect(texts[0]).toBe(
      "As notificações da área de trabalho ainda não foram autorizadas. Use “Testar notificação” para conceder a permissão.",
    );
    subject.enabledAccountsChanged();
    subject.inboxChanged([], true);
    subject.arrived(message("d"));
    await vi.waitFor(() => expect(texts.length).toBe(2));
  });
});
