import { describe, expect, it } from "vitest";
import { DEFAULT_CONFIG, default_config } from "../defaults";
import type { AppConfig, MailAccount, MailFolder } from "../records";
import {
  account_status_text,
  enabled_accounts,
  format_long_date,
  format_short_date,
  format_unread_count,
  normalize_app_config,
  pick_active_account_id,
  pick_destination_folder_id,
  pick_folder_id,
} from "./config";

function account(id: string, enabled: boolean, folders: string[] = [], lastSyncAt: string | null = null): MailAccount {
  const server = { host: "h", port: 993, security: "sslTls", username: "u" };
  return {
    id,
    displayName: id,
    email: `${id}@example.com`,
    provider: "manual",
    enabled,
    imap: server,
    smtp: server,
    auth: { method: "password", username: "u" },
    syncIntervalSeconds: 900,
    folders: folders.map((folder): MailFolder => ({ id: folder, name: folder, kind: folder, unreadCount: 0 })),
    lastSyncAt,
  };
}

function with_copy(change: (config: AppConfig) => void): AppConfig {
  const config = default_config();
  change(config);
  return config;
}

describe("normalize_app_config", () => {
  it("completes and upgrades the copy", () => {
    const cases: { name: string; copy: AppConfig | null; check(config: AppConfig): void }[] = [
      { name: "no copy gives the defaults", copy: null, check: (c) => expect(c).toEqual(DEFAULT_CONFIG) },
      {
        name: "velto with the legacy colour in capitals",
        copy: with_copy((c) => (c.theme.primaryColor = "#1F7A8C")),
        check: (c) => expect(c.theme.primaryColor).toBe("#176b45"),
      },
      {
        name: "the legacy colour under another preset stays",
        copy: with_copy((c) => Object.assign(c.theme, { presetId: "grafite", primaryColor: "#1F7A8C" })),
        check: (c) => expect([c.theme.presetId, c.theme.primaryColor]).toEqual(["grafite", "#1F7A8C"]),
      },
      {
        name: "the legacy product name, exact case only",
        copy: with_copy((c) => {
          c.appName = "Velto Mail";
          c.theme.customAppName = "Velto Mail";
        }),
        check: (c) => expect([c.appName, c.theme.customAppName]).toEqual(["Kalvo", "Kalvo"]),
      },
      {
        name: "another letter case stays",
        copy: with_copy((c) => {
          c.appName = "velto mail";
          c.theme.customAppName = "velto mail";
        }),
        check: (c) => expect([c.appName, c.theme.customAppName]).toEqual(["velto mail", "velto mail"]),
      },
      {
        name: "a blank manifest address takes the default",
        copy: with_copy((c) => (c.updates.manifestUrl = "   ")),
        check: (c) => expect(c.updates.manifestUrl).toBe(DEFAULT_CONFIG.updates.manifestUrl),
      },
      {
        name: "a manifest address is trimmed",
        copy: with_copy((c) => (c.updates.manifestUrl = "  https://m.example/update.json ")),
        check: (c) => expect(c.updates.manifestUrl).toBe("https://m.example/update.json"),
      },
      {
        name: "sections are overlaid key by key",
        copy: {
          ...default_config(),
          theme: { mode: "dark" },
          sync: { runOnStartup: true },
          notifications: { enabled: false },
          updates: { checkIntervalMinutes: 60 },
        } as unknown as AppConfig,
        check: (c) => {
          expect(c.theme).toEqual({ ...DEFAULT_CONFIG.theme, mode: "dark" });
          expect(c.sync).toEqual({ defaultIntervalSeconds: 900, runOnStartup: true });
          expect(c.notifications).toEqual({ ...DEFAULT_CONFIG.notifications, enabled: false });
          expect(c.updates).toEqual({ ...DEFAULT_CONFIG.updates, checkIntervalMinutes: 60 });
        },
      },
      {
        name: "an empty preset id is resolved, an unknown one kept",
        copy: with_copy((c) => Object.assign(c.theme, { presetId: "", mode: "light", density: "compact", primaryColor: "#2F7D4D" })),
        check: (c) => expect(c.theme.presetId).toBe("floresta"),
      },
      {
        name: "an unknown preset id keeps its text",
        copy: with_copy((c) => (c.theme.presetId = "roxo")),
        check: (c) => expect(c.theme.presetId).toBe("roxo"),
      },
      {
        name: "the OAuth section passes through; no section of the page's own",
        copy: with_copy((c) => (c.googleOauth = { clientId: "id", clientSecret: "", redirectUri: "r", enabled: true })),
        check: (c) => {
          expect(c.googleOauth).toEqual({ clientId: "id", clientSecret: "", redirectUri: "r", enabled: true });
          expect(c).not.toHaveProperty("googleOAuth");
        },
      },
    ];
    for (const c of cases) {
      const copy = c.copy === null ? null : structuredClone(c.copy);
      const result = normalize_app_config(copy);
      try {
        c.check(result);
      } catch (error) {
        throw new Error(`${c.name}: ${(error as Error).message}`);
      }
      // The copy itself is never changed.
      if (c.copy) expect(copy, c.name).toEqual(c.copy);
    }
    expect(DEFAULT_CONFIG.googleOauth.clientSecret).toBe("");
  });
});

describe("selection", () => {
  const accounts = [account("off", false, ["inbox"]), account("a", true, ["sent", "archive"]), account("b", true, [])];

  it("picks the active account among the enabled ones", () => {
    const cases = [
      { name: "preferred enabled", preferred: "b", expected: "b" },
      { name: "preferred disabled", preferred: "off", expected: "a" },
      { name: "unknown", preferred: "x", expected: "a" },
      { name: "none", preferred: undefined, expected: "a" },
    ];
    for (const c of cases) expect(pick_active_account_id(accounts, c.preferred), c.name).toBe(c.expected);
    expect(pick_active_account_id([account("off", false)], "off")).toBe("");
    expect(enabled_accounts(accounts).map((a) => a.id)).toEqual(["a", "b"]);
  });

  it("picks the folder and the destination", () => {
    const full = account("f", true, ["spam", "archive", "inbox"]);
    const cases = [
      { name: "preferred present", account: full, preferred: "spam", excluded: undefined, folder: "spam" },
      { name: "preferred excluded", account: full, preferred: "spam", excluded: "spam", folder: "inbox" },
      { name: "inbox first", account: full, preferred: "x", excluded: undefined, folder: "inbox" },
      { name: "then archive", account: full, preferred: undefined, excluded: "inbox", folder: "archive" },
      { name: "then the first", account: account("g", true, ["sent", "spam"]), preferred: undefined, excluded: undefined, folder: "sent" },
      { name: "no folders", account: account("h", true), preferred: "spam", excluded: undefined, folder: "inbox" },
      { name: "no account", account: undefined, preferred: undefined, excluded: undefined, folder: "inbox" },
    ];
    for (const c of cases) expect(pick_folder_id(c.account, c.preferred, c.excluded), c.name).toBe(c.folder);
    expect(pick_destination_folder_id(full, "spam")).toBe("archive");
    expect(pick_destination_folder_id(full, "archive")).toBe("inbox");
    expect(pick_destination_folder_id(account("g", true, ["sent", "spam"]), "sent")).toBe("spam");
    expect(pick_destination_folder_id(account("g", true, ["sent"]), "sent")).toBe("");
  });
});

describe("formatting", () => {
  it("formats unread counters", () => {
    const cases: [number, string][] = [
      [0, "0"], [7.9, "7"], [999, "999"], [1000, "999+"], [-3, "0"], [Number.NaN, "0"], [Infinity, "0"],
    ];
    for (const [count, text] of cases) expect(format_unread_count(count), String(count)).toBe(text);
  });

  // The suite runs with TZ=America/Sao_Paulo (vite.config.ts).
  it("formats dates in the local time zone and the account status", () => {
    expect(format_short_date("2026-03-02T12:05:00+00:00")).toBe("02/03, 09:05");
    expect(format_long_date("2026-03-02T12:05:00+00:00")).toBe("02/03/2026, 09:05");
    expect(format_short_date("2026-01-01T01:30:00+00:00")).toBe("31/12, 22:30");
    expect(format_short_date("")).toBe("");
    expect(account_status_text(account("a", false))).toBe("Desconectada");
    expect(account_status_text(account("a", true))).toBe("Pronta para sincronizar");
    expect(account_status_text(account("a", true, [], "2026-03-02T12:05:00+00:00"))).toBe("Sincronizada em 02/03, 09:05");
  });
});
