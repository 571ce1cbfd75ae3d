// One account in a modal form. The values are made anew at each opening; the typed password goes
// only into the save and the connection tests, and leaves the form once saved.

import { useId, useState } from "react";
import {
  complete_google_oauth,
  describe_command_error,
  failed_connection_test,
  test_imap_connection,
  test_smtp_connection,
  upsert_mail_account,
} from "../commands";
import { interval_options_with } from "../intervals";
import type { AppConfig, ConnectionTestResult, MailAccount, MailAccountInput, SyncIntervalOption } from "../records";
import { Icon } from "../shell/icons";
import * as texts from "../texts";
import {
  account_form_values,
  account_input_for_save,
  AUTH_METHODS,
  form_reducer,
  type FormAction,
} from "./account_form_model";
import { Modal } from "./Modal";
import { is_valid_email_address, normalize_email_address } from "./providers";
import { ServerSettingsBox } from "./ServerSettingsBox";

export interface AccountFormProps {
  account: MailAccount | null;
  address: string;
  preset: string | null;
  intervals: readonly SyncIntervalOption[];
  onSaved: (config: AppConfig, message: string) => void;
  onNotice: (text: string) => void;
  onClose?: () => void;
}

export function AccountForm(props: AccountFormProps) {
  const existing = props.account !== null;
  const [values, setValues] = useState<MailAccountInput>(() =>
    account_form_values(props.account ?? { address: props.address, preset: props.preset }),
  );
  const [results, setResults] = useState<{ imap: ConnectionTestResult | null; smtp: ConnectionTestResult | null }>(
    { imap: null, smtp: null },
  );
  const [testing, setTesting] = useState({ imap: false, smtp: false });
  const [connecting, setConnecting] = useState(false);
  const id = useId();
  const context = { existing, preset: props.preset };
  const dispatch = (action: FormAction) => setValues((current) => form_reducer(current, action, context));

  // Saves the form; answers the saved configuration and account, or null when it stopped.
  const save_values = async (): Promise<{ config: AppConfig; account: MailAccount | undefined } | null> => {
    const address = normalize_email_address(values.email);
    if (!address) {
      props.onNotice(texts.FORM_EMAIL_MISSING);
      return null;
    }
    if (!is_valid_email_address(address)) {
      props.onNotice(texts.FORM_EMAIL_INVALID);
      return null;
    }
    try {
      const config = await upsert_mail_account(account_input_for_save(values, address));
      const account =
        config.accounts.find((candidate) => values.id && candidate.id === values.id) ??
        config.accounts.find((candidate) => normalize_email_address(candidate.email) === address);
      if (account) setValues(account_form_values(account));
      return { config, account };
    } catch (error) {
      props.onNotice(describe_command_error(error, texts.ACCOUNT_SAVE_FAILED));
      return null;
    }
  };

  const save = async () => {
    const saved = await save_values();
    if (saved) props.onSaved(saved.config, existing ? texts.ACCOUNT_UPDATED : texts.ACCOUNT_ADDED);
  };

  const connect_google = async () => {
    setConnecting(true);
    try {
      const saved = await save_values();
      if (!saved?.account) return;
      props.onNotice(texts.FORM_GOOGLE_OPENING);
      const result = await complete_google_oauth({ accountId: saved.account.id, accountEmail: saved.account.email });
      const account = result.config.accounts.find((candidate) => candidate.id === saved.account?.id);
      if (account) setValues(account_form_values(account));
      props.onSaved(result.config, existing ? texts.ACCOUNT_UPDATED : texts.ACCOUNT_ADDED);
      props.onNotice(result.message);
    } catch (error) {
      props.onNotice(describe_command_error(error, texts.FORM_GOOGLE_FAILED));
    } finally {
      setConnecting(false);
    }
  };

  const test = async (which: "imap" | "smtp") => {
    const server = values[which];
    const request = {
      host: server.host,
      port: server.port,
      security: server.security,
      username: server.username || values.auth.username || values.email,
      secret: values.secret ?? "",
    };
    setTesting((current) => ({ ...current, [which]: true }));
    let result: ConnectionTestResult;
    try {
      result = which === "imap" ? await test_imap_connection(request) : await test_smtp_connection(request);
    } catch (error) {
      result = failed_connection_test(error, which === "imap" ? texts.IMAP_TEST_FAILED : texts.SMTP_TEST_FAILED);
    }
    setResults((current) => ({ ...current, [which]: result }));
    setTesting((current) => ({ ...current, [which]: false }));
  };

  const oauth = values.auth.method === "oauth";
  const headingId = `${id}-heading`;
  const options = interval_options_with(props.intervals, values.syncIntervalSeconds);
  return (
    <Modal labelledBy={headingId} className="account-form-dialog">
      <form className="account-form" noValidate onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}>
        <div className="account-form-head">
          <h2 id={headingId}>{existing ? texts.FORM_EDIT_HEADING : texts.FORM_NEW_HEADING}</h2>
          <button type="button" className="secondary-button" onClick={() => dispatch({ type: "gmail" })}>
            {texts.FORM_GMAIL}
          </button>
          {props.onClose && (
            <button type="button" className="icon-button" title={texts.CLOSE} aria-label={texts.CLOSE}
              onClick={props.onClose}>
              <Icon name="close" />
            </button>
          )}
        </div>
        <div className="account-form-grid">
          <label>
            {texts.FORM_NAME}
            <input value={values.displayName}
              onChange={(event) => dispatch({ type: "field", field: "displayName", value: event.target.value })} />
          </label>
          <label>
            {texts.FORM_EMAIL}
            <input type="email" autoComplete="email" value={values.email}
              onChange={(event) => dispatch({ type: "email", value: event.target.value })} />
          </label>
          <label>
            {texts.FORM_METHOD}
            <select value={values.auth.method} onChange={(event) => dispatch({ type: "method", value: event.target.value })}>
              {AUTH_METHODS.map((method) => <option key={method.value} value={method.value}>{method.label}</option>)}
            </select>
          </label>
          <label>
            {texts.FORM_USER}
            <input value={values.auth.username}
              onChange={(event) => dispatch({ type: "username", value: event.target.value })} />
          </label>
          {!oauth && (
            <label className="span-two">
              {texts.FORM_PASSWORD}
              <input type="password" autoComplete="new-password" value={values.secret ?? ""}
                placeholder={existing ? texts.FORM_PASSWORD_KEEP : undefined}
                onChange={(event) => dispatch({ type: "field", field: "secret", value: event.target.value })} />
            </label>
          )}
        </div>
        {!oauth && (
          <div className="server-boxes">
            {(["imap", "smtp"] as const).map((which) => (
              <ServerSettingsBox
                key={which}
                title={which === "imap" ? "IMAP" : "SMTP"}
                server={values[which]}
                result={results[which]}
                testing={testing[which]}
                onChange={(changes) => dispatch({ type: "server", which, changes })}
                onTest={() => void test(which)}
              />
            ))}
          </div>
        )}
        <div className="account-form-grid">
          <label>
            {texts.FORM_INTERVAL}
            <select value={values.syncIntervalSeconds}
              onChange={(event) => dispatch({ type: "interval", value: Number(event.target.value) })}>
              {options.map((option) => <option key={option.seconds} value={option.seconds}>{option.label}</option>)}
            </select>
          </label>
          <label className="check-label">
            <input type="checkbox" checked={values.enabled}
              onChange={(event) => dispatch({ type: "enabled", value: event.target.checked })} />
            {texts.FORM_ENABLED}
          </label>
        </div>
        {oauth && (
          <div className="oauth-note">
            <strong>{texts.FORM_OAUTH_NOTE}</strong>
            <span>{texts.FORM_OAUTH_NOTE_TEXT}</span>
            <button type="button" className="secondary-button" disabled={connecting} onClick={() => void connect_google()}>
              {connecting ? texts.FORM_WAITING_GOOGLE : texts.FORM_CONNECT_GOOGLE}
            </button>
          </div>
        )}
        <div className="account-form-footer">
          {props.onClose && (
            <button type="button" className="secondary-button" onClick={props.onClose}>{texts.CANCEL}</button>
          )}
          <button type="submit" className="primary-button">{texts.FORM_SAVE}</button>
        </div>
      </form>
    </Modal>
  );
}
