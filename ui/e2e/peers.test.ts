import { describe, expect, it } from "vitest";
import { callInPage, useHarness, type Outcome } from "./fixture";

const harness = useHarness({ notifications: true });

// A connection test fails either as a command error or as a result with ok false; either way the
// caller gets the native side's own text.
function failureText(outcome: Outcome): string {
  if (!outcome.ok) return outcome.error;
  const result = outcome.value as { ok: boolean; detail: string };
  return result.ok ? "" : result.detail;
}

// The configuration as the native side has it now.
async function savedConfig(page: Parameters<typeof callInPage>[0]): Promise<Record<string, unknown>> {
  const started = await callInPage(page, "initialize_app");
  return (started as { value: { config: Record<string, unknown> } }).value.config;
}

describe("the mail peers through the test host", () => {
  // One test, in order: each peer answers, then, once stopped, fails with the native text.
  it("connect while the peers run and fail with the native text once they are stopped", async (context) => {
    const { host, page } = await harness.open(context);
    const peers = harness.peers.addresses;
    const imap = { host: "127.0.0.1", port: peers.imapPort, security: "sslTls", username: peers.imapUser, secret: null };
    const smtp = { host: "127.0.0.1", port: peers.smtpPort, security: "sslTls", username: peers.smtpUser, secret: null };

    const imapUp = await callInPage(page, "test_imap_connection", [imap]);
    expect(imapUp).toMatchObject({ ok: true, value: { ok: true } });
    expect((imapUp as { value: { detail: string } }).value.detail).toMatch(/^IMAP conectado; a senha não foi testada\. /);
    const smtpUp = await callInPage(page, "test_smtp_connection", [smtp]);
    expect(smtpUp).toMatchObject({ ok: true, value: { ok: true } });
    expect((smtpUp as { value: { detail: string } }).value.detail).toMatch(/^SMTP conectado; a senha não foi testada\. /);

    // The update check against the fake update server, trusted through the test CA only.
    const started = await callInPage(page, "initialize_app");
    const config = (started as { value: { config: Record<string, unknown> } }).value.config;
    config.updates = { ...(config.updates as object), enabled: true, manifestUrl: peers.manifestUrl };
    expect(await callInPage(page, "save_app_config", [config])).toMatchObject({ ok: true });
    await expect(callInPage(page, "check_for_app_update")).resolves.toMatchObject({
      ok: true,
      value: { ok: true, latestVersion: "0.1.45", updateAvailable: true },
    });

    // A Google account whose token the keyring holds, tested against the fake Gmail API.
    const token = {
      clientId: "client-id",
      clientSecret: "",
      refreshToken: "refresh",
      accessToken: "access",
      expiresAt: Math.floor(Date.now() / 1000) + 3600,
      scope: "https://mail.google.com/",
      tokenType: "Bearer",
    };
    const stored = await callInPage(page, "invoke_command", [
      "store_oauth_token",
      { accountId: "g1", token: JSON.stringify(token) },
    ]);
    expect(stored).toMatchObject({ ok: true });
    const google = {
      id: "g1",
      displayName: "Ana",
      email: "ana@example.test",
      provider: "google",
      enabled: true,
      imap: { host: "imap.gmail.com", port: 993, security: "sslTls", username: "ana@example.test" },
      smtp: { host: "smtp.gmail.com", port: 465, security: "sslTls", username: "ana@example.test" },
      auth: { method: "oauth", username: "ana@example.test", secretRef: (stored as { value: string }).value },
      syncIntervalSeconds: 900,
      folders: [],
      signatureId: null,
      lastSyncAt: null,
    };
    const withGoogle = await callInPage(page, "save_app_config", [
      { ...(await savedConfig(page)), accounts: [google] },
    ]);
    expect(withGoogle).toMatchObject({ ok: true });
    await expect(callInPage(page, "test_google_account", ["g1"])).resolves.toMatchObject({
      ok: true,
      value: { ok: true, detail: "Gmail API conectada.", labelsCount: 2 },
    });

    const notice = { request: { from: "Ana", subject: "Oi", preview: "Olá", accountId: null, messageId: null, folderId: null } };
    if (peers.notifications) {
      await page.evaluate(() => {
        const w = window as unknown as {
          kalvoCommands: { listen_native_event(e: string, h: (p: unknown) => void): () => void };
          actions: unknown[];
        };
        w.actions = [];
        w.kalvoCommands.listen_native_event("mail-notification-action", (payload) => w.actions.push(payload));
      });
      await expect(callInPage(page, "invoke_command", ["show_mail_notification", notice])).resolves.toEqual({
        ok: true,
        value: true,
      });
      // The body's click brings the window up and tells the page which message to open.
      expect(await harness.peers.press("default")).toBe("pressed default");
      await expect.poll(() => host.windowOps()).toEqual(["show_main_window"]);
      await expect
        .poll(() => page.evaluate(() => (window as unknown as { actions: unknown[] }).actions))
        .toEqual([{ action: "open", accountId: null, messageId: null, folderId: "inbox" }]);
    }

    await harness.peers.stop("imap");
    await harness.peers.stop("smtp");
    await harness.peers.stop("updates");
    await harness.peers.stop("google");
    const imapDown = failureText(await callInPage(page, "test_imap_connection", [imap]));
    const smtpDown = failureText(await callInPage(page, "test_smtp_connection", [smtp]));
    const updateDown = failureText(await callInPage(page, "check_for_app_update"));
    const googleDown = failureText(await callInPage(page, "test_google_account", ["g1"]));
    for (const text of [imapDown, smtpDown, updateDown, googleDown]) {
      expect(text).not.toBe("");
      expect(text).not.toMatch(/^invalid args |^Command .* not found$/);
    }
    if (peers.notifications) {
      await harness.peers.stop("notifications");
      const noticeDown = await callInPage(page, "invoke_command", ["show_mail_notification", notice]);
      expect(noticeDown.ok).toBe(false);
      expect(failureText(noticeDown)).not.toBe("");
    }
  });
});
