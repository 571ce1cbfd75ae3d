// The account form's values and the rules by which its fields follow each other.

import { normalize_sync_interval } from "../intervals";
import type { AuthSettings, MailAccount, MailAccountInput, ServerSettings } from "../records";
import {
  GOOGLE_IMAP_HOST,
  GOOGLE_SMTP_HOST,
  is_google_hosted_address,
  normalize_email_address,
  server_presets_for,
} from "./providers";

export const SECURITY_LABELS: readonly { value: string; label: string }[] = [
  { value: "sslTls", label: "SSL/TLS" },
  { value: "startTls", label: "STARTTLS" },
  { value: "none", label: "Sem criptografia" },
];

export const AUTH_METHODS: readonly { value: string; label: string }[] = [
  { value: "password", label: "Senha ou senha de app" },
  { value: "oauth", label: "OAuth Google" },
];

export interface NewAccountSeed {
  address: string;
  preset: string | null;
}

export function account_form_values(source: MailAccount | NewAccountSeed): MailAccountInput {
  if ("id" in source) {
    return {
      id: source.id,
      displayName: source.displayName,
      email: source.email,
      provider: source.provider,
      enabled: source.enabled,
      imap: { ...source.imap },
      smtp: { ...source.smtp },
      auth: { ...source.auth },
      secret: "",
      syncIntervalSeconds: normalize_sync_interval(source.syncIntervalSeconds),
      signatureId: source.signatureId ?? null,
    };
  }
  const address = normalize_email_address(source.address);
  const google = source.preset === "gmail";
  const presets = server_presets_for(address, google ? "gmail" : source.preset);
  return {
    id: null,
    displayName: address,
    email: address,
    provider: google ? "google" : "manual",
    enabled: true,
    imap: presets.imap,
    smtp: presets.smtp,
    auth: { method: google ? "oauth" : "password", username: address },
    secret: "",
    syncIntervalSeconds: 300,
    signatureId: null,
  };
}

function without_google_client(auth: AuthSettings): AuthSettings {
  const { googleClientId: _id, googleClientSecret: _secret, ...rest } = auth;
  return rest;
}

export type FormAction =
  | { type: "field"; field: "displayName" | "secret"; value: string }
  | { type: "enabled"; value: boolean }
  | { type: "interval"; value: number }
  | { type: "email"; value: string }
  | { type: "username"; value: string }
  | { type: "method"; value: string }
  | { type: "gmail" }
  | { type: "server"; which: "imap" | "smtp"; changes: Partial<ServerSettings> };

export interface FormContext {
  existing: boolean;
  preset: string | null;
}

export function form_reducer(values: MailAccountInput, action: FormAction, context: FormContext): MailAccountInput {
  switch (action.type) {
    case "field":
      return { ...values, [action.field]: action.value };
    case "enabled":
      return { ...values, enabled: action.value };
    case "interval":
      return { ...values, syncIntervalSeconds: action.value };
    case "username":
      return { ...values, auth: { ...values.auth, username: action.value } };
    case "server":
      return { ...values, [action.which]: { ...values[action.which], ...action.changes } };
    case "gmail": {
      const user = normalize_email_address(values.email);
      return {
        ...values,
        provider: "google",
        imap: { host: GOOGLE_IMAP_HOST, port: 993, security: "sslTls", username: user },
        smtp: { host: GOOGLE_SMTP_HOST, port: 465, security: "sslTls", username: user },
        auth: { ...without_google_client(values.auth), method: "oauth", username: user },
      };
    }
    case "method": {
      if (action.value === "oauth") {
        const address = normalize_email_address(values.email);
        const presets = server_presets_for(address, "gmail");
        return {
          ...values,
          provider: "google",
          imap: presets.imap,
          smtp: presets.smtp,
          secret: "",
          auth: {
            ...without_google_client(values.auth),
            method: "oauth",
            username: values.auth.username.trim() || address,
          },
        };
      }
      return {
        ...values,
        provider: values.provider === "google" ? "manual" : values.provider,
        auth: { ...values.auth, method: action.value },
      };
    }
    case "email": {
      const previous = normalize_email_address(values.email);
      const address = normalize_email_address(action.value);
      const follows = (current: string) => current === "" || current === previous;
      let next: MailAccountInput = { ...values, email: action.value };
      if (!context.existing) {
        const google =
          values.auth.method === "oauth" || context.preset === "gmail" || is_google_hosted_address(address);
        if (google) {
          const presets = server_presets_for(address, "gmail");
          next = {
            ...next,
            imap: presets.imap,
            smtp: presets.smtp,
            provider: "google",
            secret: "",
            auth: { ...next.auth, method: "oauth" },
          };
        } else {
          const presets = server_presets_for(address, context.preset);
          next = { ...next, imap: presets.imap, smtp: presets.smtp };
        }
        if (follows(normalize_email_address(values.displayName))) next = { ...next, displayName: address };
      }
      const username = follows(normalize_email_address(values.auth.username)) ? address : next.auth.username;
      return { ...next, auth: { ...without_google_client(next.auth), username } };
    }
  }
}

// What "Salvar conta" sends: the form with its address, name, user and servers made definite.
export function account_input_for_save(values: MailAccountInput, address: string): MailAccountInput {
  const user = values.auth.username.trim() || address;
  const base: MailAccountInput = {
    ...values,
    email: address,
    displayName: values.displayName.trim() || address,
    auth: { ...without_google_client(values.auth), username: user },
    syncIntervalSeconds: normalize_sync_interval(values.syncIntervalSeconds),
  };
  if (values.auth.method === "oauth") {
    const presets = server_presets_for(address, "gmail");
    return {
      ...base,
      provider: "google",
      auth: { ...base.auth, method: "oauth" },
      secret: "",
      imap: { ...presets.imap, username: user },
      smtp: { ...presets.smtp, username: user },
    };
  }
  const server = (settings: ServerSettings) => ({ ...settings, username: settings.username.trim() || user });
  return { ...base, imap: server(values.imap), smtp: server(values.smtp) };
}
