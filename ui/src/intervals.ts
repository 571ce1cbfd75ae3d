// Synchronisation intervals as the settings views show and store them.

import type { SyncIntervalOption } from "./records";

const DEFAULT_INTERVAL_SECONDS = 300;
const MINIMUM_INTERVAL_SECONDS = 60;

// Whole seconds; anything under a minute, or not a number, falls back to five minutes.
export function normalize_sync_interval(seconds: unknown): number {
  const value = typeof seconds === "number" && Number.isFinite(seconds) ? Math.round(seconds) : 0;
  return value >= MINIMUM_INTERVAL_SECONDS ? value : DEFAULT_INTERVAL_SECONDS;
}

function counted(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? "" : "s"}`;
}

export function format_sync_interval(seconds: unknown): string {
  const n = normalize_sync_interval(seconds);
  if (n < 60) return counted(n, "segundo");
  if (n % 3600 === 0) return counted(n / 3600, "hora");
  if (n % 60 === 0) return counted(n / 60, "minuto");
  return counted(n, "segundo");
}

// The offered options, plus the given interval when none offers it.
export function interval_options_with(
  options: readonly SyncIntervalOption[],
  seconds: unknown,
): SyncIntervalOption[] {
  const n = normalize_sync_interval(seconds);
  if (options.some((option) => option.seconds === n)) return [...options];
  return [...options, { label: `${format_sync_interval(n)} (personalizado)`, seconds: n }].sort(
    (a, b) => a.seconds - b.seconds,
  );
}
