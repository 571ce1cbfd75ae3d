import { afterEach, describe, expect, it } from "vitest";
import type { KalvoBridge } from "./bridge";
import * as commands from "./commands";
import { describe_command_error, failed_connection_test, invoke_command, is_desktop_shell } from "./commands";
import { listen_native_event } from "./events";
import { EMPTY_REPLY_HINT } from "./texts";

type Call = { command: string; args?: Record<string, unknown> };
type Answer = (call: Call) => Promise<unknown>;

function installBridge(answer: Answer, listen?: KalvoBridge["listen"]): Call[] {
  const calls: Call[] = [];
  const bridge = {
    invoke: (command: string, args?: Record<string, unknown>) => {
      calls.push({ command, args });
      return answer({ command, args });
    },
    listen,
  } as unknown as KalvoBridge;
  (globalThis as { window?: unknown }).window = { kalvoBridge: bridge };
  return calls;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("invoke_command", () => {
  it("hands the name and arguments to the bridge and resolves with the result", async () => {
    const calls = installBridge(async () => ({ dataDir: "/d" }));
    const args = { request: { accountId: "a1", limit: 5 } };
    await expect(invoke_command("search_cached_messages", args)).resolves.toEqual({ dataDir: "/d" });
    expect(calls).toEqual([{ command: "search_cached_messages", args }]);
  });

  it("is the shell only while the bridge is there", () => {
    expect(is_desktop_shell()).toBe(false);
    installBridge(async () => null);
    expect(is_desktop_shell()).toBe(true);
    delete (globalThis as { window?: unknown }).window;
    expect(is_desktop_shell()).toBe(false);
  });
});

describe("describe_command_error", () => {
  const fallback = "Falha ao carregar Google Workspace.";
  const cases: { name: string; error: unknown; expected: string }[] = [
    { name: "text kept untrimmed", error: "  erro  ", expected: "  erro  " },
    { name: "text with line breaks and quotes", error: '"a"\nb', expected: '"a"\nb' },
    { name: "error object message", error: new Error("quebrou"), expected: "quebrou" },
    { name: "error object without message", error: new Error(""), expected: fallback },
    { name: "empty text", error: "", expected: fallback },
    { name: "blank text", error: " \t", expected: fallback },
    { name: "number", error: 42, expected: fallback },
    { name: "missing value", error: undefined, expected: fallback },
    {
      name: "empty reply text with spaces",
      error: "  expected value at line 1 column 1 ",
      expected: `${fallback} ${EMPTY_REPLY_HINT}`,
    },
    {
      name: "empty reply text in an error object",
      error: new Error("expected value at line 1 column 1"),
      expected: `${fallback} ${EMPTY_REPLY_HINT}`,
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(describe_command_error(c.error, fallback)).toBe(c.expected));
  }

  it("makes a failed connection test of the described error", () => {
    expect(failed_connection_test("", "Falha no teste IMAP.")).toEqual({
      ok: false,
      detail: "Falha no teste IMAP.",
      latencyMs: 0,
    });
  });
});

// Every command the page calls: how it is called, what reaches the bridge, and how a failure
// reaches the caller ("pass": the error itself; "sync": a new Error with its text or the fallback).
type Row = {
  command: string;
  call: () => Promise<unknown>;
  args?: Record<string, unknown>;
  errors: "pass" | "sync";
  dropsAnswer?: boolean;
};

const config = { appName: "Kalvo" } as never;
const request = { accountId: "a1", messageId: "m1" } as never;
const rows: Row[] = [
  { command: "initialize_app", call: () => commands.initialize_app(), errors: "pass" },
  { command: "save_app_config", call: () => commands.save_app_config(config), args: { config }, errors: "pass" },
  { command: "save_mail_rules", call: () => commands.save_mail_rules([]), args: { rules: [] }, errors: "pass" },
  { command: "list_rule_folders", call: () => commands.list_rule_folders("a1"), args: { accountId: "a1" }, errors: "pass" },
  { command: "reconcile_rule_destinations", call: () => commands.reconcile_rule_destinations("a1"), args: { accountId: "a1" }, errors: "pass" },
  { command: "create_quick_rule", call: () => commands.create_quick_rule(request), args: { request }, errors: "pass" },
  { command: "list_rule_history", call: () => commands.list_rule_history("a1", "r1"), args: { accountId: "a1", ruleId: "r1", limit: 100 }, errors: "pass" },
  { command: "export_mail_rules", call: () => commands.export_mail_rules(), args: { request: { accountIds: [] } }, errors: "pass" },
  { command: "preview_mail_rules_import", call: () => commands.preview_mail_rules_import(request), args: { document: request }, errors: "pass" },
  { command: "import_mail_rules", call: () => commands.import_mail_rules(request), args: { request }, errors: "pass" },
  { command: "import_outlook_classic_rules", call: () => commands.import_outlook_classic_rules(), errors: "pass" },
  { command: "preview_rule_run", call: () => commands.preview_rule_run(request), args: { request }, errors: "pass" },
  { command: "run_rules_now", call: () => commands.run_rules_now(request), args: { request }, errors: "pass" },
  { command: "cancel_rule_run", call: () => commands.cancel_rule_run("run-1"), args: { runId: "run-1" }, errors: "pass", dropsAnswer: true },
  { command: "upsert_mail_account", call: () => commands.upsert_mail_account(request), args: { input: request }, errors: "pass" },
  { command: "remove_mail_account", call: () => commands.remove_mail_account("a1"), args: { accountId: "a1" }, errors: "pass" },
  { command: "delete_custom_folder", call: () => commands.delete_custom_folder(request), args: { request }, errors: "pass" },
  { command: "mark_message_read", call: () => commands.mark_message_read(request), args: { request }, errors: "pass" },
  { command: "move_message_to_folder", call: () => commands.move_message_to_folder(request), args: { request }, errors: "pass" },
  { command: "set_message_important", call: () => commands.set_message_important(request), args: { request }, errors: "pass" },
  { command: "delete_message", call: () => commands.delete_message(request), args: { request }, errors: "pass" },
  { command: "empty_trash", call: () => commands.empty_trash(request), args: { request }, errors: "pass" },
  { command: "test_imap_connection", call: () => commands.test_imap_connection(request), args: { request }, errors: "pass" },
  { command: "test_smtp_connection", call: () => commands.test_smtp_connection(request), args: { request }, errors: "pass" },
  { command: "search_cached_messages", call: () => commands.search_cached_messages(request), args: { request }, errors: "pass" },
  { command: "sync_interval_options", call: () => commands.sync_interval_options(), errors: "pass" },
  { command: "run_sync_once", call: () => commands.run_sync_once("a1"), args: { accountId: "a1" }, errors: "sync" },
  { command: "send_smtp_message", call: () => commands.send_smtp_message(request), args: { request }, errors: "pass" },
  { command: "download_message_attachments", call: () => commands.download_message_attachments(request), args: { request }, errors: "pass" },
  { command: "prepare_compose_attachments", call: () => commands.prepare_compose_attachments(request), args: { request }, errors: "pass" },
  {
    command: "list_message_attachments",
    call: () => commands.list_message_attachments({ messageId: "m1", subject: "s" } as never),
    args: { messageId: "m1" },
    errors: "pass",
  },
  { command: "refresh_message_content", call: () => commands.refresh_message_content("a1", "m1"), args: { accountId: "a1", messageId: "m1" }, errors: "pass" },
  { command: "get_installer_status", call: () => commands.get_installer_status(), errors: "pass" },
  { command: "google_oauth_environment_status", call: () => commands.google_oauth_environment_status(), errors: "pass" },
  { command: "google_oauth_settings", call: () => commands.google_oauth_settings(), errors: "pass" },
  { command: "save_google_oauth_settings", call: () => commands.save_google_oauth_settings(request), args: { settings: request }, errors: "pass" },
  { command: "connect_google_account", call: () => commands.connect_google_account(), args: { request: {} }, errors: "pass" },
  { command: "complete_google_oauth", call: () => commands.complete_google_oauth(request), args: { request }, errors: "pass" },
  { command: "logout_google_account", call: () => commands.logout_google_account("a1"), args: { accountId: "a1" }, errors: "pass" },
  { command: "test_google_account", call: () => commands.test_google_account("a1"), args: { accountId: "a1" }, errors: "pass" },
  { command: "check_for_app_update", call: () => commands.check_for_app_update(), errors: "pass" },
  { command: "download_and_launch_update", call: () => commands.download_and_launch_update(), errors: "pass" },
  {
    command: "show_mail_notification",
    call: () => invoke_command("show_mail_notification", { request: { from: "a", subject: "b" } }),
    args: { request: { from: "a", subject: "b" } },
    errors: "pass",
  },
];

describe("the command table", () => {
  it("covers every command the page calls", () => {
    expect(rows).toHaveLength(43);
    expect(new Set(rows.map((row) => row.command)).size).toBe(43);
  });

  for (const row of rows) {
    it(`${row.command}: sends its arguments and hands back the answer`, async () => {
      const calls = installBridge(async () => ({ answered: row.command }));
      const result = await row.call();
      expect(calls).toEqual([{ command: row.command, args: row.args }]);
      expect(result).toEqual(row.dropsAnswer ? undefined : { answered: row.command });
    });

    it(`${row.command}: lets the native error reach the caller`, async () => {
      const text = '  falhou "aqui"\nlinha 2 ';
      installBridge(() => Promise.reject(text));
      if (row.errors === "pass") {
        await expect(row.call()).rejects.toBe(text);
      } else {
        await expect(row.call()).rejects.toEqual(new Error(text));
        installBridge(() => Promise.reject(""));
        await expect(row.call()).rejects.toEqual(new Error("Falha ao sincronizar."));
      }
    });

    it(`${row.command}: fails with the missing bridge's script error outside the shell`, async () => {
      const failure = await row.call().then(
        () => undefined,
        (error: unknown) => error,
      );
      // Node has no window at all: reaching the bridge is a ReferenceError.
      if (row.errors === "pass") expect(failure).toBeInstanceOf(ReferenceError);
      else expect(failure).toEqual(new Error("window is not defined"));
    });
  }

  it("lists no folders for an empty account id without calling the bridge", async () => {
    const calls = installBridge(async () => ["x"]);
    await expect(commands.list_rule_folders("")).resolves.toEqual([]);
    expect(calls).toEqual([]);
  });

  it("passes the caller's history limit and account ids on", async () => {
    const calls = installBridge(async () => []);
    await commands.list_rule_history(undefined, undefined, 7);
    await commands.export_mail_rules(["a1", "a2"]);
    await commands.connect_google_account({ loginHint: "x@example.test" });
    expect(calls.map((call) => call.args)).toEqual([
      { accountId: null, ruleId: null, limit: 7 },
      { request: { accountIds: ["a1", "a2"] } },
      { request: { loginHint: "x@example.test" } },
    ]);
  });
});

describe("listen_native_event", () => {
  type Handler = (payload: unknown) => void;

  // A bridge whose listen answers only when the test says so.
  function slowListen() {
    const handlers = new Set<Handler>();
    let answer: () => void = () => {};
    const listen = (_event: string, handler: Handler) =>
      new Promise<() => void>((resolve) => {
        handlers.add(handler);
        answer = () => resolve(() => handlers.delete(handler));
      });
    installBridge(async () => null, listen as KalvoBridge["listen"]);
    return { handlers, answer: () => answer() };
  }

  it("hands payloads to the handler until unsubscribed", async () => {
    const bridge = slowListen();
    const seen: unknown[] = [];
    const unsubscribe = listen_native_event("rule-run-progress", (payload) => seen.push(payload));
    bridge.answer();
    await Promise.resolve();
    await Promise.resolve();
    for (const handler of bridge.handlers) handler({ runId: "r", processed: 1 });
    unsubscribe();
    expect(bridge.handlers.size).toBe(0);
    expect(seen).toEqual([{ runId: "r", processed: 1 }]);
  });

  it("removes the listener once registered when unsubscribed before listen answered", async () => {
    const bridge = slowListen();
    const seen: unknown[] = [];
    const unsubscribe = listen_native_event("mail-sync-new-message", (payload) => seen.push(payload));
    unsubscribe();
    for (const handler of bridge.handlers) handler({ id: "early" });
    bridge.answer();
    await Promise.resolve();
    await Promise.resolve();
    expect(bridge.handlers.size).toBe(0);
    expect(seen).toEqual([]);
    unsubscribe();
  });
});
