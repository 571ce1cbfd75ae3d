// The root view: all state that more than one view needs, the start-up calls, the sidebar, the top
// bar, the notice line and the current view. Views that come later have a plain slot here.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { WelcomeSlot, type StartState } from "./WelcomeSlot";
import { sign_in_with_google } from "../accounts/google_sign_in";
// The styles of the views that load later, in the place of the style sheet they always had.
import "../signature/signature.css";
import "../rules/rules.css";
import {
  describe_command_error,
  get_installer_status,
  initialize_app,
  save_app_config,
  sync_interval_options,
} from "../commands";
import { DEFAULT_SYNC_INTERVALS } from "../defaults";
import type {
  AppConfig,
  CachedMessage,
  InitializeAppResult,
  InstallerStatus,
  MailAccount,
  SyncIntervalOption,
  ThemeConfig,
} from "../records";
import * as texts from "../texts";
import { resolve_theme, theme_style } from "../theme";
import { enabled_accounts, normalize_app_config, pick_active_account_id, pick_folder_id } from "./config";
import { EscapeRegistry } from "./escape";
import { NoticeLine } from "./NoticeLine";
import { PanelSeparator } from "./PanelSeparator";
import { Sidebar } from "./Sidebar";
import { usePanelLayout } from "./usePanelLayout";
import { ViewMenu } from "./ViewMenu";
import type { ShellView } from "./views";
import { useShellKeys, useSystemColorMode } from "./window_events";
import { MailWorkspace, type MailActions } from "../mail/MailWorkspace";
import "../compose/compose.css";
import { useMailState } from "../mail/useMailState";
import { useCompose } from "../compose/useCompose";
import { useMailMenus } from "../menus/useMailMenus";
import { useBackground } from "../background/useBackground";
import { UpdateBanner, UpdateChip, UpdateDialog, type UpdateActions } from "../updates/UpdateViews";
import { lazy_view } from "./lazy_view";

const PersonalizationView = lazy_view(() => import("./PersonalizationView").then((m) => m.PersonalizationView));
const SignatureEditor = lazy_view(() => import("../signature/SignatureEditor").then((m) => m.SignatureEditor));
const ComposeDialog = lazy_view(() => import("../compose/ComposeDialog").then((m) => m.ComposeDialog));
const RulesWorkbench = lazy_view(() => import("../rules/RulesWorkbench").then((m) => m.RulesWorkbench));
const SyncSettingsPanel = lazy_view(() => import("../background/SyncSettingsPanel").then((m) => m.SyncSettingsPanel));
const InstallerPanel = lazy_view(() => import("../updates/InstallerPanel").then((m) => m.InstallerPanel));
// Two of the settings tabs show these panels: their code comes with the view's.
const SettingsView = lazy_view(() =>
  Promise.all([
    import("../accounts/SettingsView"),
    import("../background/SyncSettingsPanel"),
    import("../updates/InstallerPanel"),
  ]).then(([m]) => m.SettingsView),
);

export interface PendingAccountForm {
  address: string | null;
  preset: string | null;
}

const SEARCH_DELAY_MS = 300;

export function AppShell() {
  const [startState, setStartState] = useState<StartState>("pending");
  const [start, setStart] = useState<InitializeAppResult | null>(null);
  const [view, setView] = useState<ShellView>("mail");
  const [activeId, setActiveId] = useState("");
  const [folderId, setFolderId] = useState("inbox");
  const [searchText, setSearchText] = useState("");
  const [query, setQuery] = useState("");
  const [intervals, setIntervals] = useState<readonly SyncIntervalOption[]>(DEFAULT_SYNC_INTERVALS);
  const [installerStatus, setInstallerStatus] = useState<InstallerStatus | null>(null);
  const [notice, setNotice] = useState("");
  const [focused_rule_id, set_focused_rule_id] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [pendingAccountForm, setPendingAccountForm] = useState<PendingAccountForm>({ address: null, preset: null });
  const systemMode = useSystemColorMode();
  const [previewTheme, setPreviewTheme] = useState<ThemeConfig | null>(null);
  const panels = usePanelLayout();
  const escapes = useMemo(() => new EscapeRegistry(), []);

  // Set once initialize_app has answered, either way; returned configurations count from then on.
  const startAnswered = useRef(false);
  // The unified inbox's reload, which the message operations ask for, and its in-place change.
  const reloadUnified = useRef<() => void>(() => undefined);
  const changeUnified = useRef<(change: Pick<CachedMessage, "id"> & Partial<CachedMessage>) => void>(() => undefined);

  const config = useMemo(() => normalize_app_config(start?.config), [start]);
  const accounts = useMemo(() => enabled_accounts(config.accounts), [config]);
  const activeAccount: MailAccount | undefined =
    accounts.find((account) => account.id === activeId) ?? accounts[0];
  const activeTheme = previewTheme ?? config.theme;
  const resolvedMode = resolve_theme(activeTheme, systemMode).mode;

  // The copy is replaced only by a configuration a command returned, once start-up has answered.
  const accept_config = useCallback((returned: AppConfig): boolean => {
    if (!startAnswered.current) return false;
    setStart((current) =>
      current
        ? { ...current, config: returned }
        : { dataDir: "", configPath: "", databasePath: "", config: returned },
    );
    return true;
  }, []);

  const save_config_and_apply = useCallback(
    async (next: AppConfig, message?: string): Promise<boolean> => {
      try {
        const saved = await save_app_config(next);
        accept_config(saved);
        setNotice(message ?? texts.CONFIG_SAVED);
        return true;
      } catch (error) {
        setNotice(describe_command_error(error, texts.CONFIG_SAVE_FAILED));
        return false;
      }
    },
    [accept_config],
  );

  const apply_saved_config = useCallback(
    (saved: AppConfig, message?: string) => {
      if (!accept_config(saved)) return;
      setPendingAccountForm({ address: null, preset: null });
      setActiveId((current) => pick_active_account_id(saved.accounts, current));
      if (enabled_accounts(saved.accounts).length === 0) setView("mail");
      setNotice(message ?? texts.CONFIG_SAVED);
    },
    [accept_config],
  );

  const apply_returned_config = useCallback(
    (returned: AppConfig) => {
      if (accept_config(returned)) {
        setActiveId((current) => pick_active_account_id(returned.accounts, current));
      }
    },
    [accept_config],
  );

  // The setup card's Google road: the native side signs in through the browser and creates the
  // account, which then becomes the active one in the mail view.
  const add_google_account = useCallback(
    (address: string): Promise<boolean> =>
      sign_in_with_google(address, {
        opening: () => setNotice(texts.GOOGLE_OPENING),
        connected: (result) => {
          apply_saved_config(result.config, result.message);
          setActiveId(result.accountId);
          setView("mail");
        },
        failed: setNotice,
      }),
    [apply_saved_config],
  );

  // The manual road: the settings view opens the account form prefilled for the address.
  const add_manual_account = useCallback((address: string, preset: string) => {
    setPendingAccountForm({ address, preset });
    setView("settings");
    setNotice(texts.MANUAL_ACCOUNT_NOTICE);
  }, []);

  // Start-up: three calls together, each answering on its own.
  useEffect(() => {
    let live = true;
    initialize_app().then(
      (result) => {
        if (!live) return;
        startAnswered.current = true;
        setStart(result);
        setActiveId(pick_active_account_id(result.config.accounts));
        setStartState("ready");
      },
      (error: unknown) => {
        if (!live) return;
        startAnswered.current = true;
        setNotice(describe_command_error(error, texts.INIT_FAILED));
        setStartState("failed");
      },
    );
    sync_interval_options().then(
      (options) => live && setIntervals(options),
      (error: unknown) => live && setNotice(describe_command_error(error, texts.INTERVALS_FAILED)),
    );
    get_installer_status().then(
      (status) => live && setInstallerStatus(status),
      (error: unknown) => live && setNotice(describe_command_error(error, texts.INSTALLER_STATUS_FAILED)),
    );
    return () => {
      live = false;
    };
  }, []);

  // The selection follows value changes of the account list and of the active account.
  const accountsKey = JSON.stringify(config.accounts);
  useEffect(() => {
    setActiveId((current) => pick_active_account_id(config.accounts, current));
  }, [accountsKey]);
  const activeKey = JSON.stringify(activeAccount ? [activeAccount.id, activeAccount.folders.map((f) => f.id)] : null);
  useEffect(() => {
    setFolderId((current) => (activeAccount ? pick_folder_id(activeAccount, current) : "inbox"));
  }, [activeKey]);

  // The debounced query: the trimmed text, once it has rested for 300 ms.
  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchText.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText]);

  const mail = useMailState({
    accounts,
    activeAccount,
    folderId,
    query,
    applyReturnedConfig: apply_returned_config,
    setNotice,
    onReloadUnified: () => reloadUnified.current(),
    onMessageChanged: (change) => changeUnified.current(change),
  });

  useShellKeys(escapes, setNotice);

  const choose_view = (next: ShellView) => {
    if (next !== "personalization" && next !== "settings") setPreviewTheme(null);
    setView(next);
    setMenuOpen(false);
  };

  const composer = useCompose({
    activeAccount,
    config,
    setNotice,
    onNeedsAccount: () => setView("settings"),
    onSent: () => {
      setFolderId("sent");
      mail.reload();
    },
    remoteAllowed: mail.remoteAllowed,
  });

  const menus = useMailMenus({
    config,
    activeId: activeAccount?.id ?? "",
    folderId,
    escapes,
    mail,
    setActiveId,
    setFolderId,
    showMail: () => setView("mail"),
    setNotice,
    applyReturnedConfig: apply_returned_config,
    saveConfigAndApply: save_config_and_apply,
    closeViewMenu: () => setMenuOpen(false),
    reply: composer.reply,
    replyAll: composer.replyAll,
    forward: composer.forward,
    onRuleCreated: (ruleId) => {
      set_focused_rule_id(ruleId);
      setView("rules");
    },
  });
  const close_menus = () => {
    setMenuOpen(false);
    menus.closeMenus();
  };
  const background = useBackground({
    ready: startState !== "pending",
    config,
    accounts,
    activeAccountId: activeAccount?.id ?? "",
    selectedMessageId: mail.selectedId,
    view,
    setNotice,
    applyReturnedConfig: apply_returned_config,
    reloadMessages: mail.reload,
    refreshMessages: mail.refresh,
    openMessage: (action) => {
      setView("mail");
      composer.close();
      close_menus();
      if (action.accountId) setActiveId(action.accountId);
      setFolderId(action.folderId ?? "inbox");
      if (action.messageId) mail.select(action.messageId);
    },
  });
  reloadUnified.current = background.reloadUnifiedInbox;
  changeUnified.current = background.unifiedMessageChanged;
  const updateActions: UpdateActions = {
    update: background.update,
    version: config.version,
    onCheck: () => void background.checkForUpdatesNow(true),
    onInstall: () => void background.installUpdate(),
    onDismiss: background.dismissUpdate,
  };

  const disconnect_active_account = () => {
    if (!activeAccount) return;
    const next = structuredClone(config);
    const email = activeAccount.email;
    for (const account of next.accounts) if (account.id === activeAccount.id) account.enabled = false;
    const nextId = pick_active_account_id(next.accounts, activeAccount.id);
    composer.close();
    close_menus();
    setActiveId(nextId);
    setFolderId(pick_folder_id(next.accounts.find((account) => account.id === nextId)));
    setView("mail");
    void save_config_and_apply(next, texts.disconnected_notice(email));
  };

  const mailActions: MailActions = {
    compose: () => composer.compose(),
    reply: composer.reply,
    replyAll: composer.replyAll,
    forward: composer.forward,
    move: menus.openMove,
    remove: menus.removeMessage,
    contextMenu: (message, x, y) =>
      menus.openMessageMenu(message, { x, y, returnFocus: document.querySelector<HTMLElement>(".message-scroller") }),
  };

  const end_preview = useCallback(() => setPreviewTheme(null), []);
  const preview = useCallback((theme: ThemeConfig) => setPreviewTheme(theme), []);

  const style = theme_style(activeTheme, systemMode, panels.layout.sidebarWidth) as CSSProperties;

  if (view === "mail" && accounts.length === 0) {
    return (
      <WelcomeSlot
        config={config}
        start={start}
        startState={startState}
        mode={resolve_theme(config.theme, systemMode).mode}
        notice={notice}
        onDismissNotice={() => setNotice("")}
        onGoogle={add_google_account}
        onManual={add_manual_account}
      />
    );
  }

  const classes = ["app-shell", `theme-${resolvedMode}`];
  if (panels.resizing) classes.push("panel-resizing");

  return (
    <div className={classes.join(" ")} style={style} data-init={startState}>
      <Sidebar
        appName={config.appName}
        companyName={config.companyName}
        accounts={accounts}
        activeAccountId={activeAccount?.id}
        currentFolderId={view === "mail" ? folderId : null}
        onCompose={() => composer.compose()}
        onAddAccount={() => setView("settings")}
        onChooseAccount={(accountId) => {
          setActiveId(accountId);
          setFolderId("inbox");
          setView("mail");
        }}
        onChooseFolder={(id) => {
          setFolderId(id);
          setView("mail");
        }}
        onFolderMenu={menus.openFolderMenu}
      />
      <PanelSeparator label={texts.RESIZE_SIDEBAR} {...panels.separator("sidebar")} />
      <div className="workspace-column">
        <header className="top-bar" role="banner" aria-label={texts.TOP_BAR_LABEL}>
          <input
            type="search"
            className="search-box"
            aria-label={texts.SEARCH_LABEL}
            placeholder={texts.SEARCH_PLACEHOLDER}
            value={searchText}
            onChange={(event) => setSearchText(event.target.value)}
          />
          <div className="update-chip-slot">
            <UpdateChip {...updateActions} />
          </div>
          <button type="button" className="secondary-button"
            disabled={!activeAccount || background.syncingIds.includes(activeAccount.id)}
            onClick={() => activeAccount && void background.runAccountSync(activeAccount.id)}>
            {texts.SYNC_NOW}
          </button>
          <ViewMenu
            open={menuOpen}
            current={view}
            escapes={escapes}
            onOpenChange={(open) => {
              if (open) menus.closeMenus();
              setMenuOpen(open);
            }}
            onChoose={choose_view}
          />
          <button type="button" className="secondary-button" onClick={disconnect_active_account} disabled={!activeAccount}>
            {texts.DISCONNECT_ACCOUNT}
          </button>
        </header>
        <div className="update-banner-slot">
          <UpdateBanner {...updateActions} />
        </div>
        <NoticeLine notice={notice} onDismiss={() => setNotice("")} />
        <main className="view" aria-label={texts.VIEW_NAMES[view]} data-view={view}>
          {view === "mail" && (
            <MailWorkspace
              account={activeAccount}
              heading={query ? `${texts.SEARCH_LABEL}: ${query}` : (activeAccount?.folders.find((f) => f.id === folderId)?.name ?? "")}
              listLabel={query ? `${texts.SEARCH_LABEL}: ${query}` : (activeAccount?.folders.find((f) => f.id === folderId)?.name ?? texts.MESSAGE_LIST_LABEL)}
              dark={resolvedMode === "dark"}
              mail={mail}
              actions={mailActions}
              listWidth={panels.layout.messageListWidth}
              separator={<PanelSeparator label={texts.RESIZE_MESSAGE_LIST} {...panels.separator("messages")} />}
            />
          )}
          {view === "personalization" && (
            <PersonalizationView
              config={config}
              resolvedMode={resolve_theme(activeTheme, systemMode).mode}
              systemMode={systemMode}
              onSave={(next) => save_config_and_apply(next)}
              onPreview={preview}
              onEndPreview={end_preview}
            />
          )}
          {view === "settings" && (
            <SettingsView
              config={config}
              pendingAddress={pendingAccountForm.address}
              pendingPreset={pendingAccountForm.preset}
              intervals={intervals}
              resolvedMode={resolvedMode}
              systemMode={systemMode}
              onSaveConfig={(next) => save_config_and_apply(next)}
              onSaved={apply_saved_config}
              onNotice={setNotice}
              onPreview={preview}
              onEndPreview={end_preview}
              syncPanel={
                <SyncSettingsPanel config={config} intervals={intervals} onSave={(next) => save_config_and_apply(next)}
                  onNotice={setNotice} />
              }
              installerPanel={
                <InstallerPanel config={config} start={start} installerStatus={installerStatus} update={background.update}
                  onCheckNow={updateActions.onCheck} onInstall={updateActions.onInstall} onSave={save_config_and_apply} />
              }
            />
          )}
          {view === "rules" && (
            <RulesWorkbench
              config={config}
              onSaved={apply_saved_config}
              focused_rule_id={focused_rule_id}
              on_rule_focused={() => set_focused_rule_id(null)}
            />
          )}
          {view === "signature" && <SignatureEditor config={config} onSave={save_config_and_apply} />}
        </main>
      </div>
      {menus.elements}
      <UpdateDialog {...updateActions} />
      {composer.open && (
        <ComposeDialog
          account={activeAccount}
          config={config}
          draft={composer.draft}
          onClose={composer.close}
          onNotice={setNotice}
          onSent={composer.sent}
          onKeep={composer.keep}
        />
      )}
      {panels.resizing && <div className="panel-resize-iframe-shield" aria-hidden="true" />}
    </div>
  );
}
