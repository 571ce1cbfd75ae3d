// The root view: all state that more than one view needs, the start-up calls, the sidebar, the top
// bar, the notice line and the current view. Views that come later have a plain slot here.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import appIcon from "../assets/kalvo-app-icon.png";
import logo from "../assets/kalvo-logo.png";
import { WelcomeScreen } from "../accounts/AccountSetupCard";
import { SettingsView } from "../accounts/SettingsView";
import {
  connect_google_account,
  describe_command_error,
  get_installer_status,
  google_oauth_settings,
  initialize_app,
  save_app_config,
  sync_interval_options,
} from "../commands";
import { DEFAULT_SYNC_INTERVALS } from "../defaults";
import {
  compute_panel_layout,
  FALLBACK_WINDOW_WIDTH,
  initial_panel_layout,
  message_list_default,
  message_list_maximum,
  MESSAGE_LIST_MIN,
  page_storage,
  sidebar_maximum,
  SIDEBAR_DEFAULT,
  SIDEBAR_MIN,
  store_panel_layout,
  type PanelLayout,
} from "../layout";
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
import { DARK_SCHEME_QUERY, detect_system_color_mode, resolve_theme, theme_style, type ColorMode } from "../theme";
import {
  enabled_accounts,
  format_unread_count,
  normalize_app_config,
  pick_active_account_id,
  pick_folder_id,
} from "./config";
import { EscapeRegistry, useEscape } from "./escape";
import { folder_icon_name, Icon } from "./icons";
import { PanelSeparator } from "./PanelSeparator";
import { PersonalizationView } from "./PersonalizationView";
import { ViewMenu } from "./ViewMenu";
import { MailWorkspace, type MailActions } from "../mail/MailWorkspace";
import { SignatureEditor } from "../signature/SignatureEditor";
import { useMailState } from "../mail/useMailState";
import { ComposeDialog } from "../compose/ComposeDialog";
import { forward_draft, reply_all_draft, reply_draft, type ComposeDraft, type KeptDraft } from "../compose/drafts";
import { is_menu_key } from "../menus/ContextMenus";
import { useMailMenus } from "../menus/useMailMenus";
import { RulesWorkbench } from "../rules/RulesWorkbench";
import { SyncSettingsPanel } from "../background/SyncSettingsPanel";
import { useBackground } from "../background/useBackground";
import { InstallerPanel } from "../updates/InstallerPanel";
import { UpdateBanner, UpdateChip, UpdateDialog, type UpdateActions } from "../updates/UpdateViews";

export type ShellView = "mail" | "settings" | "rules" | "signature" | "personalization";
export const SHELL_VIEWS: readonly ShellView[] = ["mail", "settings", "rules", "signature", "personalization"];

type StartState = "pending" | "ready" | "failed";
type Resizing = "sidebar" | "messages" | null;

export interface PendingAccountForm {
  address: string | null;
  preset: string | null;
}

const SEARCH_DELAY_MS = 300;

function window_width(): number {
  return typeof window === "undefined" || !window.innerWidth ? FALLBACK_WINDOW_WIDTH : window.innerWidth;
}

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
  const [composeOpen, setComposeOpen] = useState(false);
  const [composeDraft, setComposeDraft] = useState<ComposeDraft>({});
  // "Salvar rascunho" keeps the draft here, in memory only, for the next new message.
  const [keptDraft, setKeptDraft] = useState<KeptDraft | null>(null);
  const [focused_rule_id, set_focused_rule_id] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [pendingAccountForm, setPendingAccountForm] = useState<PendingAccountForm>({ address: null, preset: null });
  const [systemMode, setSystemMode] = useState<ColorMode>(detect_system_color_mode);
  const [previewTheme, setPreviewTheme] = useState<ThemeConfig | null>(null);
  const [windowWidth, setWindowWidth] = useState(window_width);
  const [layout, setLayoutState] = useState<PanelLayout>(() =>
    initial_panel_layout(page_storage(), window_width()),
  );
  const [resizing, setResizing] = useState<Resizing>(null);
  const escapes = useMemo(() => new EscapeRegistry(), []);

  // Read by callbacks that outlive a render: a commit right after a change uses the newest widths.
  const layoutRef = useRef(layout);
  const setLayout = useCallback((next: PanelLayout) => {
    layoutRef.current = next;
    setLayoutState(next);
  }, []);
  // Set once initialize_app has answered, either way; returned configurations count from then on.
  const startAnswered = useRef(false);
  // The unified inbox's reload, which the message operations ask for.
  const reloadUnified = useRef<() => void>(() => undefined);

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
    async (address: string): Promise<boolean> => {
      try {
        const settings = await google_oauth_settings();
        setNotice(texts.GOOGLE_OPENING);
        const result = await connect_google_account({
          loginHint: address,
          displayName: address,
          clientId: settings.clientId,
          clientSecret: settings.clientSecret,
          redirectUri: settings.redirectUri,
        });
        apply_saved_config(result.config, result.message);
        setActiveId(result.accountId);
        setView("mail");
        return true;
      } catch (error) {
        setNotice(describe_command_error(error, texts.GOOGLE_ADD_FAILED));
        return false;
      }
    },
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
  });


  // F5 and Control/Command+R would reload the page and lose the screen; Escape closes the newest
  // menu or dialog.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const reload = event.key === "F5" || ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "r");
      if (reload) {
        event.preventDefault();
        event.stopPropagation();
        setNotice(texts.RELOAD_BLOCKED);
        return;
      }
      if (event.key === "Escape" && escapes.dismiss()) event.preventDefault();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [escapes]);

  // The system's colour preference, followed live.
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return undefined;
    const query = window.matchMedia(DARK_SCHEME_QUERY);
    const onChange = () => setSystemMode(query.matches ? "dark" : "light");
    onChange();
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  // Window resizes re-clamp the current widths; nothing is stored.
  useEffect(() => {
    const onResize = () => {
      const width = window_width();
      setWindowWidth(width);
      const current = layoutRef.current;
      setLayout(compute_panel_layout(width, current.sidebarWidth, current.messageListWidth));
    };
    onResize();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [setLayout]);

  const change_pane = (pane: "sidebar" | "messages", value: number, commit: boolean) => {
    const current = layoutRef.current;
    const next =
      pane === "sidebar"
        ? compute_panel_layout(windowWidth, value, current.messageListWidth)
        : compute_panel_layout(windowWidth, current.sidebarWidth, value);
    setLayout(next);
    if (!commit) return;
    try {
      const storage = page_storage();
      if (storage) store_panel_layout(storage, next);
    } catch {
      // The storage may refuse writes; the widths then last for this session only.
    }
  };

  useEscape(escapes, composeOpen, () => setComposeOpen(false));

  const choose_view = (next: ShellView) => {
    if (next !== "personalization" && next !== "settings") setPreviewTheme(null);
    setView(next);
    setMenuOpen(false);
  };

  // A new message of the account that kept a draft opens that draft, once.
  const open_compose = (draft: ComposeDraft = {}) => {
    if (!activeAccount) {
      setView("settings");
      setNotice(texts.COMPOSE_NEEDS_ACCOUNT);
      return;
    }
    const fresh = Object.keys(draft).length === 0;
    if (fresh && keptDraft && keptDraft.accountId === activeAccount.id) {
      setComposeDraft(keptDraft.draft);
      setKeptDraft(null);
    } else {
      setComposeDraft(draft);
    }
    setComposeOpen(true);
  };
  const build_reply_draft = (message: CachedMessage) => open_compose(reply_draft(message));
  const build_reply_all_draft = (message: CachedMessage) => open_compose(reply_all_draft(message, config));
  const build_forward_draft = (message: CachedMessage) => open_compose(forward_draft(message));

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
    reply: build_reply_draft,
    replyAll: build_reply_all_draft,
    forward: build_forward_draft,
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
    openMessage: (action) => {
      setView("mail");
      setComposeOpen(false);
      close_menus();
      if (action.accountId) setActiveId(action.accountId);
      setFolderId(action.folderId ?? "inbox");
      if (action.messageId) mail.select(action.messageId);
    },
  });
  reloadUnified.current = background.reloadUnifiedInbox;
  const updateActions: UpdateActions = {
    update: background.update,
    version: config.version,
    onCheck: () => void background.checkForUpdatesNow(true),
    onInstall: () => void background.installUpdate(),
    onDismiss: background.dismissUpdate,
  };

  const compose_sent = (message: string) => {
    setFolderId("sent");
    mail.reload();
    setNotice(message);
    setComposeOpen(false);
  };
  const keep_draft = (draft: ComposeDraft) => {
    if (activeAccount) setKeptDraft({ accountId: activeAccount.id, draft });
    setComposeOpen(false);
    setNotice(texts.COMPOSE_DRAFT_KEPT);
  };

  // The folder menu of an account or folder, at the pointer or under the focused button.
  const folder_menu_props = (accountId: string, folderId: string | null) => ({
    onContextMenu: (event: React.MouseEvent<HTMLElement>) => {
      event.preventDefault();
      event.stopPropagation();
      const target = event.currentTarget;
      const returnFocus = target.matches("button") ? target : target.querySelector<HTMLElement>(".account-button");
      menus.openFolderMenu(accountId, folderId, { x: event.clientX, y: event.clientY, returnFocus });
    },
    onKeyDown: (event: React.KeyboardEvent<HTMLElement>) => {
      if (!is_menu_key(event)) return;
      event.preventDefault();
      event.stopPropagation();
      const box = event.currentTarget.getBoundingClientRect();
      menus.openFolderMenu(accountId, folderId, { x: box.left + 8, y: box.bottom, returnFocus: event.currentTarget });
    },
  });

  const disconnect_active_account = () => {
    if (!activeAccount) return;
    const next = structuredClone(config);
    const email = activeAccount.email;
    for (const account of next.accounts) if (account.id === activeAccount.id) account.enabled = false;
    const nextId = pick_active_account_id(next.accounts, activeAccount.id);
    setComposeOpen(false);
    close_menus();
    setActiveId(nextId);
    setFolderId(pick_folder_id(next.accounts.find((account) => account.id === nextId)));
    setView("mail");
    void save_config_and_apply(next, texts.disconnected_notice(email));
  };

  const mailActions: MailActions = {
    compose: () => open_compose(),
    reply: build_reply_draft,
    replyAll: build_reply_all_draft,
    forward: build_forward_draft,
    move: menus.openMove,
    remove: menus.removeMessage,
    contextMenu: (message, x, y) =>
      menus.openMessageMenu(message, { x, y, returnFocus: document.querySelector<HTMLElement>(".message-scroller") }),
  };

  const end_preview = useCallback(() => setPreviewTheme(null), []);
  const preview = useCallback((theme: ThemeConfig) => setPreviewTheme(theme), []);

  const style = theme_style(activeTheme, systemMode, layout.sidebarWidth) as CSSProperties;
  const noticeLine = (
    <div className="notice-line" role="status" aria-live="polite">
      {notice && (
        <>
          <Icon name="info" />
          <span className="notice-text">{notice}</span>
          <button type="button" className="icon-button" aria-label={texts.CLOSE_NOTICE} title={texts.CLOSE_NOTICE}
            onClick={() => setNotice("")}>
            <Icon name="close" />
          </button>
        </>
      )}
    </div>
  );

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

  const sidebarMax = sidebar_maximum(windowWidth);
  const listMax = message_list_maximum(windowWidth, layout.sidebarWidth);
  const classes = ["app-shell", `theme-${resolvedMode}`];
  if (resizing) classes.push("panel-resizing");
  const resizeProps = (pane: "sidebar" | "messages") => ({
    active: resizing === pane,
    onChange: (value: number) => change_pane(pane, value, false),
    onCommit: (value: number) => change_pane(pane, value, true),
    onResizeStart: () => setResizing(pane),
    onResizeEnd: () => setResizing(null),
  });

  return (
    <div className={classes.join(" ")} style={style} data-init={startState}>
      <aside className="sidebar" aria-label={texts.SIDEBAR_LABEL}>
        <div className="brand">
          <img className="brand-mark" src={appIcon} alt="" />
          <div className="brand-text">
            <strong className="brand-name" dir="auto">{config.appName}</strong>
            <span className="brand-company" dir="auto">{config.companyName}</span>
          </div>
        </div>
        <button type="button" className="primary-button compose-button" onClick={() => open_compose()}>
          {texts.COMPOSE_NEW}
        </button>
        <section className="accounts" aria-labelledby="accounts-heading">
          <h2 id="accounts-heading" className="section-title">{texts.ACCOUNTS_HEADING}</h2>
          {accounts.length === 0 ? (
            <button type="button" className="secondary-button" onClick={() => setView("settings")}>
              {texts.ACCOUNT_ADD}
            </button>
          ) : (
            accounts.map((account) => {
              const active = account.id === activeAccount?.id;
              return (
                <div
                  key={account.id}
                  className={active ? "account-group active" : "account-group"}
                  onContextMenu={folder_menu_props(account.id, null).onContextMenu}
                >
                  <button
                    type="button"
                    className="account-button"
                    title={account.email}
                    aria-pressed={active}
                    onKeyDown={folder_menu_props(account.id, null).onKeyDown}
                    onClick={() => {
                      setActiveId(account.id);
                      setFolderId("inbox");
                      setView("mail");
                    }}
                  >
                    <span className="status-dot connected" role="img" aria-label={texts.ACCOUNT_CONNECTED} />
                    <span className="account-name ellipsis" dir="auto">{account.displayName || account.email}</span>
                  </button>
                  {active && (
                    <nav className="folders" aria-label={texts.FOLDERS_LABEL}>
                      <ul>
                        {account.folders.map((folder) => {
                          const current = view === "mail" && folder.id === folderId;
                          return (
                            <li key={folder.id}>
                              <button
                                type="button"
                                className={current ? "folder-button current" : "folder-button"}
                                aria-current={current ? "page" : undefined}
                                title={folder.name}
                                onClick={() => {
                                  setFolderId(folder.id);
                                  setView("mail");
                                }}
                                {...folder_menu_props(account.id, folder.id)}
                              >
                                <Icon name={folder_icon_name(folder.kind)} />
                                <span className="folder-name ellipsis" dir="auto">{folder.name}</span>
                                {folder.unreadCount > 0 && (
                                  <span className="counter" aria-label={texts.unread_label(format_unread_count(folder.unreadCount))}>
                                    {format_unread_count(folder.unreadCount)}
                                  </span>
                                )}
                              </button>
                            </li>
                          );
                        })}
                      </ul>
                    </nav>
                  )}
                </div>
              );
            })
          )}
        </section>
      </aside>
      <PanelSeparator
        label={texts.RESIZE_SIDEBAR}
        value={layout.sidebarWidth}
        minimum={SIDEBAR_MIN}
        maximum={sidebarMax}
        defaultValue={SIDEBAR_DEFAULT}
        {...resizeProps("sidebar")}
      />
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
        {noticeLine}
        <main className="view" aria-label={texts.VIEW_NAMES[view]} data-view={view}>
          {view === "mail" && (
            <MailWorkspace
              account={activeAccount}
              folderId={folderId}
              heading={query ? `${texts.SEARCH_LABEL}: ${query}` : (activeAccount?.folders.find((f) => f.id === folderId)?.name ?? "")}
              listLabel={query ? `${texts.SEARCH_LABEL}: ${query}` : (activeAccount?.folders.find((f) => f.id === folderId)?.name ?? texts.MESSAGE_LIST_LABEL)}
              dark={resolvedMode === "dark"}
              mail={mail}
              actions={mailActions}
              listWidth={layout.messageListWidth}
              separator={
                <PanelSeparator
                  label={texts.RESIZE_MESSAGE_LIST}
                  value={layout.messageListWidth}
                  minimum={Math.min(MESSAGE_LIST_MIN, listMax)}
                  maximum={listMax}
                  defaultValue={message_list_default(windowWidth, layout.sidebarWidth)}
                  {...resizeProps("messages")}
                />
              }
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
      {composeOpen && (
        <ComposeDialog
          account={activeAccount}
          config={config}
          draft={composeDraft}
          onClose={() => setComposeOpen(false)}
          onNotice={setNotice}
          onSent={compose_sent}
          onKeep={keep_draft}
        />
      )}
      {resizing && <div className="panel-resize-iframe-shield" aria-hidden="true" />}
    </div>
  );
}

// Shown instead of the shell while no account is enabled in the mail view: the setup card, with
// the data folder under it once start-up has answered.
function WelcomeSlot(props: {
  config: AppConfig;
  start: InitializeAppResult | null;
  startState: StartState;
  mode: ColorMode;
  notice: string;
  onDismissNotice: () => void;
  onGoogle: (address: string) => Promise<boolean>;
  onManual: (address: string, preset: string) => void;
}) {
  return (
    <WelcomeScreen
        startState={props.startState}
        appName={props.config.appName}
        appIcon={appIcon}
        logo={logo}
        accent={props.config.theme.primaryColor}
        mode={props.mode}
        notice={props.notice}
        onDismissNotice={props.onDismissNotice}
        onGoogle={props.onGoogle}
        onManual={props.onManual}
    >
      {props.start && props.start.dataDir && (
        <p className="welcome-data-folder">
          <span>{texts.START_DATA_FOLDER}: </span>
          <span data-field="dataDir">{props.start.dataDir}</span>
        </p>
      )}
    </WelcomeScreen>
  );
}
