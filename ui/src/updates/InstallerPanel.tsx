// The settings tab "Instalador": where the program is installed and keeps its data, the updater's
// state with its two actions, and the update settings.

import { useEffect, useState } from "react";
import { DEFAULT_MANIFEST_URL, INSTALLER_DEFAULT_DIR, INSTALLER_DEFAULT_TARGET, INSTALLER_DEFAULT_UNINSTALLER } from "../defaults";
import type { AppConfig, InitializeAppResult, InstallerStatus, UpdateConfig } from "../records";
import { format_short_date } from "../shell/config";
import * as texts from "../texts";
import type { UpdateState } from "../background/useBackground";
import { is_update_in_progress, update_progress_label } from "./progress";
import { UpdateProgressBar } from "./UpdateViews";
import "./updates.css";

export interface InstallerPanelProps {
  config: AppConfig;
  start: InitializeAppResult | null;
  installerStatus: InstallerStatus | null;
  update: UpdateState;
  onCheckNow: () => void;
  onInstall: () => void;
  onSave: (config: AppConfig, message?: string) => Promise<unknown>;
}

const ROWS = Object.keys(texts.INSTALLER_ROWS) as (keyof typeof texts.INSTALLER_ROWS)[];

function shown_status(status: InstallerStatus | null, start: InitializeAppResult | null): InstallerStatus {
  if (status) return status;
  return {
    expectedInstallDir: INSTALLER_DEFAULT_DIR,
    expectedUninstallerPath: INSTALLER_DEFAULT_UNINSTALLER,
    dataDir: start?.dataDir || texts.INSTALLER_DEFAULT_DATA_DIR,
    configPath: start?.configPath || texts.INSTALLER_DEFAULT_CONFIG,
    databasePath: start?.databasePath || texts.INSTALLER_DEFAULT_DATABASE,
    installerTarget: INSTALLER_DEFAULT_TARGET,
  };
}

// The form's copy as it is saved: the address trimmed or the default, the interval at least an
// hour, six hours when cleared.
export function saved_update_settings(draft: UpdateConfig): UpdateConfig {
  const minutes = Number(draft.checkIntervalMinutes);
  return {
    enabled: draft.enabled,
    manifestUrl: draft.manifestUrl.trim() || DEFAULT_MANIFEST_URL,
    checkIntervalMinutes: Math.max(Number.isFinite(minutes) && minutes !== 0 ? minutes : 360, 60),
  };
}

export function InstallerPanel(props: InstallerPanelProps) {
  const { config, update } = props;
  const [draft, setDraft] = useState<UpdateConfig>(() => ({ ...config.updates }));
  const updatesKey = JSON.stringify(config.updates);
  useEffect(() => {
    setDraft({ ...config.updates });
    // Only a new value of the section drops the unsaved edits.
  }, [updatesKey]);

  const status = update.status;
  const active = is_update_in_progress(update.progress);
  const available = status?.updateAvailable === true;
  const rows = shown_status(props.installerStatus, props.start);
  const title = available
    ? status?.latestVersion
      ? `${texts.UPDATE_FOUND}: ${status.latestVersion}`
      : texts.UPDATE_FOUND
    : texts.UPDATER_TITLE;
  const text = update.progress?.message || status?.message || texts.UPDATER_TEXT;
  const installLabel = active
    ? update_progress_label(update.progress)
    : update.installing
      ? texts.UPDATE_INSTALLING_APP
      : texts.UPDATE_AND_RESTART;

  const save = () => {
    const next = structuredClone(config);
    next.updates = saved_update_settings(draft);
    void props.onSave(next, texts.UPDATES_SAVED);
  };

  return (
    <section className="installer-panel">
      <h1>{texts.INSTALLER_HEADING}</h1>
      <dl>
        {ROWS.map((key) => (
          <div key={key} style={{ display: "contents" }}>
            <dt>{texts.INSTALLER_ROWS[key]}</dt>
            <dd data-field={key}>{rows[key]}</dd>
          </div>
        ))}
      </dl>
      <h2>{texts.UPDATES_HEADING}</h2>
      <div className="settings-card">
        <strong>{title}</strong>
        <p>{text}</p>
        <UpdateProgressBar progress={update.progress} />
        <p className="muted">
          {texts.updater_version(status?.currentVersion || config.version, format_short_date(status?.checkedAt))}
        </p>
      </div>
      <div className="settings-buttons">
        <button type="button" className="secondary-button" disabled={update.checking || active} onClick={props.onCheckNow}>
          {update.checking ? texts.UPDATE_CHECKING_SHORT : texts.UPDATE_CHECK_NOW}
        </button>
        <button type="button" className="primary-button" disabled={!status?.downloadUrl || !available || active}
          onClick={props.onInstall}>
          {installLabel}
        </button>
      </div>
      <div className="settings-form">
        <label className="check">
          <input type="checkbox" checked={draft.enabled} onChange={(event) => setDraft({ ...draft, enabled: event.target.checked })} />
          {texts.UPDATES_ENABLED}
        </label>
        <label>
          {texts.UPDATES_MANIFEST}
          <input type="url" value={draft.manifestUrl} placeholder={DEFAULT_MANIFEST_URL}
            onChange={(event) => setDraft({ ...draft, manifestUrl: event.target.value })} />
        </label>
        <label>
          {texts.UPDATES_INTERVAL}
          <input type="number" min={60} step={60} value={draft.checkIntervalMinutes === 0 ? "" : String(draft.checkIntervalMinutes)}
            onChange={(event) => setDraft({ ...draft, checkIntervalMinutes: event.target.value === "" ? 0 : Number(event.target.value) })} />
        </label>
        <div>
          <button type="button" className="primary-button" onClick={save}>{texts.UPDATES_SAVE}</button>
        </div>
      </div>
    </section>
  );
}
