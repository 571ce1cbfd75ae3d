// What the shell runs in the background while it lives: the synchronisation schedule and the
// "Sincronizar agora" run, the unified inbox behind the new-mail notices, the reaction to a
// notification's buttons, the update polling with the manual check, and the installer's progress.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  check_for_app_update,
  delete_message,
  describe_command_error,
  download_and_launch_update,
  is_desktop_shell,
  run_sync_once,
  search_cached_messages,
  set_message_important,
} from "../commands";
import { listen_native_event } from "../events";
import { page_storage } from "../layout";
import type {
  AppConfig,
  CachedMessage,
  MailAccount,
  MailNotificationAction,
  UpdateInstallProgress,
  UpdateStatus,
} from "../records";
import * as texts from "../texts";
import { is_update_in_progress } from "../updates/progress";
import { load_announced_ids } from "./announced";
import { NewMailNotices } from "./new_mail";
import { listen_notification_actions, show_new_mail_notification } from "./notifications";
import { SyncSchedule } from "./schedule";

export const UNIFIED_INBOX_LIMIT = 100;
const DEFAULT_CHECK_MINUTES = 360;
const MINIMUM_CHECK_MINUTES = 60;

export interface BackgroundInputs {
  // Whether initialize_app has answered; the update polling waits for the stored configuration.
  ready: boolean;
  config: AppConfig; // completed
  accounts: readonly MailAccount[]; // the enabled ones
  activeAccountId: string;
  selectedMessageId: string;
  view: string;
  setNotice: (text: string) => void;
  applyReturnedConfig: (config: AppConfig) => void;
  // The message list's first page again; it reloads the unified inbox too.
  reloadMessages: () => void;
  // New mail into the message list without losing its further pages or the selection; it
  // reloads the unified inbox too.
  refreshMessages: () => void;
  // A notification's "open": the mail view on that account, folder and message.
  openMessage: (action: MailNotificationAction) => void;
}

export interface UpdateState {
  status: UpdateStatus | null;
  progress: UpdateInstallProgress | null;
  installing: boolean;
  checking: boolean;
}

export interface Background {
  syncingIds: readonly string[];
  runAccountSync: (accountId: string, silent?: boolean) => Promise<void>;
  reloadUnifiedInbox: () => void;
  // A message read, flagged or refreshed in the page, shown so in the unified inbox at once.
  unifiedMessageChanged: (change: Pick<CachedMessage, "id"> & Partial<CachedMessage>) => void;
  update: UpdateState;
  checkForUpdatesNow: (showNotices?: boolean) => Promise<void>;
  installUpdate: () => Promise<void>;
  dismissUpdate: () => void;
}

export function useBackground(inputs: BackgroundInputs): Background {
  const latest = useRef(inputs);
  latest.current = inputs;
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // --- synchronisation ---------------------------------------------------------------------
  const syncing = useRef(new Set<string>());
  const [syncingIds, setSyncingIds] = useState<readonly string[]>([]);
  const enabledIds = useRef<string[]>([]);
  enabledIds.current = inputs.accounts.map((account) => account.id);
  const accountsGeneration = useRef(0);
  const inboxLoad = useRef(0);

  const notices = useMemo(
    () =>
      new NewMailNotices({
        storage: page_storage() ?? null,
        announced: load_announced_ids(page_storage()),
        show: (message: CachedMessage, showPreview: boolean) =>
          show_new_mail_notification(message.fromAddr, message.subject, {
            accountId: message.accountId,
            messageId: message.id,
            folderId: message.folder,
            preview: message.bodyPreview,
            showPreview,
          }),
        notice: (text) => live.current && latest.current.setNotice(text),
      }),
    [],
  );

  const reloadUnifiedInbox = useCallback(() => {
    const ids = enabledIds.current;
    const generation = accountsGeneration.current;
    const load = ++inboxLoad.current;
    if (ids.length === 0) {
      notices.inboxChanged([], true);
      return;
    }
    const current = () => live.current && generation === accountsGeneration.current && load === inboxLoad.current;
    search_cached_messages({ folder: "inbox", query: "", includeBody: false, limit: UNIFIED_INBOX_LIMIT, offset: 0 }).then(
      (messages) => {
        if (!current()) return;
        const enabled = new Set(ids);
        notices.inboxChanged(
          messages.filter((message) => message.accountId.toLowerCase() !== "local" && enabled.has(message.accountId)),
          true,
        );
      },
      () => current() && notices.inboxChanged([], false),
    );
  }, [notices]);

  const runAccountSync = useCallback(
    async (accountId: string, silent = false) => {
      if (syncing.current.has(accountId)) return;
      syncing.current.add(accountId);
      setSyncingIds([...syncing.current]);
      const synchronisedBefore = latest.current.config.accounts.some(
        (account) => account.id === accountId && Boolean(account.lastSyncAt),
      );
      try {
        const result = await run_sync_once(accountId);
        if (!live.current) return;
        const shell = latest.current;
        if (!synchronisedBefore) {
          // Only an answer asked for from here on may take the first synchronisation's mail in.
          notices.firstSynchronisation(accountId);
          reloadUnifiedInbox();
        }
        shell.applyReturnedConfig(result.config);
        // A run the person did not start must not move them: someone reading far down the list
        // keeps the message they opened, and nothing they did not open is marked read.
        if (shell.view === "mail" && shell.activeAccountId === accountId) {
          if (silent) shell.refreshMessages();
          else shell.reloadMessages();
        } else reloadUnifiedInbox();
        if (!silent) shell.setNotice(result.message || texts.SYNC_DONE);
      } catch (error) {
        if (live.current) latest.current.setNotice(describe_command_error(error, texts.SYNC_FAILED));
      } finally {
        syncing.current.delete(accountId);
        if (live.current) setSyncingIds([...syncing.current]);
      }
    },
    [notices, reloadUnifiedInbox],
  );

  // The schedule lives with the shell; its last starts are forgotten with it.
  const schedule = useRef<SyncSchedule | null>(null);
  const { config } = inputs;
  useEffect(() => {
    const owned = new SyncSchedule({
      now: () => Date.now(),
      isSyncing: () => syncing.current.size > 0,
      run: (accountId) => runAccountSync(accountId, true),
    });
    schedule.current = owned;
    const { accounts, sync } = latest.current.config;
    owned.update({ accounts, sync });
    return () => {
      owned.stop();
      schedule.current = null;
    };
  }, [runAccountSync]);
  const scheduleKey = JSON.stringify([config.accounts, config.sync.defaultIntervalSeconds, config.sync.runOnStartup]);
  useEffect(() => {
    const { accounts, sync } = latest.current.config;
    schedule.current?.update({ accounts, sync });
  }, [scheduleKey]);

  // --- the unified inbox and the new-mail notices ------------------------------------------
  const enabledKey = JSON.stringify(enabledIds.current);
  useEffect(() => {
    accountsGeneration.current++;
    notices.enabledAccountsChanged();
    reloadUnifiedInbox();
  }, [enabledKey, notices, reloadUnifiedInbox]);

  const { enabled, deliveryStyle, onlyUnread, showPreview } = config.notifications;
  useEffect(() => {
    notices.settingsChanged({ enabled, deliveryStyle, onlyUnread, showPreview });
  }, [notices, enabled, deliveryStyle, onlyUnread, showPreview]);

  useEffect(() => {
    if (!is_desktop_shell()) return undefined;
    try {
      return listen_native_event("mail-sync-new-message", (message) => notices.arrived(message));
    } catch {
      return undefined;
    }
  }, [notices]);

  // --- a notification's buttons ------------------------------------------------------------
  const handleNotificationAction = useCallback(
    async (record: MailNotificationAction) => {
      const action = record.action || "open";
      if (action === "ignore" || record.accountId?.toLowerCase() === "local") return;
      const shell = latest.current;
      if (action === "open") {
        if (record.accountId || record.messageId || record.folderId) shell.openMessage(record);
        return;
      }
      const { accountId, messageId } = record;
      if (!accountId || !messageId) return;
      const reload = () => {
        const now = latest.current;
        if (now.activeAccountId === accountId || now.selectedMessageId === messageId) now.reloadMessages();
        else reloadUnifiedInbox();
      };
      try {
        const saved =
          action === "delete"
            ? await delete_message({ accountId, messageId })
            : await set_message_important({ accountId, messageId, isImportant: true });
        if (!live.current) return;
        latest.current.applyReturnedConfig(saved);
        if (action === "flag") notices.messageChanged({ id: messageId, isImportant: true });
        reload();
        latest.current.setNotice(
          action === "flag"
            ? texts.NOTIFICATION_FLAGGED
            : record.folderId === "trash"
              ? texts.NOTIFICATION_DELETED_FOREVER
              : texts.NOTIFICATION_TRASHED,
        );
      } catch (error) {
        if (!live.current) return;
        const fallback = action === "flag" ? texts.NOTIFICATION_FLAG_FAILED : texts.NOTIFICATION_DELETE_FAILED;
        latest.current.setNotice(describe_command_error(error, fallback));
      }
    },
    [notices, reloadUnifiedInbox],
  );
  const actionHandler = useRef(handleNotificationAction);
  actionHandler.current = handleNotificationAction;
  useEffect(
    () =>
      listen_notification_actions((action) => {
        if (live.current) void actionHandler.current(action);
      }),
    [],
  );

  // --- updates -----------------------------------------------------------------------------
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [progress, setProgressState] = useState<UpdateInstallProgress | null>(null);
  const [installing, setInstallingState] = useState(false);
  const [checking, setChecking] = useState(false);
  const checkRunning = useRef(false);
  const statusRef = useRef(status);
  statusRef.current = status;
  const progressRef = useRef(progress);
  const installingRef = useRef(false);
  const setProgress = useCallback((next: UpdateInstallProgress | null) => {
    progressRef.current = next;
    setProgressState(next);
  }, []);
  const setInstalling = useCallback((value: boolean) => {
    installingRef.current = value;
    setInstallingState(value);
  }, []);

  // One check at a time, scheduled or manual. `accept` drops an answer that came too late.
  const runCheck = useCallback(
    async (showNotices: boolean, accept: () => boolean = () => true) => {
      if (checkRunning.current) return;
      checkRunning.current = true;
      setChecking(true);
      try {
        const answer = await check_for_app_update();
        if (!live.current || !accept()) return;
        setStatus(answer);
        if (showNotices) latest.current.setNotice(answer.message);
      } catch (error) {
        if (live.current && showNotices) {
          latest.current.setNotice(describe_command_error(error, texts.UPDATE_CHECK_FAILED));
        }
      } finally {
        checkRunning.current = false;
        if (live.current) setChecking(false);
      }
    },
    [],
  );
  const checkForUpdatesNow = useCallback((showNotices = true) => runCheck(showNotices), [runCheck]);

  const pollGeneration = useRef(0);
  const updates = config.updates;
  useEffect(() => {
    const generation = ++pollGeneration.current;
    if (!inputs.ready || !updates.enabled || !updates.manifestUrl.trim()) return undefined;
    const minutes = Math.max(Number(updates.checkIntervalMinutes) || DEFAULT_CHECK_MINUTES, MINIMUM_CHECK_MINUTES);
    const check = () => void runCheck(false, () => generation === pollGeneration.current);
    check();
    const timer = setInterval(check, minutes * 60_000);
    return () => {
      clearInterval(timer);
      pollGeneration.current++;
    };
  }, [inputs.ready, updates.enabled, updates.manifestUrl, updates.checkIntervalMinutes, runCheck]);

  useEffect(() => {
    if (!is_desktop_shell()) return undefined;
    try {
      return listen_native_event("update-install-progress", (payload) => {
        if (!live.current || payload === null || typeof payload !== "object") return;
        setProgress(payload);
        if (payload.phase === "error") setInstalling(false);
        if (payload.restartSoon === true) latest.current.setNotice(texts.UPDATE_RESTART_NOTICE);
      });
    } catch {
      return undefined;
    }
  }, [setProgress, setInstalling]);

  const installUpdate = useCallback(async () => {
    if (!statusRef.current?.updateAvailable || installingRef.current || is_update_in_progress(progressRef.current)) return;
    setInstalling(true);
    setProgress({
      phase: "starting",
      message: texts.UPDATE_STARTING,
      downloadedBytes: null,
      totalBytes: null,
      percent: 0,
      installerPath: null,
      restartSoon: false,
    });
    try {
      const result = await download_and_launch_update();
      if (!live.current) return;
      if (progressRef.current?.phase !== "awaiting-restart") {
        setProgress({
          phase: "awaiting-restart",
          message: result.message,
          downloadedBytes: progressRef.current?.downloadedBytes ?? null,
          totalBytes: progressRef.current?.totalBytes ?? null,
          percent: 100,
          installerPath: result.installerPath,
          restartSoon: result.restartExpected,
        });
      }
      latest.current.setNotice(result.message);
    } catch (error) {
      if (!live.current) return;
      const text = describe_command_error(error, texts.UPDATE_START_FAILED);
      setProgress({
        phase: "error",
        message: text,
        downloadedBytes: null,
        totalBytes: null,
        percent: null,
        installerPath: null,
        restartSoon: false,
      });
      latest.current.setNotice(text);
    } finally {
      if (live.current) setInstalling(false);
    }
  }, [setInstalling, setProgress]);

  const dismissUpdate = useCallback(() => setStatus(null), []);
  const unifiedMessageChanged = useCallback(
    (change: Pick<CachedMessage, "id"> & Partial<CachedMessage>) => notices.messageChanged(change),
    [notices],
  );

  return {
    syncingIds,
    runAccountSync,
    reloadUnifiedInbox,
    unifiedMessageChanged,
    update: { status, progress, installing, checking },
    checkForUpdatesNow,
    installUpdate,
    dismissUpdate,
  };
}
