// The Google Workspace settings: the OAuth client, the environment's readiness, adding a Google
// account through the browser, and a test and a logout per Google account. The stored client
// secret is never shown: the field starts blank and a blank save keeps it.

import { useEffect, useState } from "react";
import {
  connect_google_account,
  describe_command_error,
  google_oauth_environment_status,
  google_oauth_settings,
  logout_google_account,
  save_google_oauth_settings,
  test_google_account,
} from "../commands";
import type {
  AppConfig,
  GoogleAccountTestResult,
  GoogleOAuthConfig,
  GoogleOAuthEnvironmentStatus,
  GoogleOAuthSettingsView,
} from "../records";
import * as texts from "../texts";

export const DEFAULT_REDIRECT_URI = "http://127.0.0.1:17832/oauth/google/callback";

function form_from(settings: GoogleOAuthSettingsView): GoogleOAuthConfig {
  return {
    clientId: settings.clientId,
    clientSecret: settings.clientSecret,
    redirectUri: settings.redirectUri,
    enabled: settings.enabled,
  };
}

export function google_account_state(enabled: boolean, result: GoogleAccountTestResult | undefined): string {
  if (result) {
    return `${result.ok ? texts.GOOGLE_CONNECTED : texts.GOOGLE_FAILED} - ${result.labelsCount ?? 0} labels`;
  }
  return enabled ? texts.GOOGLE_CONNECTED_IN_APP : texts.GOOGLE_LOGGED_OUT;
}

export function GoogleOAuthPanel(props: {
  config: AppConfig;
  onSaved: (config: AppConfig, message?: string) => void;
  onNotice: (text: string) => void;
}) {
  const [status, setStatus] = useState<GoogleOAuthEnvironmentStatus | null>(null);
  const [stored, setStored] = useState<GoogleOAuthSettingsView | null>(null);
  const [form, setForm] = useState<GoogleOAuthConfig>({
    clientId: "",
    clientSecret: "",
    redirectUri: DEFAULT_REDIRECT_URI,
    enabled: true,
  });
  const [results, setResults] = useState<Record<string, GoogleAccountTestResult>>({});
  const [hint, setHint] = useState("");
  const [busy, setBusy] = useState("");
  const [connecting, setConnecting] = useState(false);
  const [saving, setSaving] = useState(false);
  const { onNotice, onSaved } = props;

  useEffect(() => {
    let live = true;
    Promise.all([google_oauth_settings(), google_oauth_environment_status()]).then(
      ([settings, environment]) => {
        if (!live) return;
        setStored(settings);
        setForm(form_from(settings));
        setStatus(environment);
      },
      (error: unknown) => live && onNotice(describe_command_error(error, texts.GOOGLE_LOAD_FAILED)),
    );
    return () => {
      live = false;
    };
  }, [onNotice]);

  const save = async (announce: boolean): Promise<GoogleOAuthSettingsView | null> => {
    setSaving(true);
    try {
      const saved = await save_google_oauth_settings(form);
      setStored(saved);
      setForm(form_from(saved));
      try {
        setStatus(await google_oauth_environment_status());
      } catch (error) {
        onNotice(describe_command_error(error, texts.GOOGLE_LOAD_FAILED));
      }
      if (announce) onNotice(texts.google_saved(saved.settingsPath));
      return saved;
    } catch (error) {
      onNotice(describe_command_error(error, texts.GOOGLE_SAVE_FAILED));
      return null;
    } finally {
      setSaving(false);
    }
  };

  const add = async () => {
    const saved = await save(false);
    if (!saved) return;
    if (!saved.clientId.trim()) {
      onNotice(texts.GOOGLE_CLIENT_ID_MISSING);
      return;
    }
    onNotice(texts.GOOGLE_OPENING);
    setConnecting(true);
    try {
      const loginHint = hint.trim();
      const result = await connect_google_account({
        ...(loginHint ? { loginHint } : {}),
        clientId: saved.clientId,
        clientSecret: saved.clientSecret,
        redirectUri: saved.redirectUri,
      });
      onSaved(result.config, result.message);
      setHint("");
    } catch (error) {
      onNotice(describe_command_error(error, texts.GOOGLE_CONNECT_FAILED));
    } finally {
      setConnecting(false);
    }
  };

  const test = async (accountId: string) => {
    setBusy(accountId);
    try {
      const result = await test_google_account(accountId);
      setResults((current) => ({ ...current, [accountId]: result }));
      onNotice(result.detail);
    } catch (error) {
      onNotice(describe_command_error(error, texts.GOOGLE_TEST_FAILED));
    } finally {
      setBusy("");
    }
  };

  const logout = async (accountId: string) => {
    setBusy(accountId);
    try {
      const config = await logout_google_account(accountId);
      onSaved(config, texts.GOOGLE_LOGOUT_DONE);
      setResults(({ [accountId]: _gone, ...rest }) => rest);
    } catch (error) {
      onNotice(describe_command_error(error, texts.GOOGLE_LOGOUT_FAILED));
    } finally {
      setBusy("");
    }
  };

  const googleAccounts = props.config.accounts.filter((account) => account.provider === "google");
  const canAdd = !connecting && !saving && form.enabled && form.clientId.trim() !== "";
  const card = (title: string, configured: boolean, set: string) => (
    <div className={configured ? "status-card status-ok" : "status-card status-missing"} data-configured={configured}>
      <strong>{title}</strong>
      <span>{configured ? set : texts.GOOGLE_NOT_SET}</span>
    </div>
  );
  return (
    <section className="google-panel" aria-labelledby="google-panel-heading">
      <div className="google-panel-head">
        <h2 id="google-panel-heading">{texts.GOOGLE_PANEL_HEADING}</h2>
        <button type="button" className="secondary-button" disabled={saving} onClick={() => void save(true)}>
          {saving ? texts.GOOGLE_SAVING : texts.GOOGLE_SAVE}
        </button>
        <button type="button" className="primary-button" disabled={!canAdd} onClick={() => void add()}>
          {connecting ? texts.GOOGLE_WAITING : texts.GOOGLE_ADD}
        </button>
      </div>
      <div className="status-cards">
        {card(texts.GOOGLE_CLIENT_ID_CARD, status?.clientIdConfigured ?? false, texts.GOOGLE_CLIENT_ID_SET)}
        {card(texts.GOOGLE_CLIENT_SECRET_CARD, status?.clientSecretConfigured ?? false, texts.GOOGLE_CLIENT_SECRET_SET)}
        <div className="status-card">
          <strong>{texts.GOOGLE_FILE_CARD}</strong>
          <span className="wrap-anywhere">{stored?.settingsPath ?? texts.GOOGLE_DEFAULT_SETTINGS_PATH}</span>
        </div>
      </div>
      <div className="google-form">
        <label>
          {texts.GOOGLE_CLIENT_ID_CARD}
          <input value={form.clientId} placeholder="123456789012-abcdefghijklmnop.apps.googleusercontent.com"
            onChange={(event) => setForm({ ...form, clientId: event.target.value })} />
        </label>
        <label>
          {texts.GOOGLE_CLIENT_SECRET_CARD}
          <input type="password" autoComplete="off" value={form.clientSecret} placeholder="GOCSPX-xxxxxxxxxxxxxxxxxxxxxxxxxxxx"
            onChange={(event) => setForm({ ...form, clientSecret: event.target.value })} />
        </label>
        <label>
          {texts.GOOGLE_REDIRECT_LABEL}
          <input value={form.redirectUri} placeholder={DEFAULT_REDIRECT_URI}
            onChange={(event) => setForm({ ...form, redirectUri: event.target.value })} />
        </label>
        <label className="check-label">
          <input type="checkbox" checked={form.enabled}
            onChange={(event) => setForm({ ...form, enabled: event.target.checked })} />
          {texts.GOOGLE_ENABLED_LABEL}
        </label>
        <label>
          {texts.GOOGLE_LOGIN_HINT}
          <input value={hint} placeholder="nome@empresa.com.br" onChange={(event) => setHint(event.target.value)} />
        </label>
      </div>
      {googleAccounts.length === 0 ? (
        <p className="muted">{texts.GOOGLE_NO_ACCOUNTS}</p>
      ) : (
        <ul className="google-accounts">
          {googleAccounts.map((account) => (
            <li key={account.id} className="google-account" data-account={account.id}>
              <span className="wrap-anywhere" dir="auto">{account.displayName || account.email}</span>
              <span className="google-account-state">{google_account_state(account.enabled, results[account.id])}</span>
              <button type="button" className="secondary-button" disabled={busy === account.id}
                onClick={() => void test(account.id)}>{texts.SERVER_TEST}</button>
              <button type="button" className="danger-button" disabled={busy === account.id}
                onClick={() => void logout(account.id)}>{texts.GOOGLE_LOGOUT}</button>
            </li>
          ))}
        </ul>
      )}
      {status && (
        <p className="google-scope">
          {status.detail} {texts.GOOGLE_SCOPE}{status.scope || texts.GOOGLE_DEFAULT_SCOPE}
        </p>
      )}
    </section>
  );
}
