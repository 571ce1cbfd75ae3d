// The settings page: six tabs beside the chosen one's content. The accounts tab lists the
// accounts, adds one through the setup card in a modal, opens the account form and the Google
// Workspace panel.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import appIcon from "../assets/kalvo-app-icon.png";
import logo from "../assets/kalvo-logo.png";
import { describe_command_error, remove_mail_account } from "../commands";
import type { AppConfig, MailAccount, SyncIntervalOption, ThemeConfig } from "../records";
import { account_status_text } from "../shell/config";
import { PersonalizationView } from "../shell/PersonalizationView";
import { SignatureEditor } from "../signature/SignatureEditor";
import * as texts from "../texts";
import type { ColorMode } from "../theme";
import { AccountForm } from "./AccountForm";
import { AccountSetupCard, SETUP_HEADING_ID } from "./AccountSetupCard";
import { GoogleOAuthPanel } from "./GoogleOAuthPanel";
import { sign_in_with_google } from "./google_sign_in";
import { Modal } from "./Modal";
import { ProviderMark } from "./ProviderMark";
import { RulesWorkbench } from "../rules/RulesWorkbench";
import { account_provider_label, detect_account_provider } from "./providers";

export type SettingsTab = keyof typeof texts.SETTINGS_TAB_NAMES;
const TABS: readonly SettingsTab[] = ["accounts", "rules", "signature", "theme", "sync", "installer"];

const TAB_ICONS: Record<SettingsTab, string> = {
  accounts: "M12 12a4 4 0 100-8 4 4 0 000 8zM4 20c1-4 4-6 8-6s7 2 8 6",
  rules: "M4 6h16M4 12h10M4 18h6M17 15l3 3-3 3",
  signature: "M4 18c3-6 5-9 7-9s-1 7 2 7 3-4 7-4M4 21h16",
  theme: "M12 3a9 9 0 000 18c1.5 0 2-1 2-2s-1-2 0-3 2 0 3 0a4 4 0 004-4c0-5-4-9-9-9z",
  sync: "M4 12a8 8 0 0114-5l2 2M20 12a8 8 0 01-14 5l-2-2M20 4v5h-5M4 20v-5h5",
  installer: "M12 3v12M7 10l5 5 5-5M4 19h16",
};

type Overlay =
  | { kind: "none" }
  | { kind: "wizard" }
  | { kind: "form"; accountId: string }
  | { kind: "new"; address: string; preset: string | null; key: number };

export interface SettingsViewProps {
  config: AppConfig;
  pendingAddress: string | null;
  pendingPreset: string | null;
  intervals: readonly SyncIntervalOption[];
  resolvedMode: ColorMode;
  systemMode: ColorMode;
  onSaveConfig: (config: AppConfig) => Promise<unknown>;
  onSaved: (config: AppConfig, message?: string) => void;
  onNotice: (text: string) => void;
  onPreview: (theme: ThemeConfig) => void;
  onEndPreview: () => void;
  // The contents of the "Sincronização" and "Instalador" tabs.
  syncPanel?: ReactNode;
  installerPanel?: ReactNode;
}

export function SettingsView(props: SettingsViewProps) {
  const [tab, setTab] = useState<SettingsTab>("accounts");
  const [overlay, setOverlay] = useState<Overlay>({ kind: "none" });
  const [panelOpen, setPanelOpen] = useState(false);
  const [wizardNotice, setWizardNotice] = useState("");
  const tabButtons = useRef<(HTMLButtonElement | null)[]>([]);
  const newKey = useRef(0);
  const { onNotice, onSaved, onEndPreview } = props;

  const open_new = useCallback((address: string, preset: string | null) => {
    setTab("accounts");
    setWizardNotice("");
    setOverlay({ kind: "new", address, preset, key: ++newKey.current });
  }, []);

  useEffect(() => {
    if (props.pendingAddress || props.pendingPreset) open_new(props.pendingAddress ?? "", props.pendingPreset);
  }, [props.pendingAddress, props.pendingPreset, open_new]);

  const choose_tab = (next: SettingsTab) => {
    if (next !== "theme") onEndPreview();
    setTab(next);
  };

  const on_tab_key = (event: KeyboardEvent, index: number) => {
    const last = TABS.length - 1;
    const target =
      event.key === "ArrowDown" || event.key === "ArrowRight" ? (index === last ? 0 : index + 1)
      : event.key === "ArrowUp" || event.key === "ArrowLeft" ? (index === 0 ? last : index - 1)
      : event.key === "Home" ? 0
      : event.key === "End" ? last
      : -1;
    if (target < 0) return;
    event.preventDefault();
    choose_tab(TABS[target]);
    tabButtons.current[target]?.focus();
  };

  const remove = async (account: MailAccount) => {
    try {
      const config = await remove_mail_account(account.id);
      if (overlay.kind === "form" && overlay.accountId === account.id) setOverlay({ kind: "none" });
      onSaved(config, texts.ACCOUNT_REMOVED);
    } catch (error) {
      onNotice(describe_command_error(error, texts.ACCOUNT_REMOVE_FAILED));
    }
  };

  const wizard_google = (address: string): Promise<boolean> =>
    sign_in_with_google(address, {
      opening: () => {
        setWizardNotice(texts.GOOGLE_OPENING);
        onNotice(texts.GOOGLE_OPENING);
      },
      connected: (result) => {
        onSaved(result.config, result.message);
        setWizardNotice("");
        setOverlay({ kind: "none" });
      },
      failed: (text) => {
        setWizardNotice(text);
        onNotice(text);
      },
    });

  const close = () => setOverlay({ kind: "none" });
  const saved_from_form = (config: AppConfig, message: string) => {
    onSaved(config, message);
    close();
  };

  const accounts = props.config.accounts;
  const formAccount = overlay.kind === "form" ? accounts.find((account) => account.id === overlay.accountId) : undefined;
  return (
    <div className="settings-page">
      <div className="settings-tabs" role="tablist" aria-label={texts.SETTINGS_TABS_LABEL} aria-orientation="vertical">
        {TABS.map((key, index) => (
          <button
            key={key}
            ref={(element) => {
              tabButtons.current[index] = element;
            }}
            type="button"
            role="tab"
            id={`settings-tab-${key}`}
            aria-selected={tab === key}
            aria-controls="settings-panel"
            tabIndex={tab === key ? 0 : -1}
            title={texts.SETTINGS_TAB_NAMES[key]}
            className={tab === key ? "settings-tab active" : "settings-tab"}
            onClick={() => choose_tab(key)}
            onKeyDown={(event) => on_tab_key(event, index)}
          >
            <svg className="icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
              <path d={TAB_ICONS[key]} fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
            <span className="settings-tab-label">{texts.SETTINGS_TAB_NAMES[key]}</span>
          </button>
        ))}
      </div>
      <div className="settings-content" id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`}>
        {tab === "accounts" && (
          <section className="accounts-section">
            <div className="accounts-head">
              <div>
                <h1>{texts.ACCOUNTS_TITLE}</h1>
                <p className="muted">{texts.ACCOUNTS_INTRO}</p>
              </div>
              <button type="button" className="secondary-button" aria-expanded={panelOpen}
                onClick={() => setPanelOpen(!panelOpen)}>
                {panelOpen ? texts.GOOGLE_PANEL_CLOSE : texts.GOOGLE_PANEL_OPEN}
              </button>
              <button type="button" className="primary-button" onClick={() => {
                setTab("accounts");
                setWizardNotice("");
                setOverlay({ kind: "wizard" });
              }}>
                {texts.ACCOUNT_ADD}
              </button>
            </div>
            <section className="accounts-card" aria-labelledby="accounts-card-title">
              <div className="accounts-card-head">
                <h2 id="accounts-card-title">{texts.ACCOUNTS_CARD}</h2>
                <span className="muted">{texts.account_count(accounts.length)}</span>
              </div>
              {accounts.length === 0 ? (
                <p>
                  {texts.NO_ACCOUNTS_BEFORE}<strong>{texts.ACCOUNT_ADD}</strong>{texts.NO_ACCOUNTS_AFTER}
                </p>
              ) : (
                <ul className="account-rows">
                  {accounts.map((account) => (
                    <li key={account.id} className="account-row" data-account={account.id}>
                      <ProviderMark presetId={detect_account_provider(account)} className="account-row-mark" />
                      <span className="account-row-text">
                        <strong className="wrap-anywhere" dir="auto">{account.email}</strong>
                        <span className="muted">{account_provider_label(account)}</span>
                        <span className="account-row-state">{account_status_text(account)}</span>
                      </span>
                      <button type="button" className="secondary-button" aria-label={`${texts.ACCOUNT_MANAGE} ${account.email}`}
                        onClick={() => setOverlay({ kind: "form", accountId: account.id })}>
                        {texts.ACCOUNT_MANAGE}
                      </button>
                      <button type="button" className="danger-button" aria-label={`${texts.ACCOUNT_REMOVE} ${account.email}`}
                        onClick={() => void remove(account)}>
                        {texts.ACCOUNT_REMOVE}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
            {panelOpen && <GoogleOAuthPanel config={props.config} onSaved={onSaved} onNotice={onNotice} />}
          </section>
        )}
        {tab === "theme" && (
          <PersonalizationView
            config={props.config}
            resolvedMode={props.resolvedMode}
            systemMode={props.systemMode}
            onSave={props.onSaveConfig}
            onPreview={props.onPreview}
            onEndPreview={props.onEndPreview}
          />
        )}
        {tab === "rules" && <RulesWorkbench config={props.config} onSaved={onSaved} />}
        {tab === "signature" && <SignatureEditor config={props.config} onSave={props.onSaveConfig} />}
        {tab === "sync" && props.syncPanel}
        {tab === "installer" && props.installerPanel}
        {tab !== "accounts" && tab !== "theme" && tab !== "rules" && tab !== "signature" &&
          !(tab === "sync" && props.syncPanel) && !(tab === "installer" && props.installerPanel) && (
          <section className="view-placeholder">
            <h1>{texts.SETTINGS_TAB_NAMES[tab]}</h1>
            <p>{texts.VIEW_PENDING}</p>
          </section>
        )}
      </div>
      {overlay.kind === "wizard" && (
        <Modal labelledBy={SETUP_HEADING_ID} className="setup-dialog">
          <AccountSetupCard
            appName={props.config.appName}
            appIcon={appIcon}
            logo={logo}
            accent={props.config.theme.primaryColor}
            mode={props.resolvedMode}
            notice={wizardNotice}
            onDismissNotice={() => setWizardNotice("")}
            onGoogle={wizard_google}
            onManual={(address, preset) => open_new(address, preset)}
            cardMode="modal"
            onClose={close}
          />
        </Modal>
      )}
      {overlay.kind === "form" && formAccount && (
        <AccountForm key={formAccount.id} account={formAccount} address="" preset={null} intervals={props.intervals}
          onSaved={saved_from_form} onNotice={onNotice} onClose={close} />
      )}
      {overlay.kind === "new" && (
        <AccountForm key={`new-${overlay.key}`} account={null} address={overlay.address} preset={overlay.preset}
          intervals={props.intervals} onSaved={saved_from_form} onNotice={onNotice} onClose={close} />
      )}
    </div>
  );
}
