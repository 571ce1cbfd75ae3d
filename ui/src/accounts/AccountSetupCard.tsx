// The account setup card: the address, the provider, then the Google sign-in or the account form.
// Nothing survives from one showing to the next.

import { useId, useRef, useState, type CSSProperties, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import "./accounts.css";
import { Icon } from "../shell/icons";
import * as texts from "../texts";
import { CloudIcon, ProviderMark } from "./ProviderMark";
import {
  detect_provider_by_domain,
  google_product_label,
  is_google_hosted_address,
  is_valid_email_address,
  normalize_email_address,
  PROVIDER_PRESETS,
} from "./providers";

export type SetupStep = "email" | "provider" | "sync" | "redirect";

export interface AccountSetupProps {
  appName: string;
  appIcon: string;
  logo: string;
  accent: string;
  mode: "light" | "dark";
  notice: string;
  onDismissNotice: () => void;
  onGoogle: (address: string) => Promise<boolean>;
  onManual: (address: string, presetId: string) => void;
  cardMode?: "screen" | "modal";
  onClose?: () => void;
}

// Labels the modal that holds the card.
export const SETUP_HEADING_ID = "account-setup-heading";

const MARK_ROW = ["outlook", "gmail", "yahoo", "icloud", "imap"];

export function AccountSetupCard(props: AccountSetupProps) {
  const modal = props.cardMode === "modal";
  const [text, setText] = useState("");
  const [step, setStep] = useState<SetupStep>("email");
  const [provider, setProvider] = useState("gmail");
  const [error, setError] = useState("");
  const [pending, setPending] = useState<"" | "manual" | "google">("");
  const id = useId();
  const headingId = SETUP_HEADING_ID;
  const errorId = `${id}-error`;
  const options = useRef<(HTMLButtonElement | null)[]>([]);
  const address = normalize_email_address(text);
  const valid = is_valid_email_address(address);

  const validate = (): boolean => {
    if (is_valid_email_address(address)) {
      setError("");
      return true;
    }
    setError(texts.EMAIL_INVALID);
    return false;
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (step === "email") {
      if (!validate()) return;
      const detected = detect_provider_by_domain(address);
      setProvider(detected);
      setStep(detected === "gmail" && is_google_hosted_address(address) ? "sync" : "provider");
    } else if (step === "sync") {
      void start_google();
    }
  };

  const start_google = async () => {
    if (pending || !validate()) return;
    setPending("google");
    setStep("redirect");
    const done = await props.onGoogle(address);
    setPending("");
    if (!done) setStep("sync");
  };

  const choose = (presetId: string) => {
    if (pending || !validate()) return;
    setProvider(presetId);
    if (presetId === "gmail") {
      setStep("sync");
      return;
    }
    setPending("manual");
    props.onManual(address, presetId);
    setPending("");
  };

  const move_in_list = (event: KeyboardEvent, index: number) => {
    const last = PROVIDER_PRESETS.length - 1;
    const target =
      event.key === "ArrowDown" ? Math.min(index + 1, last)
      : event.key === "ArrowUp" ? Math.max(index - 1, 0)
      : event.key === "Home" ? 0
      : event.key === "End" ? last
      : -1;
    if (target < 0) return;
    event.preventDefault();
    setProvider(PROVIDER_PRESETS[target].id);
    options.current[target]?.focus();
  };

  const notice = props.notice && (
    <div className="setup-notice" role="status">
      <span>{props.notice}</span>
      <button type="button" className="icon-button" title={texts.CLOSE_NOTICE} aria-label={texts.CLOSE_NOTICE}
        onClick={props.onDismissNotice}>
        <Icon name="close" />
      </button>
    </div>
  );

  const style = { "--accent": props.accent, colorScheme: props.mode } as CSSProperties;
  return (
    <form className={`setup-card setup-card-${modal ? "modal" : "screen"}`} style={style} onSubmit={submit}
      noValidate data-step={step}>
      <div className="setup-top">
        <img className="setup-logo" src={props.logo} alt={props.appName} />
        {props.onClose && (
          <button type="button" className="icon-button" title={texts.CLOSE} aria-label={texts.CLOSE}
            onClick={props.onClose}>
            <Icon name="close" />
          </button>
        )}
      </div>

      {step === "email" && (
        <div className="setup-body">
          <h1 id={headingId} className="setup-heading">
            {modal ? texts.WIZARD_MODAL_HEADING : texts.welcome_heading(props.appName)}
          </h1>
          <div className="setup-marks" role="group" aria-label={texts.SUPPORTED_PROVIDERS}>
            {!modal && (
              <span className="provider-mark provider-mark-app" aria-hidden="true">
                <img src={props.appIcon} alt="" />
              </span>
            )}
            {MARK_ROW.map((presetId) => <ProviderMark key={presetId} presetId={presetId} className="setup-mark" />)}
          </div>
          <p className="setup-line">{modal ? texts.PROVIDERS_LINE_MODAL : texts.PROVIDERS_LINE}</p>
          <label className="setup-label" htmlFor={`${id}-email`}>
            {modal ? texts.EMAIL_FIELD_LABEL_MODAL : texts.EMAIL_FIELD_LABEL}
            <span className="setup-info" title={texts.EMAIL_FIELD_INFO}><Icon name="info" /></span>
          </label>
          <input
            id={`${id}-email`}
            className={error ? "setup-input invalid" : "setup-input"}
            type="email"
            autoComplete="email"
            placeholder={texts.EMAIL_PLACEHOLDER}
            value={text}
            aria-invalid={error ? true : undefined}
            aria-describedby={errorId}
            onChange={(event) => {
              setText(event.target.value);
              setError("");
            }}
            onKeyDown={(event) => {
              // "Continuar" is unavailable then, so Enter would submit nothing: say why instead.
              if (event.key === "Enter" && !valid) {
                event.preventDefault();
                validate();
              }
            }}
          />
          <p id={errorId} className={error ? "setup-error" : "setup-hint"}>
            {error || (modal ? texts.EMAIL_HINT_MODAL : texts.EMAIL_HINT)}
          </p>
          {notice}
        </div>
      )}

      {step === "provider" && (
        <div className="setup-body">
          <h1 id={headingId} className="setup-heading">{texts.PROVIDER_HEADING}</h1>
          <p className="setup-address" dir="auto">{address}</p>
          <div className="provider-list" role="listbox" aria-label={texts.PROVIDER_LIST_LABEL}>
            {PROVIDER_PRESETS.map((preset, index) => {
              const active = preset.id === provider;
              return (
                <button
                  key={preset.id}
                  ref={(element) => {
                    options.current[index] = element;
                  }}
                  type="button"
                  role="option"
                  aria-selected={active}
                  tabIndex={active ? 0 : -1}
                  className={active ? "provider-option active" : "provider-option"}
                  disabled={pending !== ""}
                  onClick={() => choose(preset.id)}
                  onKeyDown={(event) => move_in_list(event, index)}
                >
                  <ProviderMark presetId={preset.id} />
                  <span className="provider-text">
                    <span className="provider-title">{preset.title}</span>
                    <span className="provider-subtitle">{preset.subtitle}</span>
                  </span>
                </button>
              );
            })}
          </div>
          {notice}
        </div>
      )}

      {step === "sync" && (
        <div className="setup-body">
          <h1 id={headingId} className="setup-heading">{texts.sync_heading(google_product_label(address))}</h1>
          <div className="setup-account">
            <ProviderMark presetId="gmail" />
            <span dir="auto">{address}</span>
          </div>
          <div className="setup-cloud" aria-hidden="true">
            <CloudIcon size={48} colour="var(--accent)" />
            <span className="setup-badge" />
          </div>
          <p className="setup-line">{texts.SYNC_TEXT}</p>
          <button type="button" className="link-button">{texts.LEARN_MORE}</button>
          {notice}
        </div>
      )}

      {step === "redirect" && (
        <div className="setup-body">
          <h1 id={headingId} className="setup-heading">{texts.REDIRECT_HEADING}</h1>
          <p className="setup-address" dir="auto">{address}</p>
          <ProviderMark presetId="gmail" />
          <p>{texts.REDIRECT_SWITCH}</p>
          <p>{texts.REDIRECT_RETURN}</p>
          <p className="setup-waiting"><span className="spinner" aria-hidden="true" />{texts.REDIRECT_WAITING}</p>
        </div>
      )}

      {step !== "redirect" && (
        <div className="setup-footer">
          {(step === "provider" || step === "sync") && (
            <button type="button" className="secondary-button" disabled={pending !== ""}
              onClick={() => setStep(step === "sync" ? "provider" : "email")}>
              {texts.CANCEL}
            </button>
          )}
          <span className="setup-spacer" />
          {(step === "email" || step === "sync") && (
            <button type="submit" className="primary-button" disabled={pending !== "" || (step === "email" && !valid)}>
              {texts.CONTINUE}
            </button>
          )}
        </div>
      )}
    </form>
  );
}

export function WelcomeScreen({
  startState,
  children,
  ...props
}: Omit<AccountSetupProps, "cardMode" | "onClose"> & { startState?: string; children?: ReactNode }) {
  return (
    <main className={`welcome-screen account-welcome theme-${props.mode}`} data-init={startState}>
      <div className="welcome-scenery" aria-hidden="true">
        <svg viewBox="0 0 1200 400" preserveAspectRatio="none">
          <path d="M0 300L140 190l90 70 150-150 120 110 100-80 160 140 130-90 140 100 170-120v230H0z" />
        </svg>
        <div className="welcome-stripes" />
      </div>
      <AccountSetupCard {...props} cardMode="screen" />
      {children}
    </main>
  );
}
