import { afterEach, describe, expect, it } from "vitest";
import type { KalvoBridge } from "./bridge";
import { describe_command_error, initialize_app, invoke_command, is_desktop_shell } from "./commands";

type Call = { command: string; args?: Record<string, unknown> };

function installBridge(answer: (call: Call) => Promise<unknown>): Call[] {
  const calls: Call[] = [];
  const bridge = {
    invoke: (command: string, args?: Record<string, unknown>) => {
      calls.push({ command, args });
      return answer({ command, args });
    },
  } as unknown as KalvoBridge;
  (globalThis as { window?: unknown }).window = { kalvoBridge: bridge };
  return calls;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("invoke_command", () => {
  it("hands the name and arguments to the bridge and resolves with the result", async () => {
    const calls = installBridge(async () => ({ dataDir: "/d", config: { accounts: [] } }));
    const args = { request: { accountId: "a1", limit: 5 } };
    await expect(invoke_command("search_cached_messages", args)).resolves.toEqual({
      dataDir: "/d",
      config: { accounts: [] },
    });
    await initialize_app();
    expect(calls).toEqual([
      { command: "search_cached_messages", args },
      { command: "initialize_app", args: undefined },
    ]);
  });

  it("rejects with the command's error text unchanged", async () => {
    installBridge(() => Promise.reject("  Falha \"x\"\nlinha 2 "));
    await expect(invoke_command("initialize_app")).rejects.toBe("  Falha \"x\"\nlinha 2 ");
  });

  it("fails with a script error outside the desktop shell", async () => {
    expect(is_desktop_shell()).toBe(false);
    await expect(invoke_command("initialize_app")).rejects.toBeInstanceOf(Error);
  });
});

describe("describe_command_error", () => {
  const fallback = "Falha ao carregar Google Workspace.";
  const hint =
    "O aplicativo recebeu uma resposta ou configuração vazia. Abra Configurações > Google Workspace, salve novamente e tente outra vez.";
  const cases: { name: string; error: unknown; expected: string }[] = [
    { name: "text kept untrimmed", error: "  erro  ", expected: "  erro  " },
    { name: "error object message", error: new Error("quebrou"), expected: "quebrou" },
    { name: "error object without message", error: new Error(""), expected: fallback },
    { name: "empty text", error: "", expected: fallback },
    { name: "blank text", error: " \t", expected: fallback },
    { name: "number", error: 42, expected: fallback },
    { name: "missing value", error: undefined, expected: fallback },
    {
      name: "empty reply text with spaces",
      error: "  expected value at line 1 column 1 ",
      expected: `${fallback} ${hint}`,
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(describe_command_error(c.error, fallback)).toBe(c.expected));
  }
});
