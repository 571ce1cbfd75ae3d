// What the update chip, banner, dialog and progress bar show for an update status and the
// installer's progress.

import { format_attachment_size } from "../mail/document";
import type { UpdateInstallProgress, UpdateStatus } from "../records";
import * as texts from "../texts";

const ACTIVE_PHASES = new Set(["starting", "downloading", "launching", "awaiting-restart"]);

type Progress = UpdateInstallProgress | null | undefined;

function is_number(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function is_update_in_progress(progress: Progress): boolean {
  return !!progress && ACTIVE_PHASES.has(progress.phase);
}

export function update_progress_label(progress: Progress): string {
  if (!progress) return "";
  switch (progress.phase) {
    case "awaiting-restart":
      return texts.UPDATE_AWAITING_RESTART;
    case "launching":
      return texts.UPDATE_LAUNCHING;
    case "downloading":
      return is_number(progress.percent) ? `${texts.UPDATE_DOWNLOADING_PREFIX}${progress.percent}%` : texts.UPDATE_DOWNLOADING;
    default:
      return texts.UPDATE_PREPARING;
  }
}

export function update_progress_bytes(progress: Progress): string {
  if (!progress) return "";
  const { downloadedBytes, totalBytes } = progress;
  if (is_number(downloadedBytes) && is_number(totalBytes) && totalBytes > 0) {
    return texts.update_bytes_of(format_attachment_size(downloadedBytes), format_attachment_size(totalBytes));
  }
  if (is_number(downloadedBytes) && downloadedBytes > 0) {
    return texts.update_bytes_received(format_attachment_size(downloadedBytes));
  }
  if (progress.restartSoon === true) return texts.UPDATE_RESTART_SOON;
  return "";
}

// The percent the bar draws, within 0..100; none while it is not a number.
export function clamped_percent(progress: Progress): number | null {
  if (!progress || !is_number(progress.percent)) return null;
  return Math.min(100, Math.max(0, progress.percent));
}

export interface UpdateChipState {
  status: UpdateStatus | null;
  progress: Progress;
  installing: boolean;
  checking: boolean;
  version: string;
}

export interface UpdateChip {
  label: string;
  tooltip: string;
  hasUpdate: boolean;
  disabled: boolean;
}

export function update_chip(state: UpdateChipState): UpdateChip {
  const active = is_update_in_progress(state.progress);
  const available = state.status?.updateAvailable === true;
  const latest = state.status?.latestVersion || "";
  const tooltip = available
    ? texts.update_to(latest || texts.UPDATE_NEW_VERSION)
    : texts.UPDATE_CHECK_TOOLTIP;
  let label: string;
  let tip = tooltip;
  if (active) {
    label = update_progress_label(state.progress);
    tip = state.progress?.message || texts.UPDATE_IN_PROGRESS_TOOLTIP;
  } else if (state.installing) {
    label = texts.UPDATE_INSTALLING_CHIP;
  } else if (state.checking) {
    label = texts.UPDATE_CHECKING;
  } else if (available) {
    label = latest ? `${texts.UPDATE_AND_RESTART} ${latest}` : texts.UPDATE_AND_RESTART;
  } else {
    label = texts.version_label(state.version);
  }
  return {
    label,
    tooltip: tip,
    hasUpdate: available || active,
    disabled: state.checking || state.installing || active,
  };
}
