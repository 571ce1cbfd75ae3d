import { describe, expect, it } from "vitest";
import type { CachedMessage, MailAccount, RuleFolderOption } from "../records";
import {
  add_custom_folder,
  extract_address,
  FOLDER_MENU_CLEARANCE,
  make_custom_folder_id,
  menu_position,
  MESSAGE_MENU_CLEARANCE,
  move_candidates,
  proposed_move_destination,
  proposed_rule_target,
  quick_rule_request,
} from "./folders";

const UUID = "3F2A9C1B-77d4-4e2a-9b1c-0a1b2c3d4e5f";

function account(folders: [string, string, string][]): MailAccount {
  return {
    id: "ana",
    displayName: "Ana",
    email: "ana@example.com",
    provider: "manual",
    enabled: true,
    imap: { host: "", port: 993, security: "sslTls", username: "" },
    smtp: { host: "", port: 465, security: "sslTls", username: "" },
    auth: { method: "password", username: "", secretRef: null },
    syncIntervalSeconds: 900,
    folders: folders.map(([id, name, kind]) => ({ id, name, kind, unreadCount: 0 })),
  } as MailAccount;
}

describe("make_custom_folder_id", () => {
  const cases: { name: string; input: string; id: string }[] = [
    { name: "runs of blanks and accents", input: "  Relatórios  2024 ", id: "custom:ana:relatorios-2024:3f2a9c1b" },
    { name: "punctuation only", input: "!!! ... ???", id: "custom:ana:pasta:3f2a9c1b" },
    { name: "one dash trimmed at each end", input: "-Ação- Já!", id: "custom:ana:acao-ja:3f2a9c1b" },
    { name: "letters outside a-z become one dash", input: "São Paulo/Ñandú", id: "custom:ana:sao-paulo-nandu:3f2a9c1b" },
    { name: "nothing but letters of other scripts", input: "日本", id: "custom:ana:pasta:3f2a9c1b" },
  ];
  for (const item of cases) {
    it(item.name, () => expect(make_custom_folder_id("ana", item.input, UUID)).toBe(item.id));
  }

  it("takes 8 lower-case hexadecimal digits of a fresh UUID", () => {
    const ids = new Set([0, 1, 2].map(() => make_custom_folder_id("ana", "X")));
    expect(ids.size).toBe(3);
    for (const id of ids) expect(id).toMatch(/^custom:ana:x:[0-9a-f]{8}$/);
  });
});

describe("add_custom_folder", () => {
  const base = account([["inbox", "Caixa de entrada", "inbox"], ["custom:ana:clientes:1", " Clientes ", "custom"]]);

  it("reuses a folder of the same trimmed name in other letter case", () => {
    const added = add_custom_folder(base, "clientes", UUID);
    expect(added).toEqual({ account: base, folderId: "custom:ana:clientes:1", created: false });
  });

  it("appends a custom folder and leaves the given account as it was", () => {
    const added = add_custom_folder(base, "Suporte", UUID);
    expect(added.created).toBe(true);
    expect(added.account.folders.at(-1)).toEqual({
      id: "custom:ana:suporte:3f2a9c1b",
      name: "Suporte",
      kind: "custom",
      unreadCount: 0,
    });
    expect(base.folders).toHaveLength(2);
  });
});

describe("extract_address", () => {
  const cases: [string, string][] = [
    ["Ana <ana@x.org>", "ana@x.org"],
    ["  ana@x.org  ", "ana@x.org"],
    ['"Silva, Ana" < Ana@X.org >', "Ana@X.org"],
    ["Ana <>", "Ana <>"],
    ["Ana <ana@x.org", "Ana <ana@x.org"],
  ];
  for (const [input, output] of cases) it(JSON.stringify(input), () => expect(extract_address(input)).toBe(output));
});

describe("menu placement", () => {
  const window = { width: 1000, height: 700 };
  const cases = [
    { name: "folder menu in the open", pointer: { x: 100, y: 120 }, clearance: FOLDER_MENU_CLEARANCE, at: { left: 100, top: 120 } },
    { name: "folder menu at the bottom right", pointer: { x: 990, y: 690 }, clearance: FOLDER_MENU_CLEARANCE, at: { left: 780, top: 560 } },
    { name: "message menu at the bottom right", pointer: { x: 999, y: 699 }, clearance: MESSAGE_MENU_CLEARANCE, at: { left: 740, top: 480 } },
    { name: "message menu near the right only", pointer: { x: 900, y: 10 }, clearance: MESSAGE_MENU_CLEARANCE, at: { left: 740, top: 10 } },
    { name: "message menu at the top left", pointer: { x: 0, y: 0 }, clearance: MESSAGE_MENU_CLEARANCE, at: { left: 0, top: 0 } },
  ];
  for (const item of cases) {
    it(item.name, () => expect(menu_position(item.pointer, window, item.clearance)).toEqual(item.at));
  }
  it("keeps the menu at the top left of a window smaller than it", () => {
    expect(menu_position({ x: 150, y: 100 }, { width: 200, height: 120 }, MESSAGE_MENU_CLEARANCE)).toEqual({ left: 0, top: 0 });
  });
});

describe("the proposed destinations", () => {
  const message = (folder: string) => ({ folder }) as CachedMessage;
  const cases: { name: string; folders: [string, string, string][]; from: string; proposed: string }[] = [
    {
      name: "from the archive, the first custom folder",
      folders: [["inbox", "Entrada", "inbox"], ["archive", "Arquivo", "archive"], ["c1", "Clientes", "custom"], ["c2", "Suporte", "custom"]],
      from: "archive",
      proposed: "c1",
    },
    {
      name: "the archive when it is another folder",
      folders: [["inbox", "Entrada", "inbox"], ["c1", "Clientes", "custom"], ["archive", "Arquivo", "archive"]],
      from: "inbox",
      proposed: "archive",
    },
    { name: "else the first other folder", folders: [["inbox", "Entrada", "inbox"], ["sent", "Enviados", "sent"]], from: "inbox", proposed: "sent" },
    { name: "none with one folder", folders: [["inbox", "Entrada", "inbox"]], from: "inbox", proposed: "" },
  ];
  for (const item of cases) {
    it(item.name, () => {
      const candidates = move_candidates(account(item.folders), message(item.from));
      expect(candidates.some((folder) => folder.id === item.from)).toBe(false);
      expect(proposed_move_destination(candidates)).toBe(item.proposed);
    });
  }

  const option = (remoteId: string, kind: string): RuleFolderOption => ({
    accountId: "ana", folderId: remoteId, remoteId, name: remoteId, path: remoteId, provider: "manual", kind,
  });
  const targets: { name: string; folders: RuleFolderOption[]; target: string }[] = [
    { name: "a custom folder first", folders: [option("INBOX", "imap"), option("Archive", "archive"), option("Label_1", "custom")], target: "Label_1" },
    { name: "then the archive", folders: [option("INBOX", "system"), option("archive", "archive")], target: "archive" },
    { name: "then INBOX", folders: [option("Clientes", "imap"), option("INBOX", "imap")], target: "INBOX" },
    { name: "then the first", folders: [option("Clientes", "imap"), option("Sent", "imap")], target: "Clientes" },
    { name: "none from an empty list", folders: [], target: "" },
  ];
  for (const item of targets) it(`quick rule: ${item.name}`, () => expect(proposed_rule_target(item.folders)).toBe(item.target));
});

describe("quick_rule_request", () => {
  const folder: RuleFolderOption = {
    accountId: "ana", folderId: "Clientes/2024", remoteId: "Clientes/2024", name: "2024", path: "Clientes/2024",
    provider: "manual", kind: "imap",
  };
  it("sends the bare sender, the typed name normalised and the listed folder as destination", () => {
    expect(quick_rule_request("ana", "Bia <bia@x.org>", "  Notas   da Bia ", folder, "key-1")).toEqual({
      accountId: "ana",
      sender: "bia@x.org",
      ruleName: "Notas da Bia",
      destination: { accountId: "ana", provider: "manual", remoteId: "Clientes/2024", displayName: "2024", type: "imap", fullPath: "Clientes/2024" },
      idempotencyKey: "key-1",
    });
  });
  it("names a rule left blank after its sender", () => {
    expect(quick_rule_request("ana", "bia@x.org", "   ", folder, "k").ruleName).toBe("Mover e-mails de bia@x.org");
  });
});
