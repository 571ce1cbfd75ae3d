import { describe, expect, it } from "vitest";
import { interval_options_with, normalize_sync_interval } from "../intervals";
import type { MailAccount } from "../records";
import { DEFAULT_SYNC_INTERVALS } from "../defaults";
import { account_form_values, form_reducer, type FormAction, type FormContext } from "./account_form_model";
import {
  account_provider_label,
  detect_account_provider,
  detect_provider_by_domain,
  email_domain,
  find_provider_preset,
  google_product_label,
  is_google_hosted_address,
  is_valid_email_address,
  normalize_email_address,
  server_presets_for,
  WORKSPACE_MAIL_DOMAINS,
} from "./providers";

const WORKSPACE = `ana@${WORKSPACE_MAIL_DOMAINS[0]}`;

describe("addresses", () => {
  it.each([
    ["plain", "ana@example.org", true],
    ["surrounding spaces", "  Ana@Example.ORG ", true],
    ["two at signs", "ana@x@example.org", false],
    ["inner space", "an a@example.org", false],
    ["no dot in the domain", "ana@example", false],
    ["empty local part", "@example.org", false],
    ["empty", "", false],
  ])("%s", (_name, text, valid) => {
    expect(is_valid_email_address(text)).toBe(valid);
  });

  it("normalises and splits", () => {
    expect(normalize_email_address("  Ana@Example.ORG ")).toBe("ana@example.org");
    expect(email_domain(" Ana@Example.ORG ")).toBe("example.org");
    expect(email_domain("a@b@c.org")).toBe("b");
    expect(email_domain("nobody")).toBe("");
    expect(find_provider_preset("nothing").id).toBe("imap");
  });

  it.each([
    ["gmail.com", "ana@gmail.com", "gmail", true, "Gmail"],
    ["googlemail.com", "ana@GoogleMail.com", "gmail", true, "Gmail"],
    ["workspace", WORKSPACE, "gmail", true, "Google Workspace"],
    ["outlook.com", "ana@outlook.com", "outlook", false, "Gmail"],
    ["msn.com", "ana@msn.com", "outlook", false, "Gmail"],
    ["yahoo.com.br", "ana@yahoo.com.br", "yahoo", false, "Gmail"],
    ["mac.com", "ana@mac.com", "icloud", false, "Gmail"],
    ["any other", "ana@example.org", "gmail", false, "Gmail"],
  ])("detects %s", (_name, address, preset, hosted, product) => {
    expect(detect_provider_by_domain(address)).toBe(preset);
    expect(is_google_hosted_address(address)).toBe(hosted);
    expect(google_product_label(address)).toBe(product);
  });
});

function account(provider: string, email: string, imap: string, smtp = ""): MailAccount {
  const server = (host: string) => ({ host, port: 993, security: "sslTls", username: email });
  return {
    id: "a",
    displayName: "",
    email,
    provider,
    enabled: true,
    imap: server(imap),
    smtp: server(smtp),
    auth: { method: "password", username: email },
    syncIntervalSeconds: 300,
    folders: [],
  };
}

describe("providers of accounts", () => {
  it.each([
    ["google", account("google", WORKSPACE, ""), "gmail", "Google Workspace"],
    ["google consumer", account("google", "a@gmail.com", ""), "gmail", "Gmail"],
    ["office365 host, company address", account("manual", "a@firma.com", "outlook.office365.com"), "microsoft365", "Microsoft 365"],
    ["outlook host, consumer address", account("manual", "a@hotmail.com", "x", "SMTP-MAIL.OUTLOOK.com"), "outlook", "Outlook.com"],
    ["yahoo", account("manual", "a@x.org", "imap.mail.yahoo.com"), "yahoo", "Yahoo"],
    ["me.com", account("manual", "a@x.org", "imap.mail.me.com"), "icloud", "iCloud"],
    ["own server", account("manual", "a@x.org", "imap.x.org"), "imap", "IMAP/SMTP"],
  ])("%s", (_name, source, preset, label) => {
    expect(detect_account_provider(source)).toBe(preset);
    expect(account_provider_label(source)).toBe(label);
  });

  it.each([
    ["gmail preset", "Ana@Firma.com", "gmail", "imap.gmail.com", 993, "smtp.gmail.com", 465, "sslTls"],
    ["a Gmail domain beats a preset", "ana@gmail.com", "yahoo", "imap.gmail.com", 993, "smtp.gmail.com", 465, "sslTls"],
    ["workspace needs the preset", WORKSPACE, "imap", `imap.${WORKSPACE_MAIL_DOMAINS[0]}`, 993, `smtp.${WORKSPACE_MAIL_DOMAINS[0]}`, 587, "startTls"],
    ["outlook", "ana@outlook.com", "outlook", "outlook.office365.com", 993, "smtp.office365.com", 587, "startTls"],
    ["a Microsoft domain beats a later preset", "ana@live.com", "icloud", "outlook.office365.com", 993, "smtp.office365.com", 587, "startTls"],
    ["yahoo", "ana@yahoo.com", null, "imap.mail.yahoo.com", 993, "smtp.mail.yahoo.com", 465, "sslTls"],
    ["icloud", "ana@x.org", "icloud", "imap.mail.me.com", 993, "smtp.mail.me.com", 587, "startTls"],
    ["own domain", " Ana@Example.ORG ", "imap", "imap.example.org", 993, "smtp.example.org", 587, "startTls"],
    ["no domain", "ana", null, "", 993, "", 587, "startTls"],
  ])("servers: %s", (_name, address, preset, imapHost, imapPort, smtpHost, smtpPort, smtpSecurity) => {
    const servers = server_presets_for(address, preset);
    const user = normalize_email_address(address);
    expect(servers.imap).toEqual({ host: imapHost, port: imapPort, security: "sslTls", username: user });
    expect(servers.smtp).toEqual({ host: smtpHost, port: smtpPort, security: smtpSecurity, username: user });
  });
});

describe("the account form", () => {
  it("builds its values for new and existing accounts", () => {
    expect(account_form_values({ address: " Ana@Gmail.com ", preset: "gmail" })).toMatchObject({
      id: null,
      displayName: "ana@gmail.com",
      provider: "google",
      auth: { method: "oauth", username: "ana@gmail.com" },
      imap: { host: "imap.gmail.com", port: 993 },
      smtp: { host: "smtp.gmail.com", port: 465 },
      syncIntervalSeconds: 300,
    });
    expect(account_form_values({ address: "ana@example.org", preset: "imap" })).toMatchObject({
      provider: "manual",
      auth: { method: "password" },
      imap: { host: "imap.example.org" },
    });
    const stored = { ...account("manual", "a@x.org", "imap.x.org"), syncIntervalSeconds: 30 };
    stored.auth.secretRef = "ref";
    expect(account_form_values(stored)).toMatchObject({ id: "a", secret: "", syncIntervalSeconds: 300, auth: { secretRef: "ref" } });
  });

  interface Case {
    name: string;
    start: ReturnType<typeof account_form_values>;
    context: FormContext;
    actions: FormAction[];
    expected: Record<string, unknown>;
  }
  const blank = account_form_values({ address: "", preset: null });
  const existing = account_form_values(account("manual", "ana@x.org", "mail.x.org", "smtp.x.org"));
  const cases: Case[] = [
    {
      name: "a Google address typed into a blank form turns it to OAuth",
      start: { ...blank, secret: "typed" },
      context: { existing: false, preset: null },
      actions: [{ type: "email", value: "Ana@Gmail.com" }],
      expected: {
        email: "Ana@Gmail.com",
        displayName: "ana@gmail.com",
        provider: "google",
        secret: "",
        auth: { method: "oauth", username: "ana@gmail.com" },
        imap: { host: "imap.gmail.com", port: 993, security: "sslTls", username: "ana@gmail.com" },
        smtp: { host: "smtp.gmail.com", port: 465, security: "sslTls", username: "ana@gmail.com" },
      },
    },
    {
      name: "another address of a new account takes the preset's servers, name and user follow",
      start: account_form_values({ address: "ana@example.org", preset: "imap" }),
      context: { existing: false, preset: "imap" },
      actions: [{ type: "email", value: "bia@firma.net" }],
      expected: {
        displayName: "bia@firma.net",
        provider: "manual",
        auth: { method: "password", username: "bia@firma.net" },
        imap: { host: "imap.firma.net", port: 993 },
        smtp: { host: "smtp.firma.net", port: 587, security: "startTls" },
      },
    },
    {
      name: "a name and user typed by hand stay",
      start: { ...account_form_values({ address: "ana@example.org", preset: "imap" }), displayName: "Ana", auth: { method: "password", username: "ana" } },
      context: { existing: false, preset: "imap" },
      actions: [{ type: "email", value: "bia@example.org" }],
      expected: { displayName: "Ana", auth: { method: "password", username: "ana" } },
    },
    {
      name: "an existing account keeps servers, provider and name; the user follows",
      start: { ...existing, displayName: "ana@x.org", auth: { ...existing.auth, googleClientId: "id" } },
      context: { existing: true, preset: null },
      actions: [{ type: "email", value: "Nova@Gmail.com" }],
      expected: {
        email: "Nova@Gmail.com",
        displayName: "ana@x.org",
        provider: "manual",
        auth: { method: "password", username: "nova@gmail.com" },
        imap: { host: "mail.x.org" },
        smtp: { host: "smtp.x.org" },
      },
    },
    {
      name: "Gmail/Workspace",
      start: { ...existing, auth: { ...existing.auth, googleClientSecret: "s" } },
      context: { existing: true, preset: null },
      actions: [{ type: "gmail" }],
      expected: {
        provider: "google",
        auth: { method: "oauth", username: "ana@x.org" },
        imap: { host: "imap.gmail.com", port: 993, security: "sslTls", username: "ana@x.org" },
        smtp: { host: "smtp.gmail.com", port: 465, security: "sslTls", username: "ana@x.org" },
      },
    },
    {
      name: "oauth takes Google's servers and the address as user",
      start: { ...existing, secret: "pw", auth: { method: "password", username: "  " } },
      context: { existing: true, preset: null },
      actions: [{ type: "method", value: "oauth" }],
      expected: { provider: "google", secret: "", auth: { method: "oauth", username: "ana@x.org" }, imap: { host: "imap.gmail.com" } },
    },
    {
      name: "password after oauth makes the provider manual and keeps the servers",
      start: existing,
      context: { existing: true, preset: null },
      actions: [{ type: "method", value: "oauth" }, { type: "method", value: "password" }],
      expected: { provider: "manual", auth: { method: "password" }, imap: { host: "imap.gmail.com" } },
    },
    {
      name: "a server change replaces only its fields",
      start: existing,
      context: { existing: true, preset: null },
      actions: [{ type: "server", which: "imap", changes: { port: 1993 } }],
      expected: { imap: { host: "mail.x.org", port: 1993, security: "sslTls", username: "ana@x.org" } },
    },
  ];
  it.each(cases)("$name", ({ start, context, actions, expected }) => {
    const result = actions.reduce((values, action) => form_reducer(values, action, context), start);
    expect(result).toMatchObject(expected);
    expect(result.auth.googleClientId).toBeUndefined();
    expect(result.auth.googleClientSecret).toBeUndefined();
  });
});

describe("intervals", () => {
  const label = (seconds: number) => {
    const n = normalize_sync_interval(seconds);
    return interval_options_with(DEFAULT_SYNC_INTERVALS, n).find((option) => option.seconds === n)?.label;
  };
  it.each([
    [45, "5 minutos", 6],
    [Number.NaN, "5 minutos", 6],
    [300.4, "5 minutos", 6],
    [5400, "90 minutos (personalizado)", 7],
    [7200, "2 horas (personalizado)", 7],
    [61, "61 segundos (personalizado)", 7],
  ])("%s seconds", (seconds, expected, count) => {
    expect(label(seconds)).toBe(expected);
    const options = interval_options_with(DEFAULT_SYNC_INTERVALS, seconds);
    expect(options).toHaveLength(count);
    expect(options.map((option) => option.seconds)).toEqual([...options.map((o) => o.seconds)].sort((a, b) => a - b));
  });
  it("puts 5400 last and 7200 reads 2 horas", () => {
    expect(interval_options_with(DEFAULT_SYNC_INTERVALS, 5400).at(-1)).toEqual({ label: "90 minutos (personalizado)", seconds: 5400 });
  });
});
