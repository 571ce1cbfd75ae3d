// The synchronisation schedule: one timeout, armed for the earliest due enabled account and never
// shorter than 30 s, which starts at most one synchronisation at a time from the schedule.

import { normalize_sync_interval } from "../intervals";
import type { GlobalSyncConfig, MailAccount } from "../records";

export const MINIMUM_SYNC_DELAY_MS = 30_000;
// The longest delay a timeout takes; a longer one would fire at once. A lastSyncAt in the future
// (a clock set back) would then spin the timeout without pause.
const MAXIMUM_TIMEOUT_MS = 2_147_483_647;

export interface ScheduleInputs {
  accounts: readonly MailAccount[]; // all of them, in configuration order
  sync: GlobalSyncConfig;
}

// Times in milliseconds at which the schedule last started each account; never stored.
export type LastStarts = Map<string, number>;

export function account_interval_seconds(account: MailAccount, sync: GlobalSyncConfig): number {
  const own = account.syncIntervalSeconds;
  return normalize_sync_interval(own ? own : sync.defaultIntervalSeconds);
}

function last_sync_ms(account: MailAccount): number {
  const time = account.lastSyncAt ? Date.parse(account.lastSyncAt) : Number.NaN;
  return Number.isNaN(time) ? 0 : time;
}

function base_ms(account: MailAccount, starts: LastStarts): number {
  return Math.max(last_sync_ms(account), starts.get(account.id) ?? 0);
}

// The delay of the next timeout at `now`. An account never synchronised nor started first waits
// one interval unless runOnStartup: its last start becomes now, remembered in `starts`.
export function arm_delay(inputs: ScheduleInputs, starts: LastStarts, now: number): number {
  let earliest = Number.POSITIVE_INFINITY;
  for (const account of inputs.accounts) {
    if (!account.enabled) continue;
    if (last_sync_ms(account) === 0 && !starts.get(account.id) && !inputs.sync.runOnStartup) {
      starts.set(account.id, now);
    }
    const base = base_ms(account, starts);
    const due = base === 0 ? now : base + account_interval_seconds(account, inputs.sync) * 1000;
    earliest = Math.min(earliest, due);
  }
  if (earliest === Number.POSITIVE_INFINITY) {
    const seconds = Number(inputs.sync.defaultIntervalSeconds);
    return Math.max(MINIMUM_SYNC_DELAY_MS, Number.isFinite(seconds) ? seconds * 1000 : 0);
  }
  return Math.max(MINIMUM_SYNC_DELAY_MS, earliest - now);
}

// The first enabled account in configuration order that is due at `now`, or none.
export function due_account(inputs: ScheduleInputs, starts: LastStarts, now: number): MailAccount | undefined {
  return inputs.accounts.find((account) => {
    if (!account.enabled) return false;
    const base = base_ms(account, starts);
    if (base === 0) return inputs.sync.runOnStartup;
    return now - base >= account_interval_seconds(account, inputs.sync) * 1000;
  });
}

export interface ScheduleDeps {
  now(): number;
  isSyncing(): boolean;
  // Runs the silent synchronisation of one account; settles whatever its outcome.
  run(accountId: string): Promise<unknown>;
}

export class SyncSchedule {
  private readonly starts: LastStarts = new Map();
  private inputs: ScheduleInputs | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;

  constructor(private readonly deps: ScheduleDeps) {}

  // Cancels the pending timeout and arms it again for these inputs.
  update(inputs: ScheduleInputs): void {
    this.inputs = inputs;
    this.arm();
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private arm(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.stopped || !this.inputs) return;
    const delay = Math.min(arm_delay(this.inputs, this.starts, this.deps.now()), MAXIMUM_TIMEOUT_MS);
    this.timer = setTimeout(() => this.fire(), delay);
  }

  private fire(): void {
    this.timer = undefined;
    if (this.stopped || !this.inputs) return;
    if (this.deps.isSyncing()) return this.arm();
    const now = this.deps.now();
    const account = due_account(this.inputs, this.starts, now);
    if (!account) return this.arm();
    this.starts.set(account.id, now);
    void this.deps.run(account.id).then(
      () => this.arm(),
      () => this.arm(),
    );
  }
}
