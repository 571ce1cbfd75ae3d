import { createServer } from "node:net";
import { describe, expect, it } from "vitest";
import { callInPage, useHarness } from "./fixture";

const harness = useHarness();

// A loopback port that was free a moment ago and where nothing listens now.
function closedPort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const port = (server.address() as { port: number }).port;
      server.close(() => resolve(port));
    });
  });
}

const server = { host: "127.0.0.1", port: 1, security: "sslTls", username: "eu@example.test" };
const rule = {
  id: "r1",
  accountId: "a1",
  name: "Regra",
  enabled: true,
  order: 0,
  matchMode: "all",
  conditions: [{ field: "from", operator: "contains", value: "x" }],
  exceptions: [],
  actions: [{ id: "x1", order: 0, actionType: "markRead" }],
  stopProcessing: false,
  lastRunAt: null,
  processedCount: 0,
  lastError: null,
  revision: 1,
};
const exportDocument = {
  format: "kalvo-rules",
  schemaVersion: 1,
  exportedAt: "2026-03-02T12:00:00Z",
  appVersion: "0.1.44",
  accounts: [{ sourceAccountId: "a1", email: "eu@example.test", displayName: "Eu", rules: [rule] }],
};
const message = { accountId: "missing", messageId: "missing:inbox:1" };

// Every wrapper with arguments of the shapes the views send. `config` stands for the AppConfig
// that initialize_app answered.
function samples(config: unknown): [string, unknown[]][] {
  return [
    ["initialize_app", []],
    ["save_app_config", [config]],
    ["save_mail_rules", [[]]],
    ["list_rule_folders", ["missing"]],
    ["reconcile_rule_destinations", ["missing"]],
    [
      "create_quick_rule",
      [
        {
          accountId: "missing",
          sender: "ana@example.test",
          ruleName: "Ana",
          destination: {
            accountId: "missing",
            provider: "manual",
            remoteId: "Archive",
            displayName: "Arquivo",
            type: "imap",
            fullPath: "Archive",
          },
          idempotencyKey: "k1",
        },
      ],
    ],
    ["list_rule_history", ["missing", "r1"]],
    ["export_mail_rules", []],
    ["preview_mail_rules_import", [exportDocument]],
    [
      "import_mail_rules",
      [{ document: exportDocument, accountMappings: [], folderMappings: [], conflictStrategy: "skip" }],
    ],
    ["import_outlook_classic_rules", []],
    ["preview_rule_run", [{ accountId: "missing", scope: "folder", folderId: "inbox", days: 7, limit: 10 }]],
    [
      "run_rules_now",
      [{ runId: "run-1", accountId: "missing", scope: "folder", folderId: "inbox", days: null, limit: 10, confirmed: false }],
    ],
    ["cancel_rule_run", ["run-1"]],
    [
      "upsert_mail_account",
      [
        {
          id: null,
          displayName: "Eu",
          email: "eu@example.test",
          provider: "manual",
          enabled: false,
          imap: server,
          smtp: server,
          auth: { method: "password", username: "eu@example.test", secretRef: null },
          secret: "s3nha de teste",
          syncIntervalSeconds: 900,
          signatureId: null,
        },
      ],
    ],
    ["remove_mail_account", ["missing"]],
    ["delete_custom_folder", [{ accountId: "missing", folderId: "f1", destinationFolderId: null, deleteMessages: false }]],
    ["mark_message_read", [{ ...message, isRead: true }]],
    ["move_message_to_folder", [{ ...message, destinationFolderId: "archive" }]],
    ["set_message_important", [{ ...message, isImportant: true }]],
    ["delete_message", [message]],
    ["empty_trash", [{ accountId: "missing" }]],
    ["test_imap_connection", [{ ...server, secret: "x" }]],
    ["test_smtp_connection", [{ ...server, secret: null }]],
    ["search_cached_messages", [{ accountId: null, folder: "inbox", query: "x", includeBody: true, limit: 5, offset: 0 }]],
    ["sync_interval_options", []],
    ["run_sync_once", ["missing"]],
    [
      "send_smtp_message",
      [
        {
          accountId: "missing",
          to: "ana@example.test",
          cc: "",
          bcc: "",
          subject: "Oi",
          body: "<p>Oi</p>",
          attachments: [{ name: "a.txt", mimeType: "text/plain", sizeBytes: 2, dataBase64: "b2k=" }],
        },
      ],
    ],
    ["download_message_attachments", [message]],
    ["prepare_compose_attachments", [message]],
    ["list_message_attachments", [{ messageId: "missing:inbox:1" }]],
    ["refresh_message_content", ["missing", "missing:inbox:1"]],
    ["get_installer_status", []],
    ["google_oauth_environment_status", []],
    ["google_oauth_settings", []],
    ["save_google_oauth_settings", [{ clientId: "id", clientSecret: "", redirectUri: "", enabled: false }]],
    ["connect_google_account", []],
    ["complete_google_oauth", [{ accountId: "missing", accountEmail: "eu@example.test" }]],
    ["logout_google_account", ["missing"]],
    ["test_google_account", ["missing"]],
    ["check_for_app_update", []],
    ["download_and_launch_update", []],
    [
      "invoke_command",
      [
        "show_mail_notification",
        { request: { from: "Ana", subject: "Oi", preview: null, accountId: null, messageId: null, folderId: null } },
      ],
    ],
  ];
}

describe("the argument shapes of both sides", () => {
  it("never answer a wrapper with invalid arguments or an unknown command", async (context) => {
    const { host, page } = await harness.open(context);
    // Nothing may block: the sign-in off, the update manifest on a closed loopback port.
    const started = await callInPage(page, "initialize_app");
    expect(started.ok).toBe(true);
    const config = (started as { value: { config: Record<string, unknown> } }).value.config;
    config.updates = {
      ...(config.updates as object),
      manifestUrl: `https://127.0.0.1:${await closedPort()}/update.json`,
    };
    const saved = await callInPage(page, "save_app_config", [config]);
    expect(saved.ok).toBe(true);
    await expect(
      callInPage(page, "save_google_oauth_settings", [{ clientId: "id", clientSecret: "", redirectUri: "", enabled: false }]),
    ).resolves.toMatchObject({ ok: true });

    const rows = samples((saved as { value: unknown }).value);
    expect(rows).toHaveLength(43);
    const refused: string[] = [];
    for (const [name, args] of rows) {
      const outcome = await callInPage(page, name, args);
      if (!outcome.ok && (/^invalid args /.test(outcome.error) || /^Command .* not found$/.test(outcome.error)))
        refused.push(`${name}: ${outcome.error}`);
    }
    expect(refused).toEqual([]);

    // Each wrapper reached the native side under its own name (list_rule_folders too, having
    // an account id); the secret of the account went to the keyring, not to the page's storage.
    const called = new Set((await host.commandLog()).map((call) => call.command));
    for (const [name, args] of rows) {
      expect(called.has(name === "invoke_command" ? String(args[0]) : name), name).toBe(true);
    }
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(stored).toBe("{}");
  });
});
