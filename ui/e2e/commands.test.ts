import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { callInPage, useHarness } from "./fixture";

const harness = useHarness();
const HINT =
  "O aplicativo recebeu uma resposta ou configuração vazia. Abra Configurações > Google Workspace, salve novamente e tente outra vez.";

describe("the page against the real commands", () => {
  it("starts over a prepared data folder and shows what initialize_app answers", async (context) => {
    const { host, page, blocked } = await harness.open(context);
    const dataDir = join(host.dataHome, "Kalvo");
    // The host ran the window's setup hook before it said it was ready.
    expect(existsSync(join(dataDir, "config.json"))).toBe(true);
    expect(existsSync(join(dataDir, "cache.sqlite"))).toBe(true);

    const outcome = await callInPage(page, "initialize_app");
    expect(outcome.ok).toBe(true);
    const result = (outcome as { value: Record<string, unknown> }).value;
    expect(result.dataDir).toBe(dataDir);
    expect(result.configPath).toBe(join(dataDir, "config.json"));
    expect(result.databasePath).toBe(join(dataDir, "cache.sqlite"));

    // The page itself, under the production policy, called it too and shows the folder.
    await page.locator('main[data-init="ready"]').waitFor();
    await expect(page.locator('[data-field="dataDir"]').textContent()).resolves.toBe(dataDir);
    expect(blocked).toEqual([]);
    expect((await host.commandLog()).map((call) => call.command)).toContain("initialize_app");
  });

  it("answers the six synchronisation intervals", async (context) => {
    const { page } = await harness.open(context);
    const outcome = await callInPage(page, "sync_interval_options");
    expect(outcome).toEqual({
      ok: true,
      value: [
        { label: "1 minuto", seconds: 60 },
        { label: "5 minutos", seconds: 300 },
        { label: "10 minutos", seconds: 600 },
        { label: "15 minutos", seconds: 900 },
        { label: "30 minutos", seconds: 1800 },
        { label: "1 hora", seconds: 3600 },
      ],
    });
  });

  it("hands unknown commands and native errors to the caller unchanged", async (context) => {
    const { page } = await harness.open(context);
    await expect(callInPage(page, "invoke_command", ["x"])).resolves.toEqual({
      ok: false,
      error: "Command x not found",
      errorObject: false,
    });
    const blankHost = { host: "", port: 993, security: "sslTls", username: "u" };
    await expect(callInPage(page, "test_imap_connection", [blankHost])).resolves.toEqual({
      ok: false,
      error: "Informe o servidor IMAP.",
      errorObject: false,
    });
  });

  it("passes odd error texts through and describes empty ones", async (context) => {
    const { host, page } = await harness.open(context);
    const cases: { name: string; text: string; described: string }[] = [
      { name: "leading spaces", text: "   falhou", described: "   falhou" },
      { name: "line breaks and quotes", text: 'linha "1"\nlinha \'2\'\r\n', described: 'linha "1"\nlinha \'2\'\r\n' },
      { name: "10 KiB", text: "é".repeat(5 * 1024) + "x".repeat(10), described: "é".repeat(5 * 1024) + "x".repeat(10) },
      { name: "empty", text: "", described: "Falha ao buscar." },
      { name: "empty reply", text: "expected value at line 1 column 1", described: `Falha ao buscar. ${HINT}` },
    ];
    for (const c of cases) {
      await host.failNext("search_cached_messages", c.text);
      const described = await page.evaluate(async () => {
        const layer = (window as unknown as { kalvoCommands: Record<string, (...a: unknown[]) => unknown> })
          .kalvoCommands as unknown as {
          search_cached_messages(r: unknown): Promise<unknown>;
          describe_command_error(e: unknown, f: string): string;
        };
        try {
          await layer.search_cached_messages({ includeBody: false });
          return { rejected: false, error: undefined as unknown, text: "" };
        } catch (error) {
          return { rejected: true, error, text: layer.describe_command_error(error, "Falha ao buscar.") };
        }
      });
      expect(described.rejected, c.name).toBe(true);
      expect(described.error, c.name).toBe(c.text);
      expect(described.text, c.name).toBe(c.described);
    }
    // A failing search never turns into an empty list; the next call is served again.
    await expect(callInPage(page, "search_cached_messages", [{ includeBody: false }])).resolves.toEqual({
      ok: true,
      value: [],
    });
  });

  it("delivers an emitted event to a listener as a value", async (context) => {
    const { host, page } = await harness.open(context);
    const message = {
      id: "a1:inbox:7",
      accountId: "a1",
      folder: "inbox",
      fromAddr: '"Ana" <ana@example.test>',
      toAddr: "eu@example.test",
      ccAddr: "",
      subject: 'Aspas "duplas" e </script><script>alert(1)</script>',
      bodyPreview: "linha\u2028separada\u2029e \\ barra",
      body: null,
      rawHeaders: "",
      receivedAt: "2026-03-02T12:00:00Z",
      isRead: false,
      isImportant: false,
      category: null,
      hasAttachments: false,
    };
    await page.evaluate(() => {
      const w = window as unknown as {
        kalvoCommands: { listen_native_event(e: string, h: (p: unknown) => void): () => void };
        heard: unknown[];
      };
      w.heard = [];
      w.kalvoCommands.listen_native_event("mail-sync-new-message", (payload) => w.heard.push(payload));
    });
    await host.emit("mail-sync-new-message", message);
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { heard: unknown[] }).heard))
      .toEqual([message]);
  });

  it("finds seeded mail and its attachments through the real store", async (context) => {
    const { host, page } = await harness.open(context);
    const message = {
      id: "a1:inbox:3",
      accountId: "a1",
      folder: "inbox",
      fromAddr: "ana@example.test",
      toAddr: "eu@example.test",
      ccAddr: "",
      subject: "Relatório trimestral",
      bodyPreview: "Segue o relatório",
      body: "<p>Segue o relatório</p>",
      rawHeaders: "Subject: Relatório trimestral\r\n",
      receivedAt: "2026-03-01T09:30:00Z",
      isRead: false,
      isImportant: true,
      category: null,
      hasAttachments: true,
    };
    const attachment = {
      id: "a1:inbox:3::imap-part:2",
      messageId: "a1:inbox:3",
      fileName: "relatorio.pdf",
      mimeType: "application/pdf",
      sizeBytes: 2048,
      cachedPath: null,
    };
    await host.seedMessage(message, [attachment]);
    await expect(
      callInPage(page, "search_cached_messages", [{ accountId: "a1", query: "relatorio.pdf", includeBody: true }]),
    ).resolves.toEqual({ ok: true, value: [message] });
    await expect(callInPage(page, "list_message_attachments", [{ messageId: "a1:inbox:3" }])).resolves.toEqual({
      ok: true,
      value: [attachment],
    });
  });

  it("records requests and popups that leave the origin instead of sending them", async (context) => {
    const { page, blocked, openedOutside } = await harness.open(context, { commandLayer: false });
    await page.evaluate(() => {
      const image = document.createElement("img");
      image.src = "https://remote.example.test/pixel.png";
      document.body.append(image);
      window.open("https://outside.example.test/artigo", "_blank");
    });
    await expect.poll(() => [...blocked]).toEqual(["https://remote.example.test/pixel.png"]);
    await expect.poll(() => [...openedOutside]).toEqual(["https://outside.example.test/artigo"]);
  });
});
