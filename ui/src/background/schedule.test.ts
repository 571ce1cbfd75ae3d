import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GlobalSyncConfig, MailAccount } from "../records";
import { SyncSchedule } from "./schedule";

const T0 = Date.UTC(2026, 2, 2, 12, 0, 0);
const MINUTE = 60_000;

function account(id: string, fields: Partial<MailAccount> = {}): MailAccount {
  const server = { host: "127.0.0.1", port: 993, security: "sslTls", username: id };
  return {
    id,
    displayName: id,
    email: `${id}@example.com`,
    provider: "manual",
    enabled: true,
    imap: server,
    smtp: server,
    auth: { method: "password", username: id },
    syncIntervalSeconds: 900,
    folders: [],
    lastSyncAt: null,
    ...fields,
  };
}

const ago = (ms: number) => new Date(T0 - ms).toISOString();

interface Case {
  name: string;
  accounts: MailAccount[];
  sync: GlobalSyncConfig;
  fails?: boolean;
  busy?: boolean;
  minutes: number;
  firstDelay: number; // ms after start
  runs: [string, number][]; // account, seconds after start
}

const CASES: Case[] = [
  {
    name: "one synchronised 10 minutes ago waits 5 minutes, the never synchronised one a whole interval",
    accounts: [account("a", { lastSyncAt: ago(10 * MINUTE) }), account("b")],
    sync: { defaultIntervalSeconds: 900, runOnStartup: false },
    minutes: 16,
    firstDelay: 5 * MINUTE,
    runs: [["a", 300], ["b", 900]],
  },
  {
    name: "runOnStartup runs the never synchronised one at the first timeout",
    accounts: [account("a", { lastSyncAt: ago(10 * MINUTE) }), account("b")],
    sync: { defaultIntervalSeconds: 900, runOnStartup: true },
    minutes: 6,
    firstDelay: 30_000,
    runs: [["b", 30], ["a", 300]],
  },
  {
    name: "an interval of 30 s counts as 300 s",
    accounts: [account("a", { lastSyncAt: ago(0), syncIntervalSeconds: 30 })],
    sync: { defaultIntervalSeconds: 900, runOnStartup: false },
    minutes: 11,
    firstDelay: 5 * MINUTE,
    runs: [["a", 300], ["a", 600]],
  },
  {
    name: "an interval of 0 follows the default",
    accounts: [account("a", { lastSyncAt: ago(0), syncIntervalSeconds: 0 })],
    sync: { defaultIntervalSeconds: 120, runOnStartup: false },
    minutes: 5,
    firstDelay: 2 * MINUTE,
    runs: [["a", 120], ["a", 240]],
  },
  {
    name: "no enabled account arms the default interval and finds nothing",
    accounts: [account("a", { enabled: false, lastSyncAt: ago(60 * MINUTE) })],
    sync: { defaultIntervalSeconds: 900, runOnStartup: true },
    minutes: 31,
    firstDelay: 15 * MINUTE,
    runs: [],
  },
  {
    name: "overdue accounts run one after the other, 30 s apart, in configuration order",
    accounts: [account("a", { lastSyncAt: ago(60 * MINUTE) }), account("b", { lastSyncAt: ago(60 * MINUTE) })],
    sync: { defaultIntervalSeconds: 900, runOnStartup: false },
    minutes: 1.5,
    firstDelay: 30_000,
    runs: [["a", 30], ["b", 60]],
  },
  {
    name: "a failed synchronisation is tried again one interval after its start",
    accounts: [account("a", { lastSyncAt: ago(60 * MINUTE) })],
    sync: { defaultIntervalSeconds: 900, runOnStartup: false },
    fails: true,
    minutes: 16,
    firstDelay: 30_000,
    runs: [["a", 30], ["a", 930]],
  },
  {
    name: "a lastSyncAt a year ahead waits the longest timeout and runs nothing",
    accounts: [account("a", { lastSyncAt: new Date(T0 + 365 * 24 * 60 * MINUTE).toISOString() })],
    sync: { defaultIntervalSeconds: 900, runOnStartup: false },
    minutes: 36_000,
    firstDelay: 2_147_483_647,
    runs: [],
  },
  {
    name: "nothing starts while a synchronisation runs",
    accounts: [account("a", { lastSyncAt: ago(60 * MINUTE) })],
    sync: { defaultIntervalSeconds: 900, runOnStartup: true },
    busy: true,
    minutes: 10,
    firstDelay: 30_000,
    runs: [],
  },
];

describe("the synchronisation schedule", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
  });
  afterEach(() => vi.useRealTimers());

  for (const item of CASES) {
    it(item.name, async () => {
      let accounts = item.accounts;
      const runs: [string, number][] = [];
      const schedule: SyncSchedule = new SyncSchedule({
        now: () => Date.now(),
        isSyncing: () => item.busy === true,
        run: async (accountId) => {
          runs.push([accountId, (Date.now() - T0) / 1000]);
          if (item.fails) throw new Error("Falha ao sincronizar.");
          // The configuration a synchronisation returns carries the new lastSyncAt.
          const now = new Date().toISOString();
          accounts = accounts.map((a) => (a.id === accountId ? { ...a, lastSyncAt: now } : a));
          schedule.update({ accounts, sync: item.sync });
        },
      });
      schedule.update({ accounts, sync: item.sync });
      await vi.advanceTimersToNextTimerAsync();
      expect(Date.now() - T0).toBe(item.firstDelay);
      await vi.advanceTimersByTimeAsync(T0 + item.minutes * MINUTE - Date.now());
      expect(runs).toEqual(item.runs);
      schedule.stop();
      expect(vi.getTimerCount()).toBe(0);
    });
  }

  it("re-arms the 30 s minimum on every rebuild", async () => {
    const accounts = [account("a", { lastSyncAt: ago(60 * MINUTE) })];
    const sync = { defaultIntervalSeconds: 900, runOnStartup: false };
    const runs: number[] = [];
    const schedule = new SyncSchedule({
      now: () => Date.now(),
      isSyncing: () => false,
      run: async () => void runs.push((Date.now() - T0) / 1000),
    });
    schedule.update({ accounts, sync });
    await vi.advanceTimersByTimeAsync(20_000);
    schedule.update({ accounts, sync });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(runs).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(runs).toEqual([50]);
    schedule.stop();
  });
});
