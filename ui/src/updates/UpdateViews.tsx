// The update chip of the top bar, the banner under it, the dialog of a required update and the
// installer's progress bar.

import { useEffect, useRef } from "react";
import { FOCUSABLE, keep_focus_within } from "../focus";
import type { UpdateInstallProgress, UpdateStatus } from "../records";
import * as texts from "../texts";
import type { UpdateState } from "../background/useBackground";
import {
  clamped_percent,
  is_update_in_progress,
  update_chip,
  update_progress_bytes,
  update_progress_label,
} from "./progress";
import "./updates.css";

export function UpdateProgressBar(props: { progress: UpdateInstallProgress | null; compact?: boolean }) {
  const { progress } = props;
  if (!progress || !is_update_in_progress(progress)) return null;
  const percent = clamped_percent(progress);
  const label = update_progress_label(progress);
  const bytes = update_progress_bytes(progress);
  return (
    <div className={props.compact ? "update-progress compact" : "update-progress"} role="status" aria-live="polite">
      <div className="update-progress-head">
        <span>{label}</span>
        <span className="update-progress-percent">{percent === null ? texts.UPDATE_PERCENT_UNKNOWN : `${percent}%`}</span>
      </div>
      <div
        className={percent === null ? "update-progress-track indeterminate" : "update-progress-track"}
        role="progressbar"
        aria-label={texts.UPDATE_PROGRESS_LABEL}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        aria-valuetext={percent === null ? undefined : `${percent}%`}
      >
        <div className="update-progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
      </div>
      {progress.message && <p className="update-progress-message">{progress.message}</p>}
      {bytes && <p className="update-progress-bytes">{bytes}</p>}
    </div>
  );
}

export interface UpdateActions {
  update: UpdateState;
  version: string;
  onCheck: () => void;
  onInstall: () => void;
  onDismiss: () => void;
}

export function UpdateChip(props: UpdateActions) {
  const { status, progress, installing, checking } = props.update;
  const chip = update_chip({ status, progress, installing, checking, version: props.version });
  const install = status?.updateAvailable === true && !!status.downloadUrl;
  return (
    <button
      type="button"
      className={chip.hasUpdate ? "update-chip has-update" : "update-chip"}
      title={chip.tooltip}
      disabled={chip.disabled}
      onClick={() => (install ? props.onInstall() : props.onCheck())}
    >
      {chip.label}
    </button>
  );
}

function install_label(update: UpdateState, installingText: string): string {
  if (is_update_in_progress(update.progress)) return update_progress_label(update.progress);
  if (update.installing) return installingText;
  return texts.UPDATE_AND_RESTART;
}

function install_disabled(status: UpdateStatus, update: UpdateState): boolean {
  return !status.downloadUrl || update.installing || is_update_in_progress(update.progress);
}

export function UpdateBanner(props: UpdateActions) {
  const { status, progress, installing } = props.update;
  const active = is_update_in_progress(progress);
  if (!status || !(active || (status.updateAvailable && !status.required))) return null;
  const title = status.latestVersion ? `${texts.UPDATE_BANNER_TITLE}: ${status.latestVersion}` : texts.UPDATE_BANNER_TITLE;
  return (
    <section className="update-banner" role="status" aria-live="polite">
      <div className="update-banner-text">
        <strong>{title}</strong>
        {status.message && <p>{status.message}</p>}
        {status.releaseNotes && <p className="update-notes">{status.releaseNotes}</p>}
        <UpdateProgressBar progress={progress} compact />
      </div>
      <div className="update-banner-buttons">
        <button type="button" className="primary-button" disabled={install_disabled(status, props.update)}
          onClick={props.onInstall}>
          {install_label(props.update, texts.UPDATE_INSTALLING_SHORT)}
        </button>
        <button type="button" className="secondary-button" disabled={installing || active} onClick={props.onDismiss}>
          {texts.UPDATE_LATER}
        </button>
      </div>
    </section>
  );
}

// Shown for a required update only; it has no way to close, so it stays until the program is
// updated.
export function UpdateDialog(props: UpdateActions) {
  const { status, progress } = props.update;
  const dialog = useRef<HTMLDivElement>(null);
  const shown = !!status?.required;
  useEffect(() => {
    if (!shown) return;
    const root = dialog.current;
    (root?.querySelector<HTMLElement>(FOCUSABLE) ?? root)?.focus();
  }, [shown]);
  if (!status || !shown) return null;

  const required = status.required;
  return (
    <div className="dialog-backdrop update-dialog-backdrop">
      <div ref={dialog} className="dialog update-dialog" role="dialog" aria-modal="true" aria-labelledby="update-dialog-title"
        tabIndex={-1} onKeyDown={(event) => keep_focus_within(event, dialog.current)}>
        <h2 id="update-dialog-title">{required ? texts.UPDATE_REQUIRED_TITLE : texts.UPDATE_AVAILABLE_TITLE}</h2>
        <p>{texts.update_current_version(status.currentVersion, status.latestVersion)}</p>
        {status.message && <p>{status.message}</p>}
        {status.minimumSupportedVersion && <p>{texts.update_minimum(status.minimumSupportedVersion)}</p>}
        {status.releaseNotes && (
          <div className="update-news">
            <strong>{texts.UPDATE_NEWS}</strong>
            <p>{status.releaseNotes}</p>
          </div>
        )}
        <UpdateProgressBar progress={progress} />
        <div className="dialog-buttons">
          <button type="button" className="primary-button" disabled={install_disabled(status, props.update)}
            onClick={props.onInstall}>
            {install_label(props.update, texts.UPDATE_INSTALLING_CHIP)}
          </button>
        </div>
      </div>
    </div>
  );
}
