// The settings tab "Sincronização": the new-mail notices, the default and per-account intervals.
// Every control saves at once.

import { useEffect, useState } from "react";
import { interval_options_with, normalize_sync_interval } from "../intervals";
import type { AppConfig, NotificationConfig, SyncIntervalOption } from "../records";
import { format_short_date } from "../shell/config";
import * as texts from "../texts";
import "../updates/updates.css";
import { ensure_notification_permission, send_test_notification } from "./notifications";

export interface SyncSettingsPanelProps {
  config: AppConfig;
  intervals: readonly SyncIntervalOption[];
  onSave: (config: AppConfig) => Promise<unknown>;
  onNotice: (text: string) => void;
}

// Desktop notices are the only style that needs the system's permission.
function needs_desktop_permission(settings: NotificationConfig): boolean {
  return settings.enabled && settings.deliveryStyle === "desktop";
}

export function SyncSettingsPanel(props: SyncSettingsPanelProps) {
  const { config, intervals, onSave, onNotice } = props;
  const defaultInterval = normalize_sync_interval(config.sync.defaultIntervalSeconds);
  const [custom, setCustom] = useState(String(defaultInterval));
  useEffect(() => setCustom(String(defaultInterval)), [defaultInterval]);

  const save_with = (change: (next: AppConfig) => void) => {
    const next = structuredClone(config);
    change(next);
    return onSave(next);
  };

  const change_notifications = async (changes: Partial<NotificationConfig>) => {
    const settings = { ...config.notifications, ...changes };
    if (needs_desktop_permission(settings) && !needs_desktop_permission(config.notifications) && !(await ensure_notification_permission(true))) {
      onNotice(texts.NOTIFICATIONS_DENIED_LONG);
    }
    await save_with((next) => {
      next.notifications = settings;
    });
  };

  const test_notification = async () => {
    if (!config.notifications.enabled || config.notifications.deliveryStyle === "none") {
      onNotice(texts.NOTIFICATIONS_OFF);
      return;
    }
    if (!(await ensure_notification_permission(true))) {
      onNotice(texts.NOTIFICATIONS_DENIED);
      return;
    }
    onNotice((await send_test_notification()) ? texts.TEST_NOTIFICATION_SENT : texts.TEST_NOTIFICATION_BLOCKED);
  };

  const use_custom = () => {
    const value = custom.trim() === "" ? Number.NaN : Number(custom);
    if (!Number.isFinite(value) || value < 60) {
      onNotice(texts.CUSTOM_TOO_SHORT);
      return;
    }
    void save_with((next) => {
      next.sync.defaultIntervalSeconds = normalize_sync_interval(value);
    });
  };

  const notifications = config.notifications;
  const styles = [
    { style: "desktop", title: texts.NOTIFY_DESKTOP, text: texts.NOTIFY_DESKTOP_TEXT },
    { style: "none", title: texts.NOTIFY_NONE, text: texts.NOTIFY_NONE_TEXT },
  ];
  return (
    <section className="sync-settings-panel">
      <div className="accounts-head">
        <h1>{texts.SYNC_SETTINGS_HEADING}</h1>
        <button type="button" className="secondary-button" onClick={() => void test_notification()}>
          {texts.TEST_NOTIFICATION}
        </button>
      </div>
      <section className="settings-card" aria-labelledby="notify-about">
        <h2 id="notify-about">{texts.NOTIFY_ABOUT}</h2>
        <label className="check">
          <span>
            <strong>{texts.NOTIFY_TOPIC}</strong>
            <span className="muted"> {texts.NOTIFY_TOPIC_TEXT}</span>
          </span>
          <input type="checkbox" role="switch" aria-label={texts.NOTIFY_TOPIC} checked={notifications.enabled}
            onChange={(event) => void change_notifications({ enabled: event.target.checked })} />
        </label>
      </section>
      {notifications.enabled && (
        <section className="settings-form" aria-labelledby="notify-style">
          <h2 id="notify-style">{texts.NOTIFY_STYLE_HEADING}</h2>
          <p className="muted">{texts.NOTIFY_STYLE_NOTE}</p>
          <div className="style-cards">
            {styles.map((card) => (
              <button key={card.style} type="button" className="style-card" aria-pressed={notifications.deliveryStyle === card.style}
                onClick={() => void change_notifications({ deliveryStyle: card.style })}>
                <strong>{card.title}</strong>
                <span className="muted"> {card.text}</span>
              </button>
            ))}
          </div>
          <label className="check">
            <input type="checkbox" checked={notifications.showPreview}
              onChange={(event) => void change_notifications({ showPreview: event.target.checked })} />
            {texts.NOTIFY_SHOW_PREVIEW}
          </label>
          <label className="check">
            <input type="checkbox" checked={notifications.onlyUnread}
              onChange={(event) => void change_notifications({ onlyUnread: event.target.checked })} />
            {texts.NOTIFY_ONLY_UNREAD}
          </label>
          <label className="check">
            <input type="checkbox" checked={config.sync.runOnStartup}
              onChange={(event) => {
                const checked = event.target.checked;
                void save_with((next) => {
                  next.sync.runOnStartup = checked;
                });
              }} />
            {texts.SYNC_ON_STARTUP}
          </label>
          <p className="muted">{texts.NOTIFY_NOTE}</p>
        </section>
      )}
      <div className="settings-form">
        <label>
          {texts.DEFAULT_INTERVAL}
          <select value={defaultInterval}
            onChange={(event) => {
              const seconds = normalize_sync_interval(Number(event.target.value));
              void save_with((next) => {
                next.sync.defaultIntervalSeconds = seconds;
              });
            }}>
            {interval_options_with(intervals, defaultInterval).map((option) => (
              <option key={option.seconds} value={option.seconds}>{option.label}</option>
            ))}
          </select>
        </label>
        <label>
          {texts.CUSTOM_SECONDS}
          <input type="number" min={60} step={1} value={custom} onChange={(event) => setCustom(event.target.value)} />
        </label>
        <div>
          <button type="button" className="secondary-button" onClick={use_custom}>{texts.USE_CUSTOM}</button>
        </div>
      </div>
      <ul className="sync-account-rows">
        {config.accounts.map((account) => {
          const seconds = normalize_sync_interval(account.syncIntervalSeconds);
          const emailId = `sync-account-${account.id}`;
          return (
            <li key={account.id} className="sync-account-row" data-account={account.id}>
              <span>
                <strong id={emailId} className="wrap-anywhere" dir="auto">{account.email}</strong>
                <span className="muted">
                  {" "}
                  {account.lastSyncAt ? texts.last_sync_line(format_short_date(account.lastSyncAt)) : texts.NEVER_SYNCED}
                </span>
              </span>
              <select aria-labelledby={emailId} value={seconds}
                onChange={(event) => {
                  const chosen = normalize_sync_interval(Number(event.target.value));
                  void save_with((next) => {
                    for (const item of next.accounts) if (item.id === account.id) item.syncIntervalSeconds = chosen;
                  });
                }}>
                {interval_options_with(intervals, seconds).map((option) => (
                  <option key={option.seconds} value={option.seconds}>{option.label}</option>
                ))}
              </select>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
